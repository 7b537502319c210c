// The run's execution context: the status record sent to the server, the transaction identifier
// and the triggered-event map that survives between runs in the restore file.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "common/fmt/fmt.h"
#include "common/json/record.h"

namespace wd::model {

/// One health check step as the status record lists it (kept for the record's layout; unused).
struct HealthCheckAction {
  std::string HealthCheckName;
  std::string HealthCheckEventID;
  std::string HealthCheckMessage;
  std::string HealthCheckStatus;
  static constexpr auto JsonFields() {
    using json::F, json::kOmitEmpty;
    return std::tuple{F("healthCheckName", &HealthCheckAction::HealthCheckName, kOmitEmpty),
                      F("healthCheckEventID", &HealthCheckAction::HealthCheckEventID, kOmitEmpty),
                      F("healthCheckMessage", &HealthCheckAction::HealthCheckMessage, kOmitEmpty),
                      F("healthCheckStatus", &HealthCheckAction::HealthCheckStatus, kOmitEmpty)};
  }
  /// One line naming every field with its value (times in RFC 3339).
  void FormatTo(std::string& out, const fmt::Placeholder& ph) const;
  friend bool operator==(const HealthCheckAction&, const HealthCheckAction&) = default;
};

/// One restore step as the status record lists it (kept for the record's layout; unused).
struct RestoreCheckAction {
  std::string RestoreCheckName;
  std::string RestoreCheckEventID;
  std::string RestoreCheckMessage;
  std::string RestoreCheckStatus;
  static constexpr auto JsonFields() {
    using json::F, json::kOmitEmpty;
    return std::tuple{F("restoreCheckName", &RestoreCheckAction::RestoreCheckName, kOmitEmpty),
                      F("restoreCheckEventID", &RestoreCheckAction::RestoreCheckEventID, kOmitEmpty),
                      F("restoreCheckMessage", &RestoreCheckAction::RestoreCheckMessage, kOmitEmpty),
                      F("restoreCheckStatus", &RestoreCheckAction::RestoreCheckStatus, kOmitEmpty)};
  }
  /// One line naming every field with its value (times in RFC 3339).
  void FormatTo(std::string& out, const fmt::Placeholder& ph) const;
  friend bool operator==(const RestoreCheckAction&, const RestoreCheckAction&) = default;
};

/// One backup step as the status record lists it (kept for the record's layout; unused).
struct BackupCheckAction {
  std::string BackupCheckName;
  std::string BackupCheckEventID;
  std::string BackupCheckMessage;
  std::string BackupCheckStatus;
  static constexpr auto JsonFields() {
    using json::F, json::kOmitEmpty;
    return std::tuple{F("backupCheckName", &BackupCheckAction::BackupCheckName, kOmitEmpty),
                      F("backupCheckEventID", &BackupCheckAction::BackupCheckEventID, kOmitEmpty),
                      F("backupCheckMessage", &BackupCheckAction::BackupCheckMessage, kOmitEmpty),
                      F("backupCheckStatus", &BackupCheckAction::BackupCheckStatus, kOmitEmpty)};
  }
  /// One line naming every field with its value (times in RFC 3339).
  void FormatTo(std::string& out, const fmt::Placeholder& ph) const;
  friend bool operator==(const BackupCheckAction&, const BackupCheckAction&) = default;
};

/// The status record of a run. Every key is left out when empty except the three times, which
/// are always written (the zero time as "0001-01-01T00:00:00Z"). The two status lists are only
/// ever appended to.
struct SelfhealStatus {
  json::Time CreateTimeUTC;
  std::string CreatedBy;
  json::Time SelfHealStartTimeUTC;
  json::Time SelfHealStopTimeUTC;
  std::string PublicEndpointID;
  std::string PrivateEndpointID;
  std::string LegacyRegid;
  std::string PartnerID;
  std::string ClientID;
  std::string SiteID;
  std::string HostName;
  std::string OSType;
  std::string AgentVersion;
  std::string WatchdogVersion;
  std::vector<std::string> MacAddress;
  std::string CurrentDirectory;
  std::string WorkingDirectory;
  std::string UserName;
  std::string KorvalisDirectory;
  std::string DURVEXDirectory;
  std::string ParentExecutable;
  std::vector<std::string> Arguments;
  std::string Action;
  std::vector<std::string> LastActionStatus;
  std::vector<std::string> LastActionStatusError;
  std::string CurrentAgentStatus;
  std::string FinalAgentStatus;
  std::vector<HealthCheckAction> HealthDetails;
  std::vector<RestoreCheckAction> RestoreDetails;
  std::vector<BackupCheckAction> BackupDetails;
  std::string RestoreCount;

