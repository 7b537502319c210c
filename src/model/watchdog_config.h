// The watchdog's own files: its configuration, the restore file and the snapshot file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json/record.h"
#include "common/json/time.h"
#include "common/runtime/logger/level.h"

namespace wd::model {

inline constexpr std::string_view kWatchdogConfigFileName = "watchdog_agent_plugin_cfg.json";
inline constexpr std::string_view kRestoreFileName = "watchdog_agent_restore_cfg.json";
inline constexpr std::string_view kChecksumFileName = "watchdog_agent_checksum_cfg.json";

/// Route paths of a host that would drive the watchdog by messages; the program itself only
/// fills in their defaults.
struct WatchdogPluginPath {
  std::string WatchdogHealthCheckAndRestore;
  std::string Configuration;
  static constexpr auto JsonFields() {
    using json::F;
    return std::tuple{F("watchdogHealthCheckAndRestore", &WatchdogPluginPath::WatchdogHealthCheckAndRestore),
                      F("configuration", &WatchdogPluginPath::Configuration)};
  }
  friend bool operator==(const WatchdogPluginPath&, const WatchdogPluginPath&) = default;
};

/// The server addresses of one region, as the configuration repair writes them into the core
/// configuration.
struct RegionURLS {
  std::string HeartbeatServiceURL;
  std::string HeartbeatServiceSecureURL;
  std::string AgentServiceURL;
  static constexpr auto JsonFields() {
    using json::F;
    return std::tuple{F("HeartbeatServiceURL", &RegionURLS::HeartbeatServiceURL),
                      F("HeartbeatServiceSecureURL", &RegionURLS::HeartbeatServiceSecureURL),
                      F("AgentServiceURL", &RegionURLS::AgentServiceURL)};
  }
  friend bool operator==(const RegionURLS&, const RegionURLS&) = default;
};

/// The watchdog configuration. There is no default file: a missing key leaves the zero value and
/// each user applies its own fallback.
struct WatchdogPluginConfig {
  WatchdogPluginPath PluginPath;
  std::map<std::string, std::string> URLSuffix;
  logger::LogLevel LogLevel;
  std::int64_t MaxLogFileSizeInMB = 0;
  int OldLogFileToKeep = 0;
  bool ValidateChecksumForWatchdog = false;
  std::vector<std::string> BackupLocation;
  std::string TaskCreateParameter;
  std::string TaskDeleteParameter;
  std::string TaskDescription;
  std::string TaskQueryParameter;
  std::string MinSleepStartupInSeconds;
  std::string MaxSleepStartupInSeconds;
  std::int64_t SendSnapshotInSeconds = 0;
  std::string EventSourceName;
  /// The regions the configuration repair tries, default region first; empty: the built-in list.
  std::vector<RegionURLS> RegionURLs;

  static constexpr auto JsonFields() {
    using json::F;
    using W = WatchdogPluginConfig;
    return std::tuple{F("pluginPath", &W::PluginPath),
                      F("urlSuffix", &W::URLSuffix),
                      F("logLevel", &W::LogLevel),
                      F("maxLogFileSizeInMB", &W::MaxLogFileSizeInMB),
                      F("oldLogFileToKeep", &W::OldLogFileToKeep),
                      F("validateChecksumForWatchdog", &W::ValidateChecksumForWatchdog),
                      F("BackupLocation", &W::BackupLocation),
                      F("TaskCreateParameter", &W::TaskCreateParameter),
                      F("TaskDeleteParameter", &W::TaskDeleteParameter),
                      F("TaskDescription", &W::TaskDescription),
                      F("TaskQueryParameter", &W::TaskQueryParameter),
                      F("minSleepStartupInSeconds", &W::MinSleepStartupInSeconds),
                      F("maxSleepStartupInSeconds", &W::MaxSleepStartupInSeconds),
                      F("SendSnapshotInSeconds", &W::SendSnapshotInSeconds),
                      F("eventSourceName", &W::EventSourceName),
                      F("RegionURLs", &W::RegionURLs)};
  }
};

/// The restore file's own keys: the restore count, the last scheduled run and its window.
struct RestoreConfig {
  std::string Value;
  std::string LastExecutionTime;
  std::string TimeWindowInHours;
  static constexpr auto JsonFields() {
    using json::F, json::kOmitEmpty;
    return std::tuple{F("Value", &RestoreConfig::Value, kOmitEmpty),
                      F("LastExecutionTime", &RestoreConfig::LastExecutionTime, kOmitEmpty),
                      F("TimeWindowInHours", &RestoreConfig::TimeWindowInHours, kOmitEmpty)};
  }
  friend bool operator==(const RestoreConfig&, const RestoreConfig&) = default;
};

/// The snapshot file: the last reported result and when it was sent.
struct ChecksumConfig {
  std::string Value;
  json::Time LastSnapshotSentAt;
  static constexpr auto JsonFields() {
    using json::F, json::kOmitEmpty;
    return std::tuple{F("Value", &ChecksumConfig::Value, kOmitEmpty),
                      F("LastSnapshotSentAt", &ChecksumConfig::LastSnapshotSentAt)};
  }
  friend bool operator==(const ChecksumConfig&, const ChecksumConfig&) = default;
};

}  // namespace wd::model
