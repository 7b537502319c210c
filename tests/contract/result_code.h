// The system's error code of a result, so that a table of cases can hold success and failure alike.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace wd::contract {

/// 0 for success, else the error's code.
template <class T>
std::int64_t CodeOf(const std::expected<T, Error>& r) {
  return r ? 0 : r.error().Code();
}

/// The text, or the error in a form that cannot be mistaken for a text a case expects.
inline std::string TextOf(const std::expected<std::string, Error>& r) {
  return r ? *r : "<error " + std::to_string(r.error().Code()) + ": " + r.error().Message() + ">";
}

}  // namespace wd::contract
