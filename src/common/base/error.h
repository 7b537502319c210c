// Error values: the system's own message, an optional numeric code and an optional wrapped cause.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wd {

/// A failure. The message is the complete text the system shows for it; when the error wraps
/// another one (the %w of a message), the wrapped error stays reachable through Inner().
class [[nodiscard]] Error {
 public:
  explicit Error(std::string message, std::int64_t code = 0) : message_(std::move(message)), code_(code) {}
  Error(std::string message, const Error& inner)
      : message_(std::move(message)), code_(inner.code_), inner_(std::make_shared<const Error>(inner)) {}

  const std::string& Message() const noexcept { return message_; }
  /// System error number (a Win32 code, errno, ...) or 0 when the failure has none.
  std::int64_t Code() const noexcept { return code_; }
  const Error* Inner() const noexcept { return inner_.get(); }

  /// True when this error or any error it wraps carries the code.
  bool Is(std::int64_t code) const noexcept {
    for (const Error* e = this; e != nullptr; e = e->Inner()) {
      if (e->code_ == code) return true;
    }
    return false;
  }

  friend bool operator==(const Error& a, const Error& b) { return a.message_ == b.message_ && a.code_ == b.code_; }

 private:
  std::string message_;
  std::int64_t code_ = 0;
  std::shared_ptr<const Error> inner_;
};

template <class T>
using Result = std::expected<T, Error>;

/// The result of an operation that only succeeds or fails.
using Status = std::expected<void, Error>;

inline Status Ok() { return {}; }
inline std::unexpected<Error> Fail(std::string message, std::int64_t code = 0) {
  return std::unexpected<Error>(Error(std::move(message), code));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

/// The error of a status, or nothing when it succeeded.
template <class T>
std::optional<Error> ErrorOf(const std::expected<T, Error>& r) {
  if (r) return std::nullopt;
  return r.error();
}

}  // namespace wd
