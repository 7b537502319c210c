#include "services/restore/agent_control.h"

#include <chrono>

#include "platform/platform.h"
#include "services/restore/update_state.h"
#include "utils/services.h"

namespace wd::services::restore {

using namespace std::chrono_literals;

void StopAgent(model::WatchdogServiceDependencies& dep) {
  auto& clock = *platform::Current().clock;
  (void)dep.GetServiceOperationsService()->StopServices(kAgentServices);
  clock.Sleep(2s);
  utils::StopKorvalisManagerService();
  clock.Sleep(2s);
  utils::StopKorvalisService();
  clock.Sleep(2s);
  utils::StopServiceByCMD("KorvalisManager");
  clock.Sleep(2s);
  utils::StopServiceByCMD("Korvalis");
  clock.Sleep(2s);
}

void StartAgent(model::WatchdogServiceDependencies& dep) {
  auto& clock = *platform::Current().clock;
  (void)dep.GetServiceOperationsService()->StartServices(kAgentServices);
  clock.Sleep(2s);
  (void)dep.GetServiceOperationsService()->StartServices(kAgentServices);
  clock.Sleep(2s);
  utils::StartServiceByCMD("KorvalisManager");
  clock.Sleep(2s);
  utils::StartServiceByCMD("Korvalis");
}

}  // namespace wd::services::restore
