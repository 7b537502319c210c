// The service control manager service: stop or start with confirmation and retries, the
// configuration query and delete.
#pragma once

#include <memory>
#include <string_view>

#include "common/runtime/logger/logger.h"
#include "model/dependencies.h"

namespace wd::services::servicecontrolmanager {

class ServiceControlManagerImpl final : public model::ServiceControlManagerService {
 public:
  explicit ServiceControlManagerImpl(model::WatchdogServiceDependencies& dep);

  /// The service is opened with all access; a start passes its name as the one argument.
  Result<bool> CheckService(std::string_view name, std::string_view action) override;
  ValueWithError<platform::ServiceConfig> QueryServiceConfig(std::string_view name) override;
  Status RecoverService(std::string_view name, std::string_view action) override;
  Status ServiceDelete(std::string_view name) override;

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies& Dep;
};

std::unique_ptr<model::ServiceControlManagerService> GetServiceControlManagerService(
    model::WatchdogServiceDependencies& dep);

}  // namespace wd::services::servicecontrolmanager
