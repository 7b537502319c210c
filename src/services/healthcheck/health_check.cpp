#include "services/healthcheck/health_check.h"

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>

#include "model/agent.h"
#include "model/agent_config.h"
#include "platform/platform.h"
#include "services/restore/pin_record.h"
#include "services/restore/update_state.h"
#include "utils/discovery.h"
#include "utils/eventlog.h"
#include "utils/processes.h"
#include "utils/run.h"
#include "utils/services.h"
#include "utils/strconv.h"
#include "utils/versioninfo.h"

namespace wd::services::healthcheck {
namespace {

using utils::LogAndDisplay;
using utils::Timestamp;

constexpr std::string_view kPrefix = "Health Check - ";

// Texts joined into one.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

std::string ProblemText(std::uint32_t problemID) {
  const auto* event = utils::FindEvent(problemID);
  return event != nullptr ? std::string(event->problemMessage) : std::string();
}
std::string OkText(std::uint32_t problemID) {
  const auto* event = utils::FindEvent(problemID);
  return event != nullptr ? std::string(event->okMessage) : std::string();
}

/// The outcome of the checks of one run: what they record and what the decision needs.
class Checks {
 public:
  explicit Checks(model::WatchdogExecutionContext& ctx) : ctx_(ctx) {}

  struct Text {
    std::string message{};                ///< the check's message (log, status entry, event)
    std::string logSuffix{};              ///< appended to the log text only
    std::optional<std::string> detail{};  ///< the further value of the log line
    std::string statusEntry{};            ///< replaces the message in the status list when set
    std::string eventMessage{};           ///< replaces the message in the recorded event when set
  };

  void Fail(std::uint32_t problemID, std::string_view key, const Text& t) {
    Log(Join({kPrefix, t.message, t.logSuffix}), t.detail);
    ctx_.SelfhealStatus.LastActionStatus.push_back(t.statusEntry.empty() ? t.message : t.statusEntry);
    if (!key.empty()) components[std::string(key)] = true;
    (void)utils::WriteEventIntoContext(&ctx_, "info", t.eventMessage.empty() ? t.message : t.eventMessage, problemID, "");
  }

  void Pass(std::uint32_t problemID, const Text& t) {
    Log(Join({kPrefix, t.message, t.logSuffix}), t.detail);
    if (ctx_.IsEventTriggered(problemID)) {
      const std::uint32_t ok = utils::OkID(problemID);
      if (auto reported = utils::ReportEvent("info", t.message, ok, ""); !reported) {
        LogAndDisplay(Timestamp(), Join({"Error while reporting event ", std::to_string(ok), ": "}), reported.error());
      }
    }
    ctx_.ClearEventState(problemID);
  }

  /// The common shape: a failure or a success with the catalogue's texts.
  bool Decide(bool passed, std::uint32_t problemID, std::string_view key) {
    if (passed) {
      Pass(problemID, {OkText(problemID)});
    } else {
      Fail(problemID, key, {ProblemText(problemID)});
    }
    return passed;
  }

  model::ComponentMap components;

 private:
  static void Log(const std::string& text, const std::optional<std::string>& detail) {
    if (detail) {
      LogAndDisplay(Timestamp(), text, *detail);
    } else {
      LogAndDisplay(Timestamp(), text);
    }
  }
  model::WatchdogExecutionContext& ctx_;
};

struct Executable {
  const char* relativePath;
  std::uint32_t missingProblem;
  std::uint32_t corruptProblem;
  const char* key;
  const char* corruptionErrorText;
};

constexpr Executable kCore{model::agent::kCoreExe, utils::event::kCoreExeMissing, utils::event::kCoreExeCorrupted,
                           "agentcore", "Health Check - Error while checking agent core corruption: "};
constexpr Executable kManager{model::agent::kManagerExe, utils::event::kManagerExeMissing,
                              utils::event::kManagerExeCorrupted, "agentmanager",
                              "Health Check - Error while checking agent manager corruption: "};
constexpr Executable kInstallationManager{model::agent::kInstallationManagerExe,
                                          utils::event::kInstallationManagerExeMissing,
                                          utils::event::kInstallationManagerExeCorrupted, "installationmanager",
                                          "Health Check - Error while checking installation manager corruption: "};
constexpr Executable kAsset{model::agent::kAssetPluginExe, utils::event::kAssetPluginExeMissing,
                            utils::event::kAssetPluginExeCorrupted, "plugin\\asset",
                            "Health Check - Error while checking asset plugin corruption: "};
constexpr Executable kVersion{model::agent::kVersionPluginExe, utils::event::kVersionPluginExeMissing,
                              utils::event::kVersionPluginExeCorrupted, "plugin\\version",
                              "Health Check - Error while checking version plugin corruption: "};

}  // namespace

HealthCheckImpl::HealthCheckImpl(model::WatchdogServiceDependencies& dep) : Logger(logger::Get()), Dep(dep) {}

std::unique_ptr<model::HealthCheckService> GetHealthCheckService(model::WatchdogServiceDependencies& dep) {
  return std::make_unique<HealthCheckImpl>(dep);
}

namespace {

/// One health check's findings, phase by phase; each phase logs and records its checks in order.
class HealthRun {
 public:
  HealthRun(model::WatchdogServiceDependencies& dep, model::WatchdogExecutionContext& ctx)
      : dep_(dep), status_(ctx.SelfhealStatus), dir_(utils::Run().korvalisDirectory), checks_(ctx),
        json_(dep.GetDeserializerJSON()) {}

