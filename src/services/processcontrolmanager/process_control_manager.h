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

  /// Whether a process answers to the name (utils::ProcessNameMatches). The end of the list is not
  /// an error; any other failure of the walk is, unless a match came before it.
  Result<bool> CheckRunningProcess(std::string_view name) override;
  /// The same for several names, from one walk of the process list: each answer is what
  /// CheckRunningProcess would have given from that walk.
  std::vector<Result<bool>> CheckRunningProcesses(std::span<const std::string_view> names) override;
  /// The processes that answer to the name, with the error that cut the walk short (the count so
  /// far comes with it; 0 when the snapshot itself failed).
  ValueWithError<int> CountRunningProcess(std::string_view name) override;
  /// Enables the privilege in this process's token. A privilege the account does not hold goes
  /// unnoticed.
  Status EnableCurrentProcessPrivilege(std::string_view privilege) override;
  /// Splits `names` at every "," (pieces untrimmed) and, in one walk of the process list,
  /// terminates with exit code 0 every process that answers to a piece. Returns the walk's error,
  /// else the kill failure of the first piece that saw one. Killed processes are not waited for.
  Status KillCommaSepProcess(std::string_view names) override;

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies& Dep;
};

std::unique_ptr<model::ProcessControlManagerService> GetProcessControlManagerService(
    model::WatchdogServiceDependencies& dep);

}  // namespace wd::services::processcontrolmanager
