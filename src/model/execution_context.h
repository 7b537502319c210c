// The run's execution context: the status record sent to the server, the transaction identifier
// and the triggered-event map that survives between runs in the restore file.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "common/json/record.h"

namespace wd::model {

/// One health check step as the status record lists it (kept for the record's layout; unused).
struct HealthCheckAction {
  std::string HealthCheckName;
  std::string HealthCheckEventID;
  std::string HealthCheckMessage;
  std::string HealthCheckStatus;
  static constexpr std::string_view kGoTypeName = "model.HealthCheckAction";
  static constexpr auto JsonFields() {
    using json::F, json::kOmitEmpty;
    using A = HealthCheckAction;
    return std::tuple{F("healthCheckName", &A::HealthCheckName, kOmitEmpty).GoName("HealthCheckName"),
                      F("healthCheckEventID", &A::HealthCheckEventID, kOmitEmpty).GoName("HealthCheckEventID"),
                      F("healthCheckMessage", &A::HealthCheckMessage, kOmitEmpty).GoName("HealthCheckMessage"),
                      F("healthCheckStatus", &A::HealthCheckStatus, kOmitEmpty).GoName("HealthCheckStatus")};
  }
  friend bool operator==(const HealthCheckAction&, const HealthCheckAction&) = default;
};

/// One restore step as the status record lists it (kept for the record's layout; unused).
struct RestoreCheckAction {
  std::string RestoreCheckName;
  std::string RestoreCheckEventID;
  std::string RestoreCheckMessage;
  std::string RestoreCheckStatus;
  static constexpr std::string_view kGoTypeName = "model.RestoreCheckAction";
  static constexpr auto JsonFields() {
    using json::F, json::kOmitEmpty;
    using A = RestoreCheckAction;
    return std::tuple{F("restoreCheckName", &A::RestoreCheckName, kOmitEmpty).GoName("RestoreCheckName"),
                      F("restoreCheckEventID", &A::RestoreCheckEventID, kOmitEmpty).GoName("RestoreCheckEventID"),
                      F("restoreCheckMessage", &A::RestoreCheckMessage, kOmitEmpty).GoName("RestoreCheckMessage"),
                      F("restoreCheckStatus", &A::RestoreCheckStatus, kOmitEmpty).GoName("RestoreCheckStatus")};
  }
  friend bool operator==(const RestoreCheckAction&, const RestoreCheckAction&) = default;
};

/// One backup step as the status record lists it (kept for the record's layout; unused).
struct BackupCheckAction {
  std::string BackupCheckName;
  std::string BackupCheckEventID;
  std::string BackupCheckMessage;
  std::string BackupCheckStatus;
  static constexpr std::string_view kGoTypeName = "model.BackupCheckAction";
  static constexpr auto JsonFields() {
    using json::F, json::kOmitEmpty;
    using A = BackupCheckAction;
    return std::tuple{F("backupCheckName", &A::BackupCheckName, kOmitEmpty).GoName("BackupCheckName"),
                      F("backupCheckEventID", &A::BackupCheckEventID, kOmitEmpty).GoName("BackupCheckEventID"),
                      F("backupCheckMessage", &A::BackupCheckMessage, kOmitEmpty).GoName("BackupCheckMessage"),
                      F("backupCheckStatus", &A::BackupCheckStatus, kOmitEmpty).GoName("BackupCheckStatus")};
  }
  friend bool operator==(const BackupCheckAction&, const BackupCheckAction&) = default;
};

/// The status record of a run. Every key is left out when empty except the three times, which
/// are always written (the zero time as "0001-01-01T00:00:00Z"). The two status lists are only
/// ever appended to. The run log prints it with its fields' Go names (%+v).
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

