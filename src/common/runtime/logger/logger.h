// The leveled logger every component holds (`Log`), the process-wide registry of loggers, and
// their creation from a configuration.
//
//   auto log = logger::Get();
//   log->Info(transaction, "service %s stopped after %d tries", name, tries);
//   log->Error(transaction, "TaskDeleteError", "Unable to delete old task: %+v", err);
//
// A message below the logger's level costs one comparison: the level operations are inline
// templates that compare first and only then hand the values on to be formatted. The place of
// the call is captured by the format argument (see Format).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "common/contextutil/contextutil.h"
#include "common/fmt/fmt.h"
#include "common/runtime/logger/config.h"
#include "common/runtime/logger/level.h"
#include "common/runtime/logger/records.h"
#include "common/runtime/logger/writer.h"

namespace wd::logger {

inline constexpr std::string_view kDiscardLoggerName = "Discard-Logger";

/// The format text of a logging call and the place of that call. It converts implicitly from
/// any text, and its default argument records the source location where that conversion
/// happens: at the caller of the level operation. A helper that logs on behalf of its own
/// caller takes a `Format` parameter itself and passes it on, so the place reported is its
/// caller's; that is how the place is moved further out in C++ (see the ...WithLevel forms).
class Format {
 public:
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  Format(const S& text, std::source_location where = std::source_location::current())  // NOLINT: implicit
      : text_(text), where_(where) {}

  std::string_view Text() const { return text_; }
  const std::source_location& Where() const { return where_; }

 private:
  std::string_view text_;
  std::source_location where_;
};

/// What an option passed to With may change on the new logger.
struct Settings {
  Config config;
  EventData data;                            ///< added to every JSON record's event data
  std::optional<contextutil::Context> ctx;   ///< request context of the forms without one
};

/// Changes the logger that With makes (this program defines none).
using Option = std::function<void(Settings&)>;

class Log {
 public:
  virtual ~Log() = default;

  /// Whether a message of this level is written: the one comparison a message below the level
  /// costs.
  bool Enabled(const logger::LogLevel& level) const noexcept { return threshold_ >= level.order; }

  // ---- level operations: message = format applied to values (Go's placeholders, applied even
  // without values); Error and Fatal put the error code and one blank before the format. Fatal
  // does not end the process.

  template <class... A>
  void Trace(std::string_view transaction, Format format, const A&... values) {
    if (Enabled(kTrace)) Emit(kTrace, transaction, nullptr, false, nullptr, format, 0, values...);
  }
  template <class... A>
  void Debug(std::string_view transaction, Format format, const A&... values) {
    if (Enabled(kDebug)) Emit(kDebug, transaction, nullptr, false, nullptr, format, 0, values...);
  }
  template <class... A>
  void Info(std::string_view transaction, Format format, const A&... values) {
    if (Enabled(kInfo)) Emit(kInfo, transaction, nullptr, false, nullptr, format, 0, values...);
  }
  template <class... A>
  void Warn(std::string_view transaction, Format format, const A&... values) {
    if (Enabled(kWarn)) Emit(kWarn, transaction, nullptr, false, nullptr, format, 0, values...);
  }
  template <class... A>
  void Error(std::string_view transaction, std::string_view errorCode, Format format, const A&... values) {
    if (Enabled(kError)) Emit(kError, transaction, nullptr, false, &errorCode, format, 0, values...);
  }
  template <class... A>
  void Fatal(std::string_view transaction, std::string_view errorCode, Format format, const A&... values) {
    if (Enabled(kFatal)) Emit(kFatal, transaction, nullptr, false, &errorCode, format, 0, values...);
  }

  // ---- the context forms: the request context supplies the resource fields of JSON records;
  // the transaction is empty.

  template <class... A>
  void TraceC(const contextutil::Context& ctx, Format format, const A&... values) {
    if (Enabled(kTrace)) Emit(kTrace, {}, &ctx, true, nullptr, format, 0, values...);
  }
  template <class... A>
  void DebugC(const contextutil::Context& ctx, Format format, const A&... values) {
    if (Enabled(kDebug)) Emit(kDebug, {}, &ctx, true, nullptr, format, 0, values...);
  }
  template <class... A>
  void InfoC(const contextutil::Context& ctx, Format format, const A&... values) {
    if (Enabled(kInfo)) Emit(kInfo, {}, &ctx, true, nullptr, format, 0, values...);
  }
  template <class... A>
  void WarnC(const contextutil::Context& ctx, Format format, const A&... values) {
    if (Enabled(kWarn)) Emit(kWarn, {}, &ctx, true, nullptr, format, 0, values...);
  }
  template <class... A>
  void ErrorC(const contextutil::Context& ctx, std::string_view errorCode, Format format, const A&... values) {
    if (Enabled(kError)) Emit(kError, {}, &ctx, true, &errorCode, format, 0, values...);
  }
  template <class... A>
  void FatalC(const contextutil::Context& ctx, std::string_view errorCode, Format format, const A&... values) {
    if (Enabled(kFatal)) Emit(kFatal, {}, &ctx, true, &errorCode, format, 0, values...);
  }

