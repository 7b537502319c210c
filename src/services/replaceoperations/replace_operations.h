// Component replacement: the agent's executables and a few of their files copied over the
// installed ones from the copies that lie beside the watchdog program.
#pragma once

#include <memory>

#include "common/runtime/logger/logger.h"
#include "model/dependencies.h"

namespace wd::services::replaceoperations {

class ReplaceOperationsImpl final : public model::ReplaceOperationsService {
 public:
  explicit ReplaceOperationsImpl(model::WatchdogServiceDependencies& dep);
  /// The copies go through utils::CopyFile.
  Status ReplaceAgentCore() override;
  Status ReplaceAgentManager() override;
  Status ReplaceAsset() override;
  Status ReplaceInstallationManager() override;
  Status ReplaceVersion() override;

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies& Dep;
};

std::unique_ptr<model::ReplaceOperationsService> GetReplaceOperationsService(model::WatchdogServiceDependencies& dep);

}  // namespace wd::services::replaceoperations
