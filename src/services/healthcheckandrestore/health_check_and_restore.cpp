/*
 * Passes the health-check-and-restore request on to the data-access flow, which it fetches from
 * the factory anew on each call and whose status it returns unchanged.
 */
#include "services/healthcheckandrestore/health_check_and_restore.h"

namespace wd::services::healthcheckandrestore {

std::unique_ptr<model::WatchdogHealthCheckAndRestoreService> GetWatchdogHealthCheckAndRestoreService(
    model::WatchdogServiceDependencies& dep) {
  return std::make_unique<WatchdogHealthCheckAndRestoreServiceImpl>(&dep);
}

Status WatchdogHealthCheckAndRestoreServiceImpl::Process(model::WatchdogExecutionContext& ctx) {
  // The getter below passes on a reference's address, so a null factory comes only from
  // constructing the class directly.
  if (Dep == nullptr) return Fail("factory is nil");
  auto flow = Dep->GetWatchdogHealthCheckAndRestoreDal();
  if (!flow) return Fail("GetWatchdogHealthCheckAndRestoreDal returned nil");
  return flow->GetHealthCheckAndRestore(ctx);
}

}  // namespace wd::services::healthcheckandrestore