  /// The identity and the server addresses of the core configuration, and with both the private
  /// endpoint lookup: whether all of it passed.
  bool CheckIdentity();
  /// The static, plugin and schedule configurations: whether all three passed.
  bool CheckConfigurationFiles();
  /// An executable is sound when present and, then, not corrupted.
  bool CheckExecutable(const Executable& exe, const std::string& corruptStatus = "");
  /// Whether each service runs or its process does (a stopped service whose process runs, or the
  /// other way round, still counts as up); nothing when a query failed, which leaves the verdict
  /// open rather than count them as broken. A service that is not installed is not running.
  std::optional<bool> CheckServicesAndProcesses();
  /// The watchdog's own executable is looked at only for its version, which the status record
  /// reports; it takes no part in the verdict.
  void ReportWatchdogVersion();

  model::HealthResult Verdict(const char* verdict) const { return {verdict, checks_.components}; }

 private:
  // A configuration file that is there but cannot be read fails its checks as a missing one does;
  // the run log says why, so that a damaged file is not taken for one with missing entries.
  template <class Record>
  bool ReadConfig(Record* record, const std::string& path) {
    auto read = json_.ReadFile(record, path);
    if (!read && utils::Exists(path)) {
      LogAndDisplay(Timestamp(), Join({"Health Check - Unable to read ", path, ":"}), read.error());
    }
    return static_cast<bool>(read);
  }
  // The lines of a configuration check end in a blank and carry the path, so the log says which
  // file it was; a failed one sends "config" to repair.
  bool ConfigCheck(bool passed, std::uint32_t problemID, const std::string& path, const std::string& failure,
                   const std::string& eventMessage);

