// A dependency factory whose action services are substitutes that record what they were asked
// (into one shared event list, so tests can assert the order across services) and answer as told.
// The configuration store, the JSON reader and writer and the option parser stay the real ones.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/dependency_factory.h"
#include "utils/run.h"

namespace wd::fakes {

struct SubstituteScript {
  std::vector<std::string> events;  ///< "health", "restore agentcore", "report log", "report record", ...
  // Process control
  int watchdogCount = 1;
  std::optional<Error> countError;
  bool installationManagerRunning = false;        ///< in the first count and in each check
  std::optional<Error> installationManagerError;  ///< of each check
  // Health check
  model::HealthResult verdict{"healthy", {}};
  // Which services exist at all
  bool withCommunication = true;
  /// The run log as the first report read it.
  std::optional<std::string> reportedLog;
};

class SubstituteProcessControl final : public model::ProcessControlManagerService {
 public:
  explicit SubstituteProcessControl(SubstituteScript& s) : s_(s) {}
  Result<bool> CheckRunningProcess(std::string_view name) override {
    s_.events.push_back("check " + std::string(name));
    if (s_.installationManagerError) return Fail(*s_.installationManagerError);
    return s_.installationManagerRunning;
  }
  ValueWithError<int> CountRunningProcess(std::string_view name) override {
    s_.events.push_back("count " + std::string(name));
    return {s_.countError ? 0 : s_.watchdogCount, s_.countError};
  }
  /// One event for one look at the list: "count <name> <name>".
  ValueWithError<std::vector<int>> CountRunningProcesses(std::span<const std::string_view> names) override {
    std::string event = "count";
    std::vector<int> counts;
    for (std::string_view name : names) {
      event += " " + std::string(name);
      const bool installer = name == "tarvex-installation-manager.exe";
      counts.push_back(s_.countError ? 0 : installer ? (s_.installationManagerRunning ? 1 : 0) : s_.watchdogCount);
    }
    s_.events.push_back(event);
    return {counts, s_.countError};
  }
  Status EnableCurrentProcessPrivilege(std::string_view privilege) override {
    s_.events.push_back("privilege " + std::string(privilege));
    return Ok();
  }
  Status KillCommaSepProcess(std::string_view names) override {
    s_.events.push_back("kill " + std::string(names));
    return Ok();
  }

 private:
  SubstituteScript& s_;
};

class SubstituteHealthCheck final : public model::HealthCheckService {
 public:
  explicit SubstituteHealthCheck(SubstituteScript& s) : s_(s) {}
  void BasicRunEvenHealthy() override { s_.events.push_back("basic run"); }
  // The verdict stays the same on each call, so a second check after a restore repeats it unless
  // the test changes the script in between.
  model::HealthResult CheckKorvalisHealth(model::WatchdogExecutionContext&) override {
    s_.events.push_back("health");
    return s_.verdict;
  }

 private:
  SubstituteScript& s_;
};

class SubstituteRestore final : public model::RestoreService {
 public:
  explicit SubstituteRestore(SubstituteScript& s) : s_(s) {}
  // The event names just the components flagged as broken, in the map's iteration order: agentcore
  // true and asset false give "restore agentcore", and none flagged gives plain "restore".
  Status Perform(std::string_view transactionID, const model::ComponentMap& components,
                 model::WatchdogExecutionContext& ctx) override {
    std::string event = "restore";
    for (const auto& [name, broken] : components) {
      if (broken) event += " " + name;
    }
    // Marks a caller that passes a transaction ID different from the one its context carries.
    if (transactionID != ctx.TransactionID) event += " (foreign transaction)";
    s_.events.push_back(event);
    return Ok();
  }

