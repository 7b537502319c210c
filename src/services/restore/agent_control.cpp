/*
 * Stops and starts the agent's two services by several routes in a row, taking the manager before
 * the core where they are handled one by one. Both functions block their caller through the
 * platform clock: StopAgent asks for 10 seconds in five pauses, StartAgent for 6 in three.
 */
#include "services/restore/agent_control.h"

#include <chrono>

#include "model/agent.h"
#include "platform/platform.h"
#include "services/restore/update_state.h"
#include "utils/services.h"

namespace wd::services::restore {

using namespace std::chrono_literals;

void StopAgent(model::WatchdogServiceDependencies& dep) {
  auto& clock = *platform::Current().clock;
  (void)dep.GetServiceOperationsService()->StopServices(model::agent::kServices);
  clock.Sleep(2s);
  utils::StopKorvalisManagerService();
  clock.Sleep(2s);
  utils::StopKorvalisService();
  clock.Sleep(2s);
  utils::StopServiceByCMD(model::agent::kManagerService);
  clock.Sleep(2s);
  utils::StopServiceByCMD(model::agent::kCoreService);
  clock.Sleep(2s);
}

void StartAgent(model::WatchdogServiceDependencies& dep) {
  auto& clock = *platform::Current().clock;
  (void)dep.GetServiceOperationsService()->StartServices(model::agent::kServices);
  clock.Sleep(2s);
  (void)dep.GetServiceOperationsService()->StartServices(model::agent::kServices);
  clock.Sleep(2s);
  utils::StartServiceByCMD(model::agent::kManagerService);
  clock.Sleep(2s);
  // No pause follows this last step, so a caller that queries the core right away may find it
  // still starting.
  utils::StartServiceByCMD(model::agent::kCoreService);
}

}  // namespace wd::services::restore
