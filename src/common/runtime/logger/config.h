// The configuration a logger is created from, with its JSON form.
#pragma once

#include <string>
#include <tuple>

#include "common/json/record.h"
#include "common/runtime/logger/level.h"

namespace wd::logger {

inline constexpr int kDefaultMaxSizeMB = 20;
inline constexpr int kDefaultMaxAgeDays = 30;
inline constexpr int kDefaultMaxBackups = 5;
inline constexpr std::string_view kDefaultFiller = "-";

/// A logger's configuration. An empty text or a number below 1 means that the default applies;
/// the logger fills the default into its own copy when it first reads the value.
struct Config {
  std::string Name;            ///< registry key; default the program's base name
  std::string FileName;        ///< log file (Windows path text); default beside the program
  int MaxSize = 0;             ///< megabytes at which the file is rotated; default 20
  int MaxAge = 0;              ///< days an old file is kept; default 30
  int MaxBackups = 0;          ///< old files kept; default 5
  std::string ServiceName;     ///< service named in every line; default the program's base name
  std::string ServiceVersion;
  std::string ServiceOwner;
  std::string CommitSHA;
  std::string BuildNumber;
  std::string BuildVersion;
  std::string CurrentEnvironment;
  std::string Filler;          ///< host name printed when the real one cannot be had; default "-"
  logger::LogLevel LogLevel;   ///< default INFO
  logger::Destination Destination;  ///< default FILE
  std::string LogFormat;       ///< "JSON" or text lines; default "Text"
  int RelativeCallDepth = 0;   ///< call levels between the logging call and the place to report

  /// A field-by-field copy.
  Config Clone() const { return *this; }

  static constexpr auto JsonFields() {
    return std::tuple{json::F("name", &Config::Name),
                      json::F("filename", &Config::FileName),
                      json::F("maxsize", &Config::MaxSize),
                      json::F("maxage", &Config::MaxAge),
                      json::F("maxbackups", &Config::MaxBackups),
                      json::F("servicename", &Config::ServiceName),
                      json::F("serviceversion", &Config::ServiceVersion),
                      json::F("serviceowner", &Config::ServiceOwner),
                      json::F("commitid", &Config::CommitSHA),
                      json::F("buildnumber", &Config::BuildNumber),
                      json::F("buildversion", &Config::BuildVersion),
                      json::F("environment", &Config::CurrentEnvironment),
                      json::F("filler", &Config::Filler),
                      json::F("logLevel", &Config::LogLevel),
                      json::F("destination", &Config::Destination),
                      json::F("format", &Config::LogFormat),
                      json::F("RelativeCallDepth", &Config::RelativeCallDepth)};
  }
};

/// The name a configuration gives its logger: `Name`, or the program's base name.
std::string NameOf(const Config& config);

/// The log file of a configuration: `FileName`, or the program's invocation folder joined with
/// its base name, then "-" and the logger's name without blanks when that name is not the
/// program's, then ".log".
std::string FileNameOf(const Config& config);

}  // namespace wd::logger
