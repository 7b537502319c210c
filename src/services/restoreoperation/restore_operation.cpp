/*
 * Repairs an agent installation in one pass: it settles the endpoint identity, rewrites
 * configuration files that are missing or incomplete, stops the agent, clears its update state,
 * runs the replacements and starts the agent again. The helpers supply default contents and the
 * list of regions to ask. The identity and service URL are shared with other code through
 * utils::Run. The configuration work comes first because a core file that cannot be written ends
 * the pass while the agent is still untouched; later failures are logged and passed over.
 */
#include "services/restoreoperation/restore_operation.h"

#include <map>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/text.h"
#include "common/fmt/fmt.h"
#include "common/json/record.h"
#include "model/agent_config.h"
#include "services/restore/agent_control.h"
#include "services/restore/update_state.h"
#include "utils/processes.h"
#include "utils/run.h"

namespace wd::services::restoreoperation {
namespace {

using utils::LogAndDisplay;
using utils::Timestamp;

// The plain and the secure heartbeat fields get the same https URL; only the agent service has a
// host of its own.
model::RegionURLS Region(std::string_view heartbeatHost, std::string_view agentHost) {
  const std::string heartbeat = "https://" + std::string(heartbeatHost) + "/agent/v1";
  return {heartbeat, heartbeat, "https://" + std::string(agentHost) + "/agent/v1"};
}

// Placeholders only: the real hosts are deployment settings ("RegionURLs").
const std::vector<model::RegionURLS> kDefaultRegions{
    Region("heartbeat.region1.example.invalid", "agent.region1.example.invalid"),
    Region("heartbeat.region2.example.invalid", "agent.region2.example.invalid"),
    Region("heartbeat.region3.example.invalid", "agent.region3.example.invalid"),
};

bool IsHttpsURL(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() > kScheme.size() && HasPrefixFoldASCII(url, kScheme);
}

// Leaves the endpoint ID and the service URLs unset, since they are not known here; Restore fills
// them in once a region has answered. The optional file location section has to be created with
// emplace before its fields can be set.
model::CoreConfig DefaultCoreConfig() {
  model::CoreConfig core;
  core.HeartbeatBrokerPath = "/heartbeat";
  model::OtherFileLocation& other = core.OtherFileLocation_.emplace();
  other.ScheduleConfig = "../config/tarvex_agent_schedule_cfg.json";
  other.EventScheduleConfig = "../config/tarvex_agent_event_schedule_cfg.json";
  other.ThirdPartyConfig = "../config/tarvex_third_party_cfg.json";
  other.GlobalManifest = "../config/agent_packages.json";
  other.AgentPluginConfig = "./tarvex_agent_plugin_cfg.json";
  other.AgentCoreStaticConfig = "./tarvex_agent_core_static_cfg.json";
  other.InstallationManager = "../installationmanager/tarvex-installation-manager.exe";
  other.OfflineMessageDBName = "../db/agent_db.db";
  other.TempFolder = "../tmp";
  return core;
}

// The lambda holds what both schedules share; they differ only in name, task, path and ExecuteNow,
// which is a string and not a boolean.
model::ScheduleConfig DefaultScheduleConfig() {
  auto schedule = [](std::string name, std::string task, std::string path, std::string executeNow) {
    model::Schedule s;
    s.Name = std::move(name);
    s.Type = "schedule";
    s.TimestampUTC = "2017-01-11T12:24:53.489110938Z";
    s.Version = "2.0";
    s.Task = std::move(task);
    s.Path = std::move(path);
    s.ExecuteNow = std::move(executeNow);
    s.Schedule_ = "@every 24h";
    s.ExecuteOnStartup = true;
    return s;
  };
  model::ScheduleConfig config;
  config.Schedules = std::vector<model::Schedule>{
      schedule("Version Schedule", "/schedule/version", "/version/version", "false"),
      schedule("Asset Schedule", "/schedule/asset", "/asset/asset", "true"),
  };
  return config;
}

/// The five replacements with the texts logged for each outcome.
struct ReplaceStep {
  // A pointer to a member function, so that one loop can run each operation on the service object
  // and treat the outcomes alike.
  Status (model::ReplaceOperationsService::*operation)();
  const char* failure;
  const char* success;
};
// The order of the table is the order in which Restore runs the replacements.
constexpr ReplaceStep kReplaceSteps[] = {
    {&model::ReplaceOperationsService::ReplaceAgentCore, "Unabe to replace agent core ", "Agent core replaced"},
    {&model::ReplaceOperationsService::ReplaceAgentManager, "Unabe to replace agent manager ", "Agent manager replaced"},
    {&model::ReplaceOperationsService::ReplaceInstallationManager, "Unabe to replace installation manager ",
     "Installation manager replaced"},
    {&model::ReplaceOperationsService::ReplaceAsset, "Unabe to replace asset plugin ", "Asset plugin replaced"},
    {&model::ReplaceOperationsService::ReplaceVersion, "Unabe to replace version plugin ", "Version plugin replaced"},
};

// These must be the executables' file names, because Restore ends the processes by name.
constexpr const char* kAgentProcesses[] = {"tarvex-agent-core.exe", "tarvex-agent-manager.exe",
                                           "tarvex-installation-manager.exe", "tarvex-asset-plugin.exe",
                                           "tarvex-version-plugin.exe"};

}  // namespace

const std::vector<model::RegionURLS>& DefaultRegionURLs() { return kDefaultRegions; }

std::vector<model::RegionURLS> RegionURLList(const model::WatchdogPluginConfig& config) {
  std::vector<model::RegionURLS> usable;
  for (std::size_t i = 0; i < config.RegionURLs.size(); ++i) {
    const auto& r = config.RegionURLs[i];
    if (IsHttpsURL(r.HeartbeatServiceURL) && IsHttpsURL(r.HeartbeatServiceSecureURL) && IsHttpsURL(r.AgentServiceURL)) {
      usable.push_back(r);
      continue;
    }
    LogAndDisplay(Timestamp(),
                  fmt::Sprintf("Ignoring entry %d of RegionURLs in %s: HeartbeatServiceURL, HeartbeatServiceSecureURL "
                               "and AgentServiceURL must each be an https:// URL",
                               i + 1, model::kWatchdogConfigFileName));
  }
  if (usable.empty()) return kDefaultRegions;
  return usable;
}

RestoreOperationImpl::RestoreOperationImpl(model::WatchdogServiceDependencies& dep) : Logger(logger::Get()), Dep(dep) {}

std::unique_ptr<model::RestoreOperationService> GetRestoreOperationService(model::WatchdogServiceDependencies& dep) {
  return std::make_unique<RestoreOperationImpl>(dep);
}

// Needs the Korvalis directory in utils::Run and does nothing without it. It returns nothing, so
// the log is where the outcome of each step can be seen.
void RestoreOperationImpl::Restore() {
  auto& run = utils::Run();
  const std::string& dir = run.korvalisDirectory;
  if (dir.empty()) {
    LogAndDisplay(Timestamp(), "Unable to locate Korvalis agent, hence cannot proceed.");
    return;
  }
  const std::string configFolder = dir + "\\config";
  const std::string corePath = configFolder + "\\tarvex_agent_core_cfg.json";
  const std::string staticPath = configFolder + "\\tarvex_agent_core_static_cfg.json";
  const std::string pluginPath = configFolder + "\\tarvex_agent_plugin_cfg.json";
  const std::string schedulePath = configFolder + "\\tarvex_agent_schedule_cfg.json";
  const std::string thirdPartyPath = configFolder + "\\tarvex_third_party_cfg.json";
  auto reader = Dep.GetDeserializerJSON();
  auto writer = Dep.GetSerializerJSON();

  (void)files::CreateDirectories(configFolder, std::filesystem::perms(0755));
  model::CoreConfig core;
  // The default replaces an unreadable core file in memory only; it reaches the disk when the
  // identity below changes something.
  if (!reader.ReadFile(&core, corePath)) core = DefaultCoreConfig();

  // The endpoint identity: the private identifier, asked region by region when not yet known.
  const bool knownBefore = !run.privateEndpointID.empty();
  // Stays empty when the identifier was already known, which is how the update below tells the two
  // cases apart. After the loop it holds the last region asked, even if that one gave no
  // identifier.
  std::optional<model::RegionURLS> chosen;
  if (!knownBefore) {
    const auto regions = RegionURLList(Dep.GetConfigService()->GetWatchdogPluginConfig().value);
    for (const auto& region : regions) {
      chosen = region;
      // Each round publishes the region's URL in the run before asking for the identifier. The
      // loop stops at the first region that yields one, so later regions are not contacted.
      run.agentServiceURL = region.AgentServiceURL;
      run.privateEndpointID = Dep.GetCommunicationService()->GetPrivateEndpointID();
      if (!run.privateEndpointID.empty()) break;
    }
  }
  const std::string& id = run.privateEndpointID;
  bool changed = false;
  // The identifier must be tested as well, since a region is chosen even when none answered. A
  // matching ID with a different agent URL also counts as a change, so an endpoint found in
  // another region gets all three URLs replaced together.
  if (chosen && !id.empty() && (id != core.EndpointID || chosen->AgentServiceURL != core.AgentServiceURL)) {
    core.EndpointID = id;
    core.HeartbeatServiceURL = chosen->HeartbeatServiceURL;
    core.HeartbeatServiceSecureURL = chosen->HeartbeatServiceSecureURL;
    core.AgentServiceURL = chosen->AgentServiceURL;
    changed = true;
  } else if (knownBefore && id != core.EndpointID) {
    // No region was asked in this case, so only the ID is corrected and the URLs in the file are
    // kept.
    core.EndpointID = id;
    changed = true;
  }
  if (changed) {
    if (!writer.WriteFile(corePath, core)) {
      LogAndDisplay(Timestamp(), "Unabe to write core config file ", corePath);
      return;
    }
    LogAndDisplay(Timestamp(), "Endpoint ID updated in core config file ", core.EndpointID);
  }
  // Published from the configuration and not from the loop, so when no region answered, the run
  // goes back from the last URL tried to the one in the core file.
  run.endpointID = core.EndpointID;
  run.agentServiceURL = core.AgentServiceURL;

  // The other configuration files: a missing or incomplete one gets its default content.
  model::CoreStaticConfig staticConfig;
  // A file that parses can still be incomplete, so one required field is tested as well. The file
  // is then replaced as a whole, not merged.
  if (!reader.ReadFile(&staticConfig, staticPath) || staticConfig.RegisterBrokerPath.empty()) {
    LogAndDisplay(Timestamp(), "Fixing static core config file ", staticPath);
    (void)writer.WriteFile(staticPath, model::NewCoreStaticConfig());
  }
  model::AgentPluginConfig plugin;
  // Four plugin locations are the minimum: a file with three is rewritten, one with four or more
  // is kept as it is.
  if (!reader.ReadFile(&plugin, pluginPath) || !plugin.PluginsLocation || plugin.PluginsLocation->size() < 4) {
    LogAndDisplay(Timestamp(), "Fixing agent pluin config file ", pluginPath);
    (void)writer.WriteFile(pluginPath, model::NewAgentPluginConfig());
  }
  model::ScheduleConfig schedule;
  if (!reader.ReadFile(&schedule, schedulePath) || !schedule.Schedules || schedule.Schedules->empty()) {
    LogAndDisplay(Timestamp(), "Fixing agent schedule config file ", schedulePath);
    (void)writer.WriteFile(schedulePath, DefaultScheduleConfig());
  }
  model::ThirdPartyConfig thirdParty;
  // Only readability is tested here, because an empty object is a valid content for this file.
  if (!reader.ReadFile(&thirdParty, thirdPartyPath)) {
    LogAndDisplay(Timestamp(), "Fixing agent third party config file ", thirdPartyPath);
    // An empty object: the gateway list is absent, not null.
    (void)writer.WriteFile(thirdPartyPath, std::map<std::string, json::Any>{});
  }

  // The order matters: the agent is stopped first, then processes still running are killed by
  // name, and only then are the status files removed and the programs replaced, as a running agent
  // could hold these files open.
  restore::StopAgent(Dep);
  for (const char* process : kAgentProcesses) utils::KillProcessByName(process);

  restore::DBFileVersionStatusCleanUp();

  auto replace = Dep.GetReplaceOperationsService();
  for (const auto& step : kReplaceSteps) {
    // A failed replacement is logged and the loop goes on, so one component that cannot be
    // repaired does not keep the others from being replaced.
    if (auto replaced = ((*replace).*step.operation)(); !replaced) {
      LogAndDisplay(Timestamp(), step.failure, replaced.error());
    } else {
      LogAndDisplay(Timestamp(), step.success);
    }
  }

  // Runs whatever the replacements returned, so the agent is not left stopped after a partial
  // repair.
  restore::StartAgent(Dep);
}

}  // namespace wd::services::restoreoperation
