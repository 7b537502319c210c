// The auto-update reset: stop the agent every way there is, remove its update state, start it again.
#pragma once

#include <memory>

#include "common/runtime/logger/logger.h"
#include "model/dependencies.h"

namespace wd::services::autoupdatecleanup {

class AutoUpdateCleanUpImpl final : public model::AutoUpdateCleanUpService {
 public:
  explicit AutoUpdateCleanUpImpl(model::WatchdogServiceDependencies& dep);
  void Autoupdatecleanup(model::WatchdogExecutionContext& ctx) override;

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies& Dep;
};

std::unique_ptr<model::AutoUpdateCleanUpService> GetAutoUpdateCleanUpService(model::WatchdogServiceDependencies& dep);

}  // namespace wd::services::autoupdatecleanup
