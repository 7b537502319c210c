// Errors from the C runtime's errno.
#include "base/errors.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace wd {

// Turns errno into error codes and Error values, copying it once so that the test and the result
// see the same number.
std::optional<std::error_code> ErrnoCode() {
  const int err = errno;
  if (err == 0) return std::nullopt;
  return std::error_code(err, std::generic_category());
}

std::error_code ErrnoCodeOr(std::errc fallback) { return ErrnoCode().value_or(std::make_error_code(fallback)); }

Error ErrnoError(std::string_view what, int err) { return Error(std::string(what) + ": " + std::strerror(err), err); }

// For 0, strerror would give a text that reads like success.
Error ErrnoError(std::string_view what, int err, std::string_view reasonWhenNone) {
  if (err != 0) return ErrnoError(what, err);
  return Error(std::string(what) + ": " + std::string(reasonWhenNone));
}

}  // namespace wd
