/*
 * Resets the agent's update state in one pass: stops the agent, ends two processes by name, copies
 * the endpoint's identity from the core config into the shared run state, deletes two state files
 * and starts the agent again. The deletions sit between stop and start so that the agent comes up
 * without the old state.
 */
#include "services/autoupdatecleanup/auto_update_cleanup.h"

#include <chrono>

#include "model/agent.h"
#include "model/agent_config.h"
#include "platform/platform.h"
#include "services/restore/agent_control.h"
#include "services/restore/update_state.h"
#include "utils/processes.h"
#include "utils/run.h"
#include "utils/services.h"

namespace wd::services::autoupdatecleanup {

using namespace std::chrono_literals;

// Dep is a reference, so the dependencies must outlive this object.
AutoUpdateCleanUpImpl::AutoUpdateCleanUpImpl(model::WatchdogServiceDependencies& dep) : Logger(logger::Get()), Dep(dep) {}

std::unique_ptr<model::AutoUpdateCleanUpService> GetAutoUpdateCleanUpService(model::WatchdogServiceDependencies& dep) {
  return std::make_unique<AutoUpdateCleanUpImpl>(dep);
}

void AutoUpdateCleanUpImpl::Autoupdatecleanup(model::WatchdogExecutionContext& ctx) {
  auto& run = utils::Run();
  auto& clock = *platform::Current().clock;
  // Leaving here, before the stop, keeps the agent as it was.
  if (run.korvalisDirectory.empty()) {
    const char* text = "Unable to locate Korvalis agent, hence cannot proceed.";
    utils::LogAndDisplay(utils::Timestamp(), text);
    ctx.SelfhealStatus.LastActionStatusError.push_back(text);
    return;
  }
  restore::StopAgent(Dep);
  utils::KillProcessByName("tarvex-agent-core.exe");
  utils::KillProcessByName("tarvex-agent-manager.exe");

  model::CoreConfig core;
  (void)Dep.GetDeserializerJSON().ReadFile(&core, run.korvalisDirectory + model::agent::kCoreConfig);
  // The read's result is dropped; an empty EndpointID leaves both values in run unchanged.
  if (!core.EndpointID.empty()) {
    run.endpointID = core.EndpointID;
    run.agentServiceURL = core.AgentServiceURL;
  }

  restore::RemoveUpdateStateFile("Removing DB file ", restore::PackageStatusDatabase(), 2s);
  restore::RemoveUpdateStateFile("Removing Version status file ", restore::VersionStatusFile(), 2s);
  clock.Sleep(2s);

  restore::StartAgent(Dep);
  ctx.SelfhealStatus.LastActionStatus.push_back("Services restart completed after autoupdatecleanup.");
}

}  // namespace wd::services::autoupdatecleanup
