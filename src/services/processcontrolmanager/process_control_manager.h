// The process control manager service: running and counting processes by name, killing a list of
// them in one walk of the process list, and enabling a privilege of this process.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/runtime/logger/logger.h"
#include "model/dependencies.h"

namespace wd::services::processcontrolmanager {

/// One kill request: the name as given (untrimmed) and the last failure to kill a match.
struct terminateProc {
  std::string processName;
  std::optional<Error> err;
};

class ProcessControlManagerImpl final : public model::ProcessControlManagerService {
 public:
  explicit ProcessControlManagerImpl(model::WatchdogServiceDependencies& dep);

  Result<bool> CheckRunningProcess(std::string_view name) override;
  /// From one walk of the process list: each answer is what CheckRunningProcess would have given
  /// from that walk.
  std::vector<Result<bool>> CheckRunningProcesses(std::span<const std::string_view> names) override;
  /// One look at each likely process (at most one per name and process), then the walk if needed.
  std::vector<Result<bool>> CheckRunningProcessesAmong(std::span<const std::string_view> names,
                                                       std::span<const std::uint32_t> likely) override;
  ValueWithError<int> CountRunningProcess(std::string_view name) override;
  /// From one walk of the process list, with that walk's error.
  ValueWithError<std::vector<int>> CountRunningProcesses(std::span<const std::string_view> names) override;
  Status EnableCurrentProcessPrivilege(std::string_view privilege) override;
  /// All pieces in one walk of the process list; a piece's last kill failure is the one kept.
  Status KillCommaSepProcess(std::string_view names) override;

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies& Dep;
};

std::unique_ptr<model::ProcessControlManagerService> GetProcessControlManagerService(
    model::WatchdogServiceDependencies& dep);

}  // namespace wd::services::processcontrolmanager
