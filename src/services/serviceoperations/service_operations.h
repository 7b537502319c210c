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

  ValueWithError<bool> CheckServiceStatus(std::string_view name) override;
  Status CloseService(platform::ServiceHandle& service) override;
  Status DeleteService(std::string_view name) override;
  /// The rights: delete 0x10005, query 0x5, start 0x15, stop 0x25.
  Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForDeleteAction(platform::ServiceManagerHandle& manager,
                                                                              std::string_view name) override;
  Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForQueryConfig(platform::ServiceManagerHandle& manager,
                                                                             std::string_view name) override;
  Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForStartAction(platform::ServiceManagerHandle& manager,
                                                                             std::string_view name) override;
  Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForStopAction(platform::ServiceManagerHandle& manager,
                                                                            std::string_view name) override;
  Result<platform::ServiceStatus> QueryServiceStatus(platform::ServiceHandle& service) override;
  /// The new ImagePath is ImagePathWithToken's.
  Status SetTokenInService(std::string_view token) override;
  Status StartServices(const std::vector<std::string>& names) override;
  Status StopServices(const std::vector<std::string>& names) override;

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies& Dep;
};

std::unique_ptr<model::ServiceOperationsService> GetServiceOperationsService(model::WatchdogServiceDependencies& dep);

/// The ImagePath with `token` as the word after the first "install"; none when it holds no
/// "install".
std::optional<std::string> ImagePathWithToken(std::string_view imagePath, std::string_view token);

}  // namespace wd::services::serviceoperations
