// The exception record: an error whose text is a code, with its cause, call stack and data,
// and the printed forms that logs and messages show of it.
#pragma once

#include <map>
#include <optional>
#include <source_location>
#include <string>

#include "base/error.h"

namespace wd::exception {

/// Creates an exception record with `code` as its whole error text and `inner` as its cause. The
/// stack starts at the place of creation (at most 32 entries).
Error New(std::string code, const std::optional<Error>& inner = std::nullopt,
          std::source_location where = std::source_location::current());
Error New(std::string code, const Error& inner, std::source_location where = std::source_location::current());

/// The same record with data attached.
Error WithData(const Error& e, std::map<std::string, std::string> data);

/// The error code of a record (its text).
inline const std::string& GetErrorCode(const Error& e) { return e.Message(); }

enum class Verb {
  kValue,      ///< %v: code, data, the place of creation, the cause
  kPlusValue,  ///< %+v: the same with the whole stack
  kString,     ///< %s: the code and a line break
  kOther,      ///< any other verb prints nothing
};

/// The printed form of an error. A plain error (not an exception record) prints its message,
/// for every verb but kOther.
std::string Print(const Error& e, Verb verb = Verb::kValue);

}  // namespace wd::exception
