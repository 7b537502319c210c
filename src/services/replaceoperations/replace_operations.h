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
  /// Each makes sure the component's folder exists ("failed to create directory: '%s', error:
  /// '%s'"), then copies its files one after the other, stopping at the first copy failure, which
  /// is returned. A file is replaced only by a complete copy (see utils::CopyFile).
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