  static constexpr auto JsonFields() {
    using json::F, json::kOmitEmpty;
    using S = SelfhealStatus;
    return std::tuple{F("createTimeUTC", &S::CreateTimeUTC),
                      F("createdBy", &S::CreatedBy, kOmitEmpty),
                      F("selfHealStartTimeUTC", &S::SelfHealStartTimeUTC),
                      F("selfHealStopTimeUTC", &S::SelfHealStopTimeUTC),
                      F("publicEndpointID", &S::PublicEndpointID, kOmitEmpty),
                      F("privateEndpointID", &S::PrivateEndpointID, kOmitEmpty),
                      F("legacyRegid", &S::LegacyRegid, kOmitEmpty),
                      F("partnerID", &S::PartnerID, kOmitEmpty),
                      F("clientID", &S::ClientID, kOmitEmpty),
                      F("siteID", &S::SiteID, kOmitEmpty),
                      F("hostName", &S::HostName, kOmitEmpty),
                      F("osType", &S::OSType, kOmitEmpty),
                      F("agentVersion", &S::AgentVersion, kOmitEmpty),
                      F("watchdogVersion", &S::WatchdogVersion, kOmitEmpty),
                      F("macAddress", &S::MacAddress, kOmitEmpty),
                      F("currentDirectory", &S::CurrentDirectory, kOmitEmpty),
                      F("workingDirectory", &S::WorkingDirectory, kOmitEmpty),
                      F("userName", &S::UserName, kOmitEmpty),
                      F("korvalisDirectory", &S::KorvalisDirectory, kOmitEmpty),
                      F("durvexDirectory", &S::DURVEXDirectory, kOmitEmpty),
                      F("parentExecutable", &S::ParentExecutable, kOmitEmpty),
                      F("arguments", &S::Arguments, kOmitEmpty),
                      F("action", &S::Action, kOmitEmpty),
                      F("lastActionStatus", &S::LastActionStatus, kOmitEmpty),
                      F("lastActionStatusError", &S::LastActionStatusError, kOmitEmpty),
                      F("currentAgentStatus", &S::CurrentAgentStatus, kOmitEmpty),
                      F("finalAgentStatus", &S::FinalAgentStatus, kOmitEmpty),
                      F("healthDetails", &S::HealthDetails, kOmitEmpty),
                      F("restoreDetails", &S::RestoreDetails, kOmitEmpty),
                      F("backupDetails", &S::BackupDetails, kOmitEmpty),
                      F("restoreCount", &S::RestoreCount, kOmitEmpty)};
  }
  /// One line naming every field with its value (times in RFC 3339).
  void FormatTo(std::string& out, const fmt::Placeholder& ph) const;
  friend bool operator==(const SelfhealStatus&, const SelfhealStatus&) = default;
};

/// A problem the health check recorded, as kept in the event map and the restore file.
struct EventInfo {
  std::uint32_t EventID = 0;
  std::string EventType;
  std::string Message;
  json::Time TriggeredAt;  ///< when it was last recorded, UTC
  std::string TriggeredBy; ///< who recorded it first
  std::int64_t TriggerCount = 0;

