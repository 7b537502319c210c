// Log levels, destinations and formats, with their JSON forms.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "common/json/record.h"

namespace wd::logger {

/// A level: its rank, its name as text lines print it (padded to six characters) and its JSON
/// text (quotes included). Levels are compared as a whole. The zero record (empty name) stands
/// for INFO wherever a logger's level is read.
struct LogLevel {
  int order = 0;
  std::string_view name;
  std::string_view value;

  friend bool operator==(const LogLevel&, const LogLevel&) = default;

  /// The level as a JSON string ("INFO"); the zero record as the level it stands for.
  void WriteJson(json::Writer& w) const;
  /// Never fails: the JSON text, trimmed and upper-cased, is matched against the seven levels'
  /// texts (so "debug" is DEBUG); anything else (another word, a number) is INFO.
  Status ReadJson(const json::Value& v);
};

inline constexpr LogLevel kOff{0, "OFF   ", "\"OFF\""};
inline constexpr LogLevel kFatal{10, "FATAL ", "\"FATAL\""};
inline constexpr LogLevel kError{20, "ERROR ", "\"ERROR\""};
inline constexpr LogLevel kWarn{30, "WARN  ", "\"WARN\""};
inline constexpr LogLevel kInfo{40, "INFO  ", "\"INFO\""};
inline constexpr LogLevel kDebug{50, "DEBUG ", "\"DEBUG\""};
inline constexpr LogLevel kTrace{60, "TRACE ", "\"TRACE\""};
inline constexpr LogLevel kLevels[] = {kOff, kFatal, kError, kWarn, kInfo, kDebug, kTrace};

/// The level a logger works at: INFO for the zero record.
inline const LogLevel& Effective(const LogLevel& level) { return level.name.empty() ? kInfo : level; }

/// The level's name without its padding ("INFO").
std::string_view ShortName(const LogLevel& level);

/// Where a logger's output goes. Told apart by order and value together (MEMORY shares the
/// order of STDOUT).
struct Destination {
  int order = 0;
  std::string_view value;

  friend bool operator==(const Destination&, const Destination&) = default;

  /// The destination as a JSON string ("FILE"); one outside 1..4 as FILE, which it stands for.
  void WriteJson(json::Writer& w) const;
  /// Never fails: "file", "stdout", "stderr" and "discard" in any case; anything else (MEMORY
  /// included) is FILE.
  Status ReadJson(const json::Value& v);
};

inline constexpr Destination kFile{1, "\"FILE\""};
inline constexpr Destination kStdout{2, "\"STDOUT\""};
inline constexpr Destination kStderr{3, "\"STDERR\""};
inline constexpr Destination kDiscard{4, "\"DISCARD\""};
inline constexpr Destination kMemory{2, "\"MEMORY\""};

/// A destination outside 1..4 (the zero record) is FILE.
inline Destination Effective(const Destination& d) { return d.order >= 1 && d.order <= 4 ? d : kFile; }

/// Log formats: exactly "JSON" selects JSON records; anything else text lines.
inline constexpr std::string_view kJsonFormat = "JSON";
inline constexpr std::string_view kTextFormat = "Text";

/// Severities of the structured (JSON) output.
enum class Severity {
  kDebugSeverity = -1,
  kInfoSeverity = 0,
  kWarnSeverity = 1,
  kErrorSeverity = 2,
  kDPanicSeverity = 3,  ///< above error, and the process goes on
};

/// The severity a message of this level is written at (and the threshold a logger of this
/// level sets for its JSON output): TRACE and DEBUG are debug, FATAL the severity above error
/// that does not stop the process, OFF and anything else information.
Severity SeverityOf(const LogLevel& level);

}  // namespace wd::logger
