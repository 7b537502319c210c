// Errors from the C runtime's errno. Read errno right after the failed call: almost any other
// call (a file-system query, a log line, an allocation) may change it.
#pragma once

#include <optional>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace wd {

/// errno as the last C-runtime call left it, as a generic error code; nothing when it left 0 (a
/// failure the runtime gave no reason for, as with some stream opens). Callers that reset errno
/// to 0 before the call know the value is that call's own.
std::optional<std::error_code> ErrnoCode();

/// ErrnoCode(), or `fallback` when errno is 0.
std::error_code ErrnoCodeOr(std::errc fallback);

/// "what: reason" with code `err`, the reason being the C runtime's text for `err` (strerror).
Error ErrnoError(std::string_view what, int err);

/// The same, except that `err` 0 (no errno was left) gives "what: reasonWhenNone" with no code.
Error ErrnoError(std::string_view what, int err, std::string_view reasonWhenNone);

}  // namespace wd
