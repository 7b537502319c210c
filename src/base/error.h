// Error values: the system's own message, an optional numeric code and an optional wrapped cause.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wd {

/// One entry of a captured call stack. The place of creation has a function, file and line;
/// deeper entries may only have their return address.
struct StackFrame {
  std::string function;
  std::string file;
  int line = 0;
  std::uintptr_t address = 0;
};

/// What makes an error an exception record of the common library: the call stack at its
/// creation and optional data.
struct ExceptionInfo {
  std::vector<StackFrame> callers;
  std::map<std::string, std::string> data;
};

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
  /// The exception record's stack and data, or null for a plain error.
  const ExceptionInfo* Exception() const noexcept { return exception_.get(); }

  /// An exception record: the message is the error code alone; the cause, if any, is kept inside.
  static Error WithException(std::string code, const Error* inner, ExceptionInfo info) {
    Error e(std::move(code));
    if (inner != nullptr) e.inner_ = std::make_shared<const Error>(*inner);
    e.exception_ = std::make_shared<const ExceptionInfo>(std::move(info));
    return e;
  }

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
  std::shared_ptr<const ExceptionInfo> exception_;
};

/// A value, or the error that kept it from being made. std::expected as libstdc++ 12 has it lets a
/// caller drop a result unseen; a dropped Result is a warning (an error under -Werror), and a
/// result left unread on purpose is cast to void where it is dropped.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

/// The result of an operation that only succeeds or fails.
using Status = Result<void>;

inline Status Ok() { return {}; }
inline std::unexpected<Error> Fail(std::string message, std::int64_t code = 0) {
  return std::unexpected<Error>(Error(std::move(message), code));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

/// Keeps the first failure of steps that all run, whatever the later ones give.
inline void KeepFirstFailure(Status& first, Status next) {
  if (first && !next) first = std::move(next);
}

/// A result that comes together with an error rather than instead of it (a count so far and the
/// failure that stopped the counting, a state and the query's error).
template <class T>
struct ValueWithError {
  T value{};
  std::optional<Error> error;
};

/// The error of a status, or nothing when it succeeded.
template <class T>
std::optional<Error> ErrorOf(const std::expected<T, Error>& r) {
  if (r) return std::nullopt;
  return r.error();
}

}  // namespace wd