  model::WatchdogServiceDependencies& dep_;
  model::SelfhealStatus& status_;
  const std::string& dir_;
  Checks checks_;
  model::DeserializerJSON json_;
};

bool HealthRun::CheckIdentity() {
  auto& run = utils::Run();
  // A read error leaves the record empty, which fails both checks.
  model::CoreConfig core;
  ReadConfig(&core, dir_ + model::agent::kCoreConfig);
  const bool endpointOK = checks_.Decide(!core.EndpointID.empty(), utils::event::kEndpointIDMissing, "config");
  if (endpointOK) run.endpointID = core.EndpointID;
  const bool urlsOK = checks_.Decide(
      !core.AgentServiceURL.empty() && !core.HeartbeatServiceURL.empty() && !core.HeartbeatServiceSecureURL.empty(),
      utils::event::kCommunicationURLMissing, "config");
  if (urlsOK) run.agentServiceURL = core.AgentServiceURL;

  bool privateEndpointDone = false;
  if (endpointOK && urlsOK) {
    run.agentServiceURL = core.AgentServiceURL;
    if (auto communication = dep_.GetCommunicationService()) {
      run.privateEndpointID = communication->GetPrivateEndpointID();
      privateEndpointDone = true;
    } else {
      LogAndDisplay(Timestamp(), "The private endpoint lookup is not available in this build");
    }
  }
  if (!run.privateEndpointID.empty()) {
    run.endpointID = core.EndpointID;
    run.agentServiceURL = core.AgentServiceURL;
  }
  return endpointOK && urlsOK && privateEndpointDone;
}

bool HealthRun::ConfigCheck(bool passed, std::uint32_t problemID, const std::string& path, const std::string& failure,
                            const std::string& eventMessage) {
  if (passed) {
    checks_.Pass(problemID, {OkText(problemID), " ", path});
  } else {
    checks_.Fail(problemID, "config", {failure, " ", path, "", eventMessage});
  }
  return passed;
}

bool HealthRun::CheckConfigurationFiles() {
  const std::string staticPath = dir_ + model::agent::kStaticConfig;
  model::CoreStaticConfig staticConfig;
  const bool staticOK = ConfigCheck(ReadConfig(&staticConfig, staticPath) && !staticConfig.RegisterBrokerPath.empty(),
                                    utils::event::kStaticConfigIncomplete, staticPath,
                                    "Missing entries found, in static core config file",
                                    ProblemText(utils::event::kStaticConfigIncomplete));
  const std::string pluginPath = dir_ + model::agent::kPluginConfig;
  model::AgentPluginConfig pluginConfig;
  const bool pluginRead = ReadConfig(&pluginConfig, pluginPath);
  const bool pluginOK = ConfigCheck(
      pluginRead && pluginConfig.PluginsLocation && pluginConfig.PluginsLocation->size() > 3,
      utils::event::kPluginConfigIncomplete, pluginPath, ProblemText(utils::event::kPluginConfigIncomplete), "");
  const std::string schedulePath = dir_ + model::agent::kScheduleConfig;
  model::ScheduleConfig scheduleConfig;
  const bool scheduleRead = ReadConfig(&scheduleConfig, schedulePath);
  const bool scheduleOK = ConfigCheck(scheduleRead && scheduleConfig.Schedules && !scheduleConfig.Schedules->empty(),
                                      utils::event::kScheduleConfigIncomplete, schedulePath,
                                      ProblemText(utils::event::kScheduleConfigIncomplete), "");
  return staticOK && pluginOK && scheduleOK;
}

bool HealthRun::CheckExecutable(const Executable& exe, const std::string& corruptStatus) {
  const std::string path = dir_ + exe.relativePath;
  if (!checks_.Decide(utils::Exists(path), exe.missingProblem, exe.key)) return false;
  auto [corrupted, error] = utils::IsExecutableCorrupted(path);
  if (error) {
    LogAndDisplay(Timestamp(), exe.corruptionErrorText, *error);
    status_.LastActionStatusError.push_back(Join({exe.corruptionErrorText, error->Message()}));
  }
  if (corrupted) {
    checks_.Fail(exe.corruptProblem, exe.key, {ProblemText(exe.corruptProblem), "", std::nullopt, corruptStatus});
    return false;
  }
  checks_.Pass(exe.corruptProblem, {OkText(exe.corruptProblem)});
  return true;
}

std::optional<bool> HealthRun::CheckServicesAndProcesses() {
  auto undetermined = [](const char* text, const Error& error) {
    LogAndDisplay(Timestamp(), text, error);
    return std::nullopt;
  };
  // One list of the installed services answers both whether each is installed and whether it runs
  // (the first of them meets a failure to list); the list holds each service's status, so no
  // service is opened and queried again for it. A service that is not installed cannot run: its
  // absence is recorded first, and it counts as not running, so that the later checks still run
  // and one repair reinstalls it with the rest.
  constexpr std::string_view kServices[] = {model::agent::kCoreService, model::agent::kManagerService};
  auto listed = utils::FindServicesInServicesList(kServices);
  if (!listed) return undetermined("Health Check - Error while checking if Korvalis service exists: ", listed.error());
  const utils::ListedService core = (*listed)[0];
  const utils::ListedService manager = (*listed)[1];
  checks_.Decide(core.installed, utils::event::kKorvalisServiceMissing, model::agent::kCoreService);
  checks_.Decide(manager.installed, utils::event::kManagerServiceMissing, model::agent::kManagerService);
  const bool coreServiceUp = checks_.Decide(core.running, utils::event::kKorvalisServiceNotRunning, "");
  const bool managerServiceUp = checks_.Decide(manager.running, utils::event::kManagerServiceNotRunning, "");

  // Both processes from one look at the process list, unless the services' own processes, which
  // the list of the services named, are the two asked about.
  constexpr std::string_view kProcesses[] = {"tarvex-agent-core.exe", "tarvex-agent-manager.exe"};
  const std::uint32_t likely[] = {core.processId, manager.processId};
  const auto processes = dep_.GetProcessControlManagerService()->CheckRunningProcessesAmong(kProcesses, likely);
  if (!processes[0]) {
    return undetermined("Health Check - Error while checking tarvex-agent-core.exe process status: ",
                        processes[0].error());
  }
  const bool coreProcessUp = checks_.Decide(*processes[0], utils::event::kCoreProcessNotRunning, "");
  if (!processes[1]) {
    return undetermined("Health Check - Error while checking tarvex-agent-manager.exe process status: ",
                        processes[1].error());
  }
  const bool managerProcessUp = checks_.Decide(*processes[1], utils::event::kManagerProcessNotRunning, "");
  return (coreServiceUp || coreProcessUp) && (managerServiceUp || managerProcessUp);
}

void HealthRun::ReportWatchdogVersion() {
  const std::string watchdog = dir_ + "\\plugin\\watchdog\\tarvex-watchdog-plugin.exe";
  if (!utils::Exists(watchdog)) {
    LogAndDisplay(Timestamp(), "Health Check - tarvex-watchdog-plugin.exe does not exists");
    status_.LastActionStatus.push_back("tarvex-watchdog-plugin.exe does not exists");
    return;
  }
  LogAndDisplay(Timestamp(), "Health Check - tarvex-watchdog-plugin.exe exists");
  if (auto version = utils::GetExecutableProductVersion(watchdog); !version) {
    LogAndDisplay(Timestamp(), "Health Check - unable to fetch tarvex-watchdog-plugin.exe version: ", version.error());
    status_.LastActionStatus.push_back(
        Join({"unable to fetch tarvex-watchdog-plugin.exe version :: ", version.error().Message()}));
  } else {
    status_.WatchdogVersion = *version;
    LogAndDisplay(Timestamp(), "Health Check - tarvex-watchdog-plugin.exe version is ", *version);
  }
}

}  // namespace

model::HealthResult HealthCheckImpl::CheckKorvalisHealth(model::WatchdogExecutionContext& ctx) {
  auto& status = ctx.SelfhealStatus;
  const std::string& dir = utils::Run().korvalisDirectory;
  const std::string restoreFile = dir + "\\plugin\\watchdog\\watchdog_agent_restore_cfg.json";

  // Start: the problems of earlier runs, then the restore count.
  if (auto loaded = ctx.LoadEventStateFromDisk(restoreFile); !loaded) {
    LogAndDisplay(Timestamp(), "Note: Could not load previous event state:", loaded.error());
  }
  ctx.InitEventTracking();
  HealthRun health(Dep, ctx);
  if (dir.empty()) {
    LogAndDisplay(Timestamp(), "Unable to locate Korvalis agent, hence cannot proceed.");
    return {"undetermined", {}};
  }
  std::string restoreCount;
  bool restoreCountKnown = false;
  if (auto restore = Dep.GetConfigService()->GetRestoreConfig(); !restore) {
    LogAndDisplay(Timestamp(), "CheckKorvalisHealth :: Error Reading Restore Configuration :: ", restore.error());
    status.LastActionStatusError.push_back("CheckKorvalisHealth :: Error Reading Restore Configuration");
  } else {
    restoreCount = restore->Value;
    restoreCountKnown = true;
  }

  // The findings, in the order the run log gives them.
  const bool identityOK = health.CheckIdentity();
  const bool configurationOK = health.CheckConfigurationFiles();
  const bool coreSound = health.CheckExecutable(kCore);
  const bool managerSound = health.CheckExecutable(kManager);
  const std::optional<bool> agentUp = health.CheckServicesAndProcesses();
  if (!agentUp) return health.Verdict("undetermined");
  const bool installationManagerSound = health.CheckExecutable(kInstallationManager);
  const bool assetSound = health.CheckExecutable(kAsset, "Health Check - tarvex-asset-plugin.exe is corrupted");
  const bool versionSound = health.CheckExecutable(kVersion);
  health.ReportWatchdogVersion();

  // The verdict: healthy takes a backup; otherwise a repair, unless an installation is under way.
  const bool healthy = identityOK && configurationOK && coreSound && managerSound && *agentUp &&
                       installationManagerSound && assetSound && versionSound;
  if (healthy) {
    LogAndDisplay(Timestamp(), Join({"Backup Operation Started For Transaction ID :: ", ctx.TransactionID}));
    status.LastActionStatus.push_back("Backup Operation Started");
    status.RestoreCount = "0";
    if (auto backup = Dep.GetBackupService()) {
      (void)backup->Perform(ctx.TransactionID, ctx);
    } else {
      LogAndDisplay(Timestamp(), "The backup is not available in this build");
    }
    // What a healthy installation is signed by: a later repair keeps it, whatever the copies on
    // disk have become by then.
    auto config = Dep.GetConfigService();
    restore::LearnSigners(config ? config->GetWatchdogPluginConfig().value.BackupLocation : std::vector<std::string>{});
    return health.Verdict("healthy");
  }

  auto installer = Dep.GetProcessControlManagerService()->CheckRunningProcess("tarvex-installation-manager.exe");
  if (!installer) {
    LogAndDisplay(Timestamp(), "Health Check - Error Received While CheckRunningProcess() ", installer.error());
    status.LastActionStatusError.push_back("Health Check - Error Received While CheckRunningProcess() ");
    status.LastActionStatusError.push_back(installer.error().Message());
    return health.Verdict("undetermined");
  }
  if (*installer) {
    LogAndDisplay(Timestamp(), "Health Check - Installation manager is running");
    status.LastActionStatus.push_back("Installation manager is running");
    return health.Verdict("undetermined");
  }

  if (restoreCountKnown) {
    LogAndDisplay(Timestamp(), "Current Restore Count is :: ", restoreCount);
    std::int64_t count = 0;
    if (auto parsed = utils::Atoi(restoreCount); !parsed) {
      LogAndDisplay(Timestamp(), "Error converting restore count to integer: ", parsed.error());
      status.LastActionStatusError.push_back("Invalid restore count format");
    } else {
      count = *parsed;
    }
    status.RestoreCount = std::to_string(count + 1);
    LogAndDisplay(Timestamp(), "Updated Restore Count is :: ", count + 1);
  } else {
    // The stored count could not be read just now: it is kept as it is, not restarted at 1.
    LogAndDisplay(Timestamp(), "Restore count is kept as stored: the restore file could not be read");
  }
  if (auto saved = ctx.SaveEventStateToDisk(restoreFile); !saved) {
    LogAndDisplay(Timestamp(), "Warning: Could not save event state:", saved.error());
  }
  return health.Verdict("repair");
}

void HealthCheckImpl::BasicRunEvenHealthy() {
  using namespace std::chrono_literals;
  auto& clock = *platform::Current().clock;
  const std::string& dir = utils::Run().korvalisDirectory;
  const std::string pluginPath = dir + model::agent::kPluginConfig;
  model::AgentPluginConfig plugin;
  const bool read = static_cast<bool>(Dep.GetDeserializerJSON().ReadFile(&plugin, pluginPath));
  const bool proper = read && plugin.PluginHealthCheckIntervalInSeconds == 20 && plugin.PluginsLocation &&
                      plugin.PluginsLocation->size() > 3;
  if (!proper) {
    LogAndDisplay(Timestamp(), "Unabe to read agent pluin config file ", pluginPath);
    (void)Dep.GetSerializerJSON().WriteFile(pluginPath, model::NewAgentPluginConfig());
  }

  auto services = Dep.GetServiceOperationsService();
  LogAndDisplay(Timestamp(), "Stopping services ", model::agent::kServices);
  (void)services->StopServices(model::agent::kServices);
  clock.Sleep(5s);
  (void)services->StopServices(model::agent::kServices);
  clock.Sleep(5s);
  utils::StopServiceByCMD(model::agent::kManagerService);
  clock.Sleep(5s);
  utils::StopServiceByCMD(model::agent::kCoreService);
  clock.Sleep(5s);
  utils::KillProcessByName("tarvex-agent-core.exe");
  utils::KillProcessByName("tarvex-agent-manager.exe");
  restore::RemoveUpdateStateFile("Removing DB file ", restore::PackageStatusDatabase(), 5s);
  restore::RemoveUpdateStateFile("Removing Version status file ", restore::VersionStatusFile(), 5s);
  clock.Sleep(5s);
  LogAndDisplay(Timestamp(), "Starting services ", model::agent::kServices);
  (void)services->StartServices(model::agent::kServices);
  clock.Sleep(5s);
  (void)services->StartServices(model::agent::kServices);
  clock.Sleep(5s);
  utils::StartServiceByCMD(model::agent::kManagerService);
  clock.Sleep(5s);
  utils::StartServiceByCMD(model::agent::kCoreService);
}

}  // namespace wd::services::healthcheck
