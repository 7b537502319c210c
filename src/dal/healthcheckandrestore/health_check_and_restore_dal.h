// The health-check-and-restore flow: the health check, and the restore when its verdict calls for one.
#pragma once

#include <memory>

#include "common/runtime/logger/logger.h"
#include "model/dependencies.h"

namespace wd::dal::healthcheckandrestore {

class watchdogHealthCheckAndRestoreDal final : public model::WatchdogHealthCheckAndRestoreDal {
 public:
  explicit watchdogHealthCheckAndRestoreDal(model::WatchdogServiceDependencies& dep) : Logger(logger::Get()), Dep(dep) {}
  Status GetHealthCheckAndRestore(model::WatchdogExecutionContext& ctx) override;

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies& Dep;
};

std::unique_ptr<model::WatchdogHealthCheckAndRestoreDal> GetWatchdogHealthCheckAndRestoreDal(
    model::WatchdogServiceDependencies& dep);

}  // namespace wd::dal::healthcheckandrestore