  static constexpr auto JsonFields() {
    using json::F, json::kOmitEmpty;
    return std::tuple{F("eventId", &EventInfo::EventID),         F("eventType", &EventInfo::EventType),
                      F("message", &EventInfo::Message, kOmitEmpty), F("triggeredAt", &EventInfo::TriggeredAt),
                      F("triggeredBy", &EventInfo::TriggeredBy, kOmitEmpty),
                      F("triggerCount", &EventInfo::TriggerCount)};
  }
  friend bool operator==(const EventInfo&, const EventInfo&) = default;
};

/// The key of the restore file that holds the event map.
inline constexpr std::string_view kEventStateHistoryKey = "eventStateHistory";

/// One per action run. The status record is filled from the main thread only and has no lock;
/// the event map is guarded by a reader-writer lock, and no operation calls another while it
/// holds that lock.
class WatchdogExecutionContext {
 public:
  using EventMap = std::map<std::uint32_t, EventInfo>;

  explicit WatchdogExecutionContext(std::string transactionID);
  WatchdogExecutionContext(const WatchdogExecutionContext&) = delete;
  WatchdogExecutionContext& operator=(const WatchdogExecutionContext&) = delete;

  model::SelfhealStatus SelfhealStatus;
  std::string TransactionID;

  /// Creates an empty event map when there is none yet.
  void InitEventTracking();
  /// Whether the event map exists (it is absent until initialised, marked, cleared or loaded).
  bool HasEventTracking() const;

  /// Records a problem: a known identifier gets one more count, the time now, and the new type
  /// and message (its identifier and first recorder stay); a new one starts at count 1.
  void MarkEventTriggered(std::uint32_t eventID, std::string_view eventType, std::string_view message,
                          std::string_view triggeredBy);
  /// False also when there is no map (which stays absent).
  bool IsEventTriggered(std::uint32_t eventID) const;
  /// The entry, or nothing when there is no map or no entry.
  std::optional<EventInfo> GetEventInfo(std::uint32_t eventID) const;
  /// Copies of all entries, in no defined order; empty when there is no map.
  std::vector<EventInfo> GetAllTriggeredEvents() const;
  /// Removes the entry when present.
  void ClearEventState(std::uint32_t eventID);
  /// Replaces the map by an empty one.
  void ClearAllEventStates();

  /// Writes the event map into the restore file's "eventStateHistory", keeping every other key,
  /// four blanks of indent and no final line break. The file must exist. It is replaced whole
  /// (a temporary file moved into place), so a failure leaves the old file as it was. Errors:
  /// "failed to read config file: %v", "failed to parse config: %v", "failed to marshal config:
  /// %v", "failed to write config file: %v".
  Status SaveEventStateToDisk(std::string_view path) const;
  /// Replaces the event map by the restore file's "eventStateHistory". A missing file or key (or
  /// a null one) gives an empty map and no error. On an error the map stays as it was. Errors:
  /// "failed to read config file: %v", "failed to parse config: %v", "failed to marshal event
  /// state: %v", "failed to unmarshal event state: %v".
  Status LoadEventStateFromDisk(std::string_view path);

  /// True when the entry exists and the window is not positive or its age is at most the window.
  /// Never fails.
  Result<bool> WasEventTriggeredInPreviousExecution(std::uint32_t eventID, std::chrono::nanoseconds window) const;
  /// Removes every entry older than `maxAge` and returns how many; 0 when there is no map.
  int ClearOldEventsFromContext(std::chrono::nanoseconds maxAge);

 private:
  mutable std::shared_mutex eventTrackingMu_;
  std::optional<EventMap> triggeredEvents_;  // absent until first needed, as the run's stages rely on
};

/// A new context: the status record created now (UTC) by "watchdog-plugin", everything else
/// empty, and no event map yet.
std::unique_ptr<WatchdogExecutionContext> NewWatchdogExecutionContext(std::string transactionID);

}  // namespace wd::model