 private:
  SubstituteScript& s_;
};

class SubstituteCommunication final : public model::CommunicationService {
 public:
  explicit SubstituteCommunication(SubstituteScript& s) : s_(s) {}
  std::string GetPrivateEndpointID() override { return {}; }
  // The event captures the status at the moment of the call, so a report sent before the final
  // status or the stop time is set shows up in its text.
  void PostAPIModelToDC(model::WatchdogExecutionContext& ctx, const std::string&, const std::string&) override {
    s_.events.push_back("report record " + ctx.SelfhealStatus.FinalAgentStatus +
                        (ctx.SelfhealStatus.SelfHealStopTimeUTC.IsZero() ? " (no stop time)" : ""));
  }
  // A null log and one that is not open both give "report log (closed)".
  void SendDatatoELK(model::RunLog* runLog, const std::string&, const std::string&) override {
    s_.events.push_back(std::string("report log") + (runLog != nullptr && runLog->IsOpen() ? "" : " (closed)"));
    // Only the first successful read is kept; a failed one leaves reportedLog empty, so the next
    // report tries again.
    if (runLog != nullptr && !s_.reportedLog) {
      if (auto text = runLog->ReadAll()) s_.reportedLog = *text;
    }
  }
  Status SendDeleteHeartbeatRequest(const std::string&, const std::string&) override { return Ok(); }

 private:
  SubstituteScript& s_;
};

class SubstituteClean final : public model::CleanService {
 public:
  explicit SubstituteClean(SubstituteScript& s) : s_(s) {}
  Status Clean(model::WatchdogExecutionContext&) override {
    s_.events.push_back("clean");
    return Ok();
  }
  // This call and the two after it succeed without leaving an event, so a test cannot see them in
  // the list.
  Status CleanUpmirlFilesWithContent(std::string_view) override { return Ok(); }
  Status DeleteRegistry() override { return Ok(); }
  Status RegistryClean(model::WatchdogExecutionContext&, const std::vector<std::string>&) override { return Ok(); }

 private:
  SubstituteScript& s_;
};

class SubstituteAutoUpdateCleanUp final : public model::AutoUpdateCleanUpService {
 public:
  explicit SubstituteAutoUpdateCleanUp(SubstituteScript& s) : s_(s) {}
  void Autoupdatecleanup(model::WatchdogExecutionContext&) override { s_.events.push_back("autoupdatecleanup"); }

 private:
  SubstituteScript& s_;
};

class SubstituteHealthCheckAndRestore final : public model::WatchdogHealthCheckAndRestoreService {
 public:
  explicit SubstituteHealthCheckAndRestore(SubstituteScript& s) : s_(s) {}
  // Records one event and calls neither the health nor the restore substitute, so no "health" or
  // "restore" event comes from here. The status it sets is what a later "report record" event
  // shows for the same context.
  Status Process(model::WatchdogExecutionContext& ctx) override {
    s_.events.push_back("healthcheckandrestore");
    ctx.SelfhealStatus.FinalAgentStatus = "Korvalis is healthy.";
    return Ok();
  }

 private:
  SubstituteScript& s_;
};

// Getters not overridden here keep the base factory's behaviour. Each overridden one builds a new
// object per call, yet nothing is lost between them, since all state sits in the script.
class SubstituteFactory : public app::watchdogDepFactories {
 public:
  SubstituteScript script;

  std::unique_ptr<model::ProcessControlManagerService> GetProcessControlManagerService() override {
    return std::make_unique<SubstituteProcessControl>(script);
  }
  std::unique_ptr<model::HealthCheckService> GetHealthCheckService() override {
    return std::make_unique<SubstituteHealthCheck>(script);
  }
  std::unique_ptr<model::RestoreService> GetRestoreService() override {
    return std::make_unique<SubstituteRestore>(script);
  }
  std::unique_ptr<model::CommunicationService> GetCommunicationService() override {
    // Read at each request, so clearing the flag does not affect a communication service already
    // handed out; callers get null from then on.
    if (!script.withCommunication) return nullptr;
    return std::make_unique<SubstituteCommunication>(script);
  }
  std::unique_ptr<model::CleanService> GetCleanService() override { return std::make_unique<SubstituteClean>(script); }
  std::unique_ptr<model::AutoUpdateCleanUpService> GetAutoUpdateCleanUpService() override {
    return std::make_unique<SubstituteAutoUpdateCleanUp>(script);
  }
  std::unique_ptr<model::WatchdogHealthCheckAndRestoreService> GetWatchdogHealthCheckAndRestoreService() override {
    return std::make_unique<SubstituteHealthCheckAndRestore>(script);
  }
};

}  // namespace wd::fakes