  static constexpr std::string_view kGoTypeName = "model.SelfhealStatus";
  static constexpr auto JsonFields() {
    using json::F, json::kOmitEmpty;
    using S = SelfhealStatus;
    return std::tuple{F("createTimeUTC", &S::CreateTimeUTC).GoName("CreateTimeUTC"),
                      F("createdBy", &S::CreatedBy, kOmitEmpty).GoName("CreatedBy"),
                      F("selfHealStartTimeUTC", &S::SelfHealStartTimeUTC).GoName("SelfHealStartTimeUTC"),
                      F("selfHealStopTimeUTC", &S::SelfHealStopTimeUTC).GoName("SelfHealStopTimeUTC"),
                      F("publicEndpointID", &S::PublicEndpointID, kOmitEmpty).GoName("PublicEndpointID"),
                      F("privateEndpointID", &S::PrivateEndpointID, kOmitEmpty).GoName("PrivateEndpointID"),
                      F("legacyRegid", &S::LegacyRegid, kOmitEmpty).GoName("LegacyRegid"),
                      F("partnerID", &S::PartnerID, kOmitEmpty).GoName("PartnerID"),
                      F("clientID", &S::ClientID, kOmitEmpty).GoName("ClientID"),
                      F("siteID", &S::SiteID, kOmitEmpty).GoName("SiteID"),
                      F("hostName", &S::HostName, kOmitEmpty).GoName("HostName"),
                      F("osType", &S::OSType, kOmitEmpty).GoName("OSType"),
                      F("agentVersion", &S::AgentVersion, kOmitEmpty).GoName("AgentVersion"),
                      F("watchdogVersion", &S::WatchdogVersion, kOmitEmpty).GoName("WatchdogVersion"),
                      F("macAddress", &S::MacAddress, kOmitEmpty).GoName("MacAddress"),
                      F("currentDirectory", &S::CurrentDirectory, kOmitEmpty).GoName("CurrentDirectory"),
                      F("workingDirectory", &S::WorkingDirectory, kOmitEmpty).GoName("WorkingDirectory"),
                      F("userName", &S::UserName, kOmitEmpty).GoName("UserName"),
                      F("korvalisDirectory", &S::KorvalisDirectory, kOmitEmpty).GoName("KorvalisDirectory"),
                      F("durvexDirectory", &S::DURVEXDirectory, kOmitEmpty).GoName("DURVEXDirectory"),
                      F("parentExecutable", &S::ParentExecutable, kOmitEmpty).GoName("ParentExecutable"),
                      F("arguments", &S::Arguments, kOmitEmpty).GoName("Arguments"),
                      F("action", &S::Action, kOmitEmpty).GoName("Action"),
                      F("lastActionStatus", &S::LastActionStatus, kOmitEmpty).GoName("LastActionStatus"),
                      F("lastActionStatusError", &S::LastActionStatusError, kOmitEmpty).GoName("LastActionStatusError"),
                      F("currentAgentStatus", &S::CurrentAgentStatus, kOmitEmpty).GoName("CurrentAgentStatus"),
                      F("finalAgentStatus", &S::FinalAgentStatus, kOmitEmpty).GoName("FinalAgentStatus"),
                      F("healthDetails", &S::HealthDetails, kOmitEmpty).GoName("HealthDetails"),
                      F("restoreDetails", &S::RestoreDetails, kOmitEmpty).GoName("RestoreDetails"),
                      F("backupDetails", &S::BackupDetails, kOmitEmpty).GoName("BackupDetails"),
                      F("restoreCount", &S::RestoreCount, kOmitEmpty).GoName("RestoreCount")};
  }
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
  /// Whether MarkEventTriggered recorded the problem on this context, that is in this run: the
  /// map also holds what earlier runs recorded (loaded from the restore file), and their times
  /// cannot tell the two apart when the clock was set back.
  bool RecordedInThisRun(std::uint32_t eventID) const;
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
  // A plain mutex: the reader-writer lock of the Windows build's threads library let two writers
  // in at once under contention (lost entries), and the map's readers are few and short.
  mutable std::mutex eventTrackingMu_;
  std::optional<EventMap> triggeredEvents_;  // absent until first needed, as the run's stages rely on
  std::set<std::uint32_t> recordedThisRun_;
};

/// A new context: the status record created now (UTC) by "watchdog-plugin", everything else
/// empty, and no event map yet.
std::unique_ptr<WatchdogExecutionContext> NewWatchdogExecutionContext(std::string transactionID);

}  // namespace wd::model
