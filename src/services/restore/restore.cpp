// The restore orchestration: from the health check's findings to repaired components, and back to
// the findings to tell which repairs worked.
#include <chrono>
#include <cstdint>
#include <string>

#include "common/fmt/fmt.h"
#include "common/json/json.h"
#include "model/agent.h"
#include "model/agent_config.h"
#include "platform/platform.h"
#include "services/restore/agent_control.h"
#include "services/restore/restore_impl.h"
#include "services/restore/update_state.h"
#include "utils/eventlog.h"
#include "utils/files.h"
#include "utils/processes.h"
#include "utils/run.h"
#include "utils/services.h"
#include "utils/versioninfo.h"

namespace wd::services::restore {
namespace {

using utils::LogAndDisplay;
using utils::Timestamp;

// Plain concatenation: the suffix has to bring its own leading backslash, as kRestoreFile does,
// because no separator is put in between.
std::string Installed(std::string_view suffix) { return utils::Run().korvalisDirectory + std::string(suffix); }

// Relative to the Korvalis directory; Perform writes the event state here as its last step.
constexpr std::string_view kRestoreFile = "\\plugin\\watchdog\\watchdog_agent_restore_cfg.json";

// ---- what the component map asks for

enum class Work { kRestore, kManagerService, kCoreService };

// One rule for turning a component key into work. The process name is read only for
// Work::kRestore, so the two service rows leave it empty. The match is a case-sensitive search for
// a substring, which means a key spelled "AgentCore" matches none of the lower-case rows.
struct DispatchRow {
  std::string_view test;     ///< the component key holds this text (case-sensitive)
  std::string_view process;  ///< stopped before the component is restored; empty: none
  Work work;
};
// Tried top to bottom; a key takes the first row it matches.
constexpr DispatchRow kDispatch[] = {
    {"agentcore", "tarvex-agent-core.exe", Work::kRestore},
    {"agentmanager", "tarvex-agent-manager.exe", Work::kRestore},
    {"installationmanager", "tarvex-installation-manager.exe", Work::kRestore},
    {"config", "", Work::kRestore},
    {"asset", "tarvex-asset-plugin.exe", Work::kRestore},
    {"version", "tarvex-version-plugin.exe", Work::kRestore},
    {"filetransfer", "tarvex-file-transfer-plugin.exe", Work::kRestore},
    {model::agent::kManagerService, "", Work::kManagerService},
    {model::agent::kCoreService, "", Work::kCoreService},
};

// The texts that differ between the two services, so that InstallAgentService can serve both. The
// two failure texts end in ": " because the error's message is appended to them; the other two are
// recorded as they stand.
struct ServiceInstallation {
  std::string_view name;
  std::string_view displayName;  ///< also the description
  std::string_view queryFailure;
  std::string_view disabled;
  std::string_view installFailure;
  std::string_view success;
};
// Within this namespace the bare name means this record, while the service's name is
// model::agent::kCoreService. The re-check and the status queries need the qualified one.
constexpr ServiceInstallation kCoreService{model::agent::kCoreService,
                                           "Korvalis Service",
                                           "Error while checking if Korvalis service is disabled via restore: ",
                                           "Korvalis service is disabled, unable to Install it",
                                           "Error while installing Korvalis service via restore: ",
                                           "Korvalis service installed successfully"};
constexpr ServiceInstallation kManagerService{model::agent::kManagerService,
                                              "KorvalisManager Service",
                                              "Error while checking if KorvalisManager service is disabled: ",
                                              "KorvalisManager service is disabled, unable to Install it",
                                              "Error while installing KorvalisManager service via restore: ",
                                              "KorvalisManager service installed successfully"};

// Builds the command line that the service is registered with. Each path is quoted because the
// installation directory may contain spaces. The argument order differs: the core takes its
// configuration before its log, the manager takes its log first and then the core's configuration.
// Any value other than kCoreService gets the manager's line, so call this only for the two service
// kinds.
std::string CommandLineOf(Work work) {
  if (work == Work::kCoreService) {
    return fmt::Sprintf("\"%s\" \"%s\" \"%s\" install .", Installed(model::agent::kCoreExe),
                        Installed(model::agent::kCoreConfig), Installed(model::agent::kCoreLog));
  }
  return fmt::Sprintf("\"%s\" \"Korvalis\" \"%s\" \"%s\"", Installed(model::agent::kManagerExe),
                      Installed(model::agent::kManagerLog), Installed(model::agent::kCoreConfig));
}

// Registers one service unless it is known to be disabled. Nothing is returned: the outcome goes
// to the log and to ctx.SelfhealStatus, with failures in LastActionStatusError and the rest in
// LastActionStatus. A failed query leaves "disabled" at false and the installation is still tried.
void InstallAgentService(const ServiceInstallation& service, const std::string& commandLine,
                         model::WatchdogExecutionContext& ctx) {
  auto& status = ctx.SelfhealStatus;
  bool disabled = false;
  if (auto queried = utils::IsServiceDisabled(service.name); !queried) {
    // A service that is not installed at all cannot be opened: the usual case, and no reason to stop.
    LogAndDisplay(Timestamp(), service.queryFailure, queried.error());
    // This entry stays even when the installation then succeeds, so one call can add to both
    // lists.
    status.LastActionStatusError.push_back(std::string(service.queryFailure) + queried.error().Message());
  } else {
    disabled = *queried;
  }
  // A disabled service is left as it is, and that counts as a status, not as an error.
  if (disabled) {
    LogAndDisplay(Timestamp(), service.disabled);
    status.LastActionStatus.emplace_back(service.disabled);
    return;
  }
  // The display name is passed twice, the second time as the description.
  auto installed = utils::InstallService(commandLine, service.name, service.displayName, service.displayName);
  if (!installed) {
    LogAndDisplay(Timestamp(), service.installFailure, installed.error());
    status.LastActionStatusError.push_back(std::string(service.installFailure) + installed.error().Message());
    return;
  }
  LogAndDisplay(Timestamp(), service.success);
  status.LastActionStatus.emplace_back(service.success);
}

// ---- the re-check of the findings

enum class Test {
  kEndpointID,
  kCommunicationURL,
  kStaticConfigComplete,
  kPluginConfigComplete,
  kScheduleConfigComplete,
  kFileExists,
  kNotCorrupted,  ///< of the file of the existence row just before it
  kServiceInstalled,
  kServiceRunning,
  kProcessRunning,
};

// One finding to test again after the repairs. The subject is empty for the endpoint and URL rows,
// since those are judged from the core configuration that Perform reads once for both.
struct RecheckRow {
  std::uint32_t event;
  Test test;
  std::string_view subject;      ///< the file's suffix, the service's or the process's name
  std::string_view resolvedLog;  ///< logged when the finding is gone
  std::string_view checkError;   ///< corruption rows: the text of a failed check
};
// In this order; messages and identifiers of the reports come from the event catalogue.
constexpr RecheckRow kRecheck[] = {
    {utils::event::kEndpointIDMissing, Test::kEndpointID, "", "Restore :: Resolved Event 5009", ""},
    {utils::event::kCommunicationURLMissing, Test::kCommunicationURL, "", "Restore :: CommunicationURL exists", ""},
    {utils::event::kStaticConfigIncomplete, Test::kStaticConfigComplete, model::agent::kStaticConfig,
     "Restore :: Resolved Event 5121", ""},
    {utils::event::kPluginConfigIncomplete, Test::kPluginConfigComplete, model::agent::kPluginConfig,
     "Restore :: Resolved Event 5123", ""},
    {utils::event::kScheduleConfigIncomplete, Test::kScheduleConfigComplete, model::agent::kScheduleConfig,
     "Restore :: Resolved Event 5125", ""},
    {utils::event::kCoreExeMissing, Test::kFileExists, model::agent::kCoreExe, "Restore :: Resolved Event 5111", ""},
    {utils::event::kCoreExeCorrupted, Test::kNotCorrupted, model::agent::kCoreExe, "Restore - Resolved Event 5127",
     "Restore - Error while checking agent core corruption: "},
    {utils::event::kManagerExeMissing, Test::kFileExists, model::agent::kManagerExe, "Restore :: Resolved Event 5113",
     ""},
    {utils::event::kManagerExeCorrupted, Test::kNotCorrupted, model::agent::kManagerExe,
     "Restore - Resolved Event 5129", "Restore - Error while checking agent manager corruption: "},
    {utils::event::kInstallationManagerExeMissing, Test::kFileExists, model::agent::kInstallationManagerExe,
     "Restore :: Resolved Event 5115", ""},
    {utils::event::kInstallationManagerExeCorrupted, Test::kNotCorrupted, model::agent::kInstallationManagerExe,
     "Restore - Resolved Event 5131", "Restore - Error while checking installation manager corruption: "},
    {utils::event::kAssetPluginExeMissing, Test::kFileExists, model::agent::kAssetPluginExe,
     "Restore :: Resolved Event 5117", ""},
    {utils::event::kAssetPluginExeCorrupted, Test::kNotCorrupted, model::agent::kAssetPluginExe,
     "Restore - Resolved Event 5133", "Restore - Error while checking asset plugin corruption: "},
    {utils::event::kVersionPluginExeMissing, Test::kFileExists, model::agent::kVersionPluginExe,
     "Restore :: Resolved Event 5119", ""},
    {utils::event::kVersionPluginExeCorrupted, Test::kNotCorrupted, model::agent::kVersionPluginExe,
     "Restore - Resolved Event 5135", "Restore - Error while checking version plugin corruption: "},
    {utils::event::kKorvalisServiceMissing, Test::kServiceInstalled, model::agent::kCoreService,
     "Restore :: Resolved Event 5005", ""},
    {utils::event::kManagerServiceMissing, Test::kServiceInstalled, model::agent::kManagerService,
     "Restore :: Resolved Event 5007", ""},
    {utils::event::kKorvalisServiceNotRunning, Test::kServiceRunning, model::agent::kCoreService,
     "Restore :: Resolved Event 5001", ""},
    {utils::event::kManagerServiceNotRunning, Test::kServiceRunning, model::agent::kManagerService,
     "Restore :: Resolved Event 5003", ""},
    {utils::event::kCoreProcessNotRunning, Test::kProcessRunning, "tarvex-agent-core.exe",
     "Restore :: tarvex-agent-core.exe process is running", ""},
    {utils::event::kManagerProcessNotRunning, Test::kProcessRunning, "tarvex-agent-manager.exe",
     "Restore :: tarvex-agent-manager.exe process is running", ""},
};

// Reads the file on each call, so the record reflects what the repairs left on disk. A failed read
// is not passed on: callers look only at the fields, and a field that is still empty makes the
// finding count as unresolved.
template <class Record>
Record ReadAfresh(std::string_view suffix) {
  Record record;
  (void)json::ReadFile(&record, Installed(suffix));
  return record;
}

// Sends resolved and unresolved findings alike at "info" level. A report that cannot be sent is
// only logged, so the re-check carries on with the next row.
void Report(std::uint32_t eventID, std::string_view message) {
  if (Status reported = utils::ReportEvent("info", message, eventID, ""); !reported) {
    LogAndDisplay(Timestamp(), "Error while reporting event " + std::to_string(eventID) + ": " +
                                   reported.error().Message());
  }
}

}  // namespace

// The caller owns the returned object and sees it only through the RestoreService interface.
std::unique_ptr<model::RestoreService> GetRestoreService(model::WatchdogServiceDependencies& dep) {
  return std::make_unique<RestoreImpl>(dep);
}

// Stops the agent, repairs each component marked broken, starts the agent again, then tests the
// triggered findings anew and saves what is left of them. A repair that fails does not end the
// run: the result is Ok in every case, and the outcomes have to be read from ctx.SelfhealStatus
// and the event state.
Status RestoreImpl::Perform(std::string_view transactionID, const model::ComponentMap& components,
                            model::WatchdogExecutionContext& ctx) {
  auto& status = ctx.SelfhealStatus;
  auto services = Dep.GetServiceOperationsService();

  // Both states are taken before StopAgent, so that the message below tells how the run found the
  // services and not what it did to them itself.
  const bool coreRunning = services->CheckServiceStatus(model::agent::kCoreService).value;
  const bool managerRunning = services->CheckServiceStatus(model::agent::kManagerService).value;
  // Recorded only when both are down; a single stopped service adds nothing here. The run goes on
  // either way.
  if (!coreRunning && !managerRunning) {
    const char* text = "Korvalis & KorvalisManager services are not running.";
    LogAndDisplay(Timestamp(), text);
    status.LastActionStatusError.emplace_back(text);
  }

  // Windows does not let a running executable be overwritten, so the stop has to come before the
  // repairs. The loop below has no early return, which is what leads every run on to the matching
  // StartAgent.
  StopAgent(Dep);

  // Components are handled in the map's order, not in that of kDispatch; the table's order only
  // decides which row a key takes.
  for (const auto& [key, broken] : components) {
    if (!broken) continue;
    const DispatchRow* row = nullptr;
    // A key such as "assetconfig" holds both "config" and "asset". The "config" row stands first,
    // so the key is restored without any process being stopped. Moving rows can therefore change
    // what a key does.
    for (const auto& candidate : kDispatch) {
      if (key.find(candidate.test) != std::string::npos) {
        row = &candidate;
        break;
      }
    }
    // A key that no row matches is passed over without a log line or a status entry.
    if (row == nullptr) continue;
    switch (row->work) {
      case Work::kRestore:
        // Done in addition to StopAgent, right before the files are replaced, because a process
        // still running from them would keep them locked.
        if (!row->process.empty()) utils::KillProcessByName(row->process);
        (void)PerformRestore(transactionID, key, ctx);  // it records its own outcome
        break;
      case Work::kManagerService:
        InstallAgentService(kManagerService, CommandLineOf(row->work), ctx);
        break;
      case Work::kCoreService:
        InstallAgentService(kCoreService, CommandLineOf(row->work), ctx);
        break;
    }
  }

  // Placed after the last repair and before StartAgent, so it is finished by the time the agent is
  // started again.
  DBFileVersionStatusCleanUp();
  // Has to precede the re-check: the service and process rows test for something running, and
  // would come out unresolved while the agent is still stopped.
  StartAgent(Dep);

  const auto core = ReadAfresh<model::CoreConfig>(model::agent::kCoreConfig);
  bool fileFound = false;  // the existence row just handled found its file
  for (const auto& row : kRecheck) {
    if (row.test == Test::kFileExists) fileFound = false;
    // Only findings raised in this context are tested again; the others are neither reported nor
    // cleared.
    if (!ctx.IsEventTriggered(row.event)) continue;
    if (row.test == Test::kNotCorrupted && !fileFound) continue;  // its file was never there to check

    bool resolved = false;
    switch (row.test) {
      case Test::kEndpointID:
        resolved = !core.EndpointID.empty();
        break;
      case Test::kCommunicationURL:
        // Any one of the three addresses is enough.
        resolved = !core.AgentServiceURL.empty() || !core.HeartbeatServiceURL.empty() ||
                   !core.HeartbeatServiceSecureURL.empty();
        break;
      case Test::kStaticConfigComplete:
        // This single field stands for the whole file: the configuration counts as complete once
        // it is filled.
        resolved = !ReadAfresh<model::CoreStaticConfig>(row.subject).RegisterBrokerPath.empty();
        break;
      case Test::kPluginConfigComplete:
        {
        const auto plugins = ReadAfresh<model::AgentPluginConfig>(row.subject).PluginsLocation;
        // A missing list is unresolved, and so is a short one: three entries fail, four pass.
        resolved = plugins && plugins->size() >= 4;
        }
        break;
      case Test::kScheduleConfigComplete:
        {
        const auto schedules = ReadAfresh<model::ScheduleConfig>(row.subject).Schedules;
        // Both a missing and an empty list leave the finding unresolved.
        resolved = schedules && !schedules->empty();
        }
        break;
      case Test::kFileExists:
        resolved = fileFound = utils::PathExists(Installed(row.subject));
        break;
      case Test::kNotCorrupted: {
        const auto corrupted = utils::IsExecutableCorrupted(Installed(row.subject));
        if (corrupted.error) {
          LogAndDisplay(Timestamp(), row.checkError, *corrupted.error);
          status.LastActionStatusError.push_back(std::string(row.checkError) + corrupted.error->Message());
        }
        // A check that failed proves nothing, so it counts as unresolved even when its value says
        // "not corrupted": with value false and an error set, the result is false.
        resolved = !corrupted.value && !corrupted.error;
        // Corruption rows also put the problem into the status. After a failed check, both lists
        // receive an entry.
        if (!resolved) status.LastActionStatus.emplace_back(utils::FindEvent(row.event)->problemMessage);
        break;
      }
      case Test::kServiceInstalled: {
        const auto found = utils::FindServiceInServicesList(row.subject);
        // A query that fails counts as not installed, so the finding stays open.
        resolved = found && *found;
        break;
      }
      case Test::kServiceRunning:
        resolved = services->CheckServiceStatus(row.subject).value;
        break;
      case Test::kProcessRunning: {
        const auto running = Dep.GetProcessControlManagerService()->CheckRunningProcess(row.subject);
        // As with the service list, a failed query is taken as not running.
        resolved = running && *running;
        break;
      }
    }

    // The lookup's result is dereferenced at once, so every event in kRecheck must have an entry
    // in the catalogue.
    const std::string_view unresolvedMessage = utils::FindEvent(row.event)->problemMessage;
    if (resolved) {
      LogAndDisplay(Timestamp(), row.resolvedLog);
      Report(utils::ResolvedID(row.event), utils::ResolvedMessage(row.event));
      // Clears the finding under its original identifier, not the resolved one just reported.
      // Unresolved findings are not cleared and remain triggered in ctx.
      ctx.ClearEventState(row.event);
    } else {
      LogAndDisplay(Timestamp(), "Restore :: Unable to Resolve Event " + std::to_string(row.event) + " : " +
                                     std::string(unresolvedMessage));
      Report(row.event, unresolvedMessage);
    }
  }

  // Comes after the loop so that the saved state already reflects the cleared findings. A failed
  // save is only a warning and does not change the result.
  if (Status saved = ctx.SaveEventStateToDisk(Installed(kRestoreFile)); !saved) {
    LogAndDisplay(Timestamp(), "Warning: Could not save event state:", saved.error());
  }
  return Ok();
}

}  // namespace wd::services::restore
