// The service operations: status, stop and start of service lists with polling, delete, and the
// install token in the core service's command line.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime/logger/logger.h"
#include "model/dependencies.h"

namespace wd::services::serviceoperations {

/// Returned by SetTokenInService when the core service's command line holds no "install" to put a
/// token after; the command line is then left as it was.
inline constexpr const char* kErrNoInstallInImagePath = "ImagePath of the Korvalis service has no install argument";

class ServiceOperationsImpl final : public model::ServiceOperationsService {
 public:
  explicit ServiceOperationsImpl(model::WatchdogServiceDependencies& dep);

  /// Running (state 4) or not, with the error of the manager, open or query step: a service that
  /// is not installed gives an error, not false alone.
  ValueWithError<bool> CheckServiceStatus(std::string_view name) override;
  /// Releases the handle and reports the system's answer.
  Status CloseService(platform::ServiceHandle& service) override;
  /// Marks the service of exactly this name for deletion; the first failing step's error.
  Status DeleteService(std::string_view name) override;
  /// Open the exact name with the rights each action needs: delete (0x10005), query (0x5),
  /// start (0x15), stop (0x25).
  Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForDeleteAction(platform::ServiceManagerHandle& manager,
                                                                              std::string_view name) override;
  Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForQueryConfig(platform::ServiceManagerHandle& manager,
                                                                             std::string_view name) override;
  Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForStartAction(platform::ServiceManagerHandle& manager,
                                                                             std::string_view name) override;
  Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForStopAction(platform::ServiceManagerHandle& manager,
                                                                            std::string_view name) override;
  Result<platform::ServiceStatus> QueryServiceStatus(platform::ServiceHandle& service) override;
  /// Puts `token` in place of the word after "install" in the Korvalis service's ImagePath.
  /// Errors: "Token is empty"; the registry's read or write error; kErrNoInstallInImagePath.
  Status SetTokenInService(std::string_view token) override;
  /// Starts each service in order and polls up to 3 times, 3 s apart, for it to run. Trouble
  /// with single services is only logged; only a failed manager connection is an error.
  Status StartServices(const std::vector<std::string>& names) override;
  /// Stops each service in order and polls up to 3 times, 3 s apart, for it to stop. A service
  /// that cannot be opened is skipped silently; only a failed manager connection is an error.
  Status StopServices(const std::vector<std::string>& names) override;

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies& Dep;
};

std::unique_ptr<model::ServiceOperationsService> GetServiceOperationsService(model::WatchdogServiceDependencies& dep);

/// The ImagePath with `token` as the word after the first "install"; none when it holds no
/// "install".
std::optional<std::string> ImagePathWithToken(std::string_view imagePath, std::string_view token);

}  // namespace wd::services::serviceoperations
