// The health assessment of the installed agent: an ordered list of checks over its configuration
// files, executables, services and processes, ending in "healthy", "repair" or "undetermined"
// with the components to repair.
#pragma once

#include <memory>

#include "common/runtime/logger/logger.h"
#include "model/dependencies.h"

namespace wd::services::healthcheck {

class HealthCheckImpl final : public model::HealthCheckService {
 public:
  explicit HealthCheckImpl(model::WatchdogServiceDependencies& dep);
  void BasicRunEvenHealthy() override;
  model::HealthResult CheckKorvalisHealth(model::WatchdogExecutionContext& ctx) override;

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies& Dep;
};

std::unique_ptr<model::HealthCheckService> GetHealthCheckService(model::WatchdogServiceDependencies& dep);

}  // namespace wd::services::healthcheck