  // ---- the forms with an extra call depth: `depth` counts the helpers between the caller and
  // the place to report. Each such helper forwards its own Format parameter, which already
  // carries that place, so the depth needs no stack walk and only documents the forwarding.

  template <class... A>
  void TraceWithLevel(std::string_view transaction, int depth, Format format, const A&... values) {
    if (Enabled(kTrace)) Emit(kTrace, transaction, nullptr, false, nullptr, format, depth, values...);
  }
  template <class... A>
  void DebugWithLevel(std::string_view transaction, int depth, Format format, const A&... values) {
    if (Enabled(kDebug)) Emit(kDebug, transaction, nullptr, false, nullptr, format, depth, values...);
  }
  template <class... A>
  void InfoWithLevel(std::string_view transaction, int depth, Format format, const A&... values) {
    if (Enabled(kInfo)) Emit(kInfo, transaction, nullptr, false, nullptr, format, depth, values...);
  }
  template <class... A>
  void WarnWithLevel(std::string_view transaction, int depth, Format format, const A&... values) {
    if (Enabled(kWarn)) Emit(kWarn, transaction, nullptr, false, nullptr, format, depth, values...);
  }
  template <class... A>
  void ErrorWithLevel(std::string_view transaction, int depth, std::string_view errorCode, Format format,
                      const A&... values) {
    if (Enabled(kError)) Emit(kError, transaction, nullptr, false, &errorCode, format, depth, values...);
  }
  template <class... A>
  void FatalWithLevel(std::string_view transaction, int depth, std::string_view errorCode, Format format,
                      const A&... values) {
    if (Enabled(kFatal)) Emit(kFatal, transaction, nullptr, false, &errorCode, format, depth, values...);
  }

  /// Writes a caller-built event with the context's resource fields, whatever the level: as a
  /// JSON record at information severity (the structured threshold still applies) with the
  /// event's date set to now, or as a text line whose level field is the event's own level
  /// text and whose message is the general JSON form of {Event, Resource}.
  void LogEvent(const contextutil::Context* ctx, const Event& event,
                std::source_location where = std::source_location::current()) {
    WriteEvent(ctx, event, where);
  }

  /// A new, unregistered logger with a copy of the configuration and the same writer,
  /// structured logger, host, service, event data and context, changed by each option in turn.
  virtual std::shared_ptr<Log> With(const std::vector<Option>& options) = 0;
  /// The configured level; INFO when unset.
  virtual logger::LogLevel LogLevel() const = 0;
  /// The current writer of text lines.
  virtual std::shared_ptr<WriteCloser> GetWriter() const = 0;
  /// Closes the current writer and installs `writer` (which the logger will never close). Text
  /// lines go there from now on; the JSON records of a FILE logger keep going to its file.
  virtual void SetWriter(std::shared_ptr<Writer> writer) = 0;
  /// Flushes the structured logger.
  virtual Status Sync() = 0;
  /// The logger's own configuration, with the defaults it has filled in.
  virtual Config GetConfig() const = 0;

 protected:
  explicit Log(int threshold) : threshold_(threshold) {}
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  /// One message that passed the level check, not yet formatted.
  struct Message {
    const logger::LogLevel& level;
    std::string_view transaction;
    const contextutil::Context* ctx;  ///< the argument of a context form (may be null)
    bool contextForm;                 ///< false: the logger's own context applies
    const std::string_view* errorCode;
    std::string_view format;
    std::span<const fmt::Arg> values;
    std::source_location where;
    int depth;
  };
  virtual void Write(const Message& message) = 0;
  virtual void WriteEvent(const contextutil::Context* ctx, const Event& event, std::source_location where) = 0;

  /// The order of the level this logger writes at (INFO for the zero record).
  int threshold_;

 private:
  template <class... A>
  void Emit(const logger::LogLevel& level, std::string_view transaction, const contextutil::Context* ctx,
            bool contextForm, const std::string_view* errorCode, const Format& format, int depth, const A&... values) {
    const std::array<fmt::Arg, sizeof...(A)> args{fmt::Arg(values)...};
    Write(Message{level, transaction, ctx, contextForm, errorCode, format.Text(), args, format.Where(), depth});
  }
};

/// A logger together with the error of its creation.
struct CreateResult {
  std::shared_ptr<Log> log;
  std::optional<wd::Error> error;
};

/// Builds a logger from the configuration and registers it under its name. When a logger of
/// that name is registered already, returns that one with the error "LoggerAlreadyInitialized
/// for name :: <name> and File :: <file>", and nothing changes.
CreateResult Create(const Config& config);

/// The registered logger of that name (empty: the program's base name). The default logger is
/// created on first request from an empty configuration; any other unknown name is a
/// programming error that ends the process with "logger with Name: <name> does not exist".
std::shared_ptr<Log> GetViaName(std::string_view name);

/// The process's default logger.
std::shared_ptr<Log> Get();

/// "dir/file.cpp:120": the last two elements of the source path and the line; "????:0" when
/// the place is unknown.
std::string ShortCaller(const std::source_location& where);

}  // namespace wd::logger
