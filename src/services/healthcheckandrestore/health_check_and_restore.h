// The health-check-and-restore service, the default action's entry into its data-access flow.
#pragma once

#include <memory>

#include "common/runtime/logger/logger.h"
#include "model/dependencies.h"

namespace wd::services::healthcheckandrestore {

class WatchdogHealthCheckAndRestoreServiceImpl final : public model::WatchdogHealthCheckAndRestoreService {
 public:
  explicit WatchdogHealthCheckAndRestoreServiceImpl(model::WatchdogServiceDependencies* dep)
      : Logger(logger::Get()), Dep(dep) {}
  /// Also fails with "factory is nil" without a factory and with
  /// "GetWatchdogHealthCheckAndRestoreDal returned nil" without the flow.
  Status Process(model::WatchdogExecutionContext& ctx) override;

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies* Dep;
};

std::unique_ptr<model::WatchdogHealthCheckAndRestoreService> GetWatchdogHealthCheckAndRestoreService(
    model::WatchdogServiceDependencies& dep);

}  // namespace wd::services::healthcheckandrestore
