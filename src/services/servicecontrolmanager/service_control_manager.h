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

  /// Brings the service (name matched ignoring case) to the state of `action` ("Stop" or "Start",
  /// exactly): 3 rounds of look, control when not there yet, 6-second pause. True as soon as a look
  /// finds the state; false after the third pause, and false without error for a service that is
  /// not installed or an action it does not know (no control is sent then).
  Result<bool> CheckService(std::string_view name, std::string_view action) override;
  /// The configuration of the service (name matched ignoring case). Not installed: an empty record
  /// without error. Failures are also written to standard error.
  ValueWithError<platform::ServiceConfig> QueryServiceConfig(std::string_view name) override;
  /// CheckService; when the state was not reached, a line on standard error and CheckService's
  /// error (none when the state was simply never seen).
  Status RecoverService(std::string_view name, std::string_view action) override;
  /// Marks the service of exactly this name for deletion; the first failing step's error.
  Status ServiceDelete(std::string_view name) override;

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies& Dep;
};

std::unique_ptr<model::ServiceControlManagerService> GetServiceControlManagerService(
    model::WatchdogServiceDependencies& dep);

}  // namespace wd::services::servicecontrolmanager
