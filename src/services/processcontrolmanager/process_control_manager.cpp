#include "services/processcontrolmanager/process_control_manager.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "utils/processes.h"

namespace wd::services::processcontrolmanager {

ProcessControlManagerImpl::ProcessControlManagerImpl(model::WatchdogServiceDependencies& dep)
    : Logger(logger::Get()), Dep(dep) {}

std::unique_ptr<model::ProcessControlManagerService> GetProcessControlManagerService(
    model::WatchdogServiceDependencies& dep) {
  return std::make_unique<ProcessControlManagerImpl>(dep);
}

namespace {

// The entries come in list order and stop where the walk failed, so a match read before a failure
// is found as it would be by stopping at it.
Result<bool> RunningIn(const platform::ProcessWalk& walk, std::string_view name) {
  for (const auto& entry : walk.entries) {
    if (utils::ProcessNameMatches(entry.imageName, name)) return true;
  }
  if (walk.error) return Fail(*walk.error);
  return false;
}

}  // namespace

Result<bool> ProcessControlManagerImpl::CheckRunningProcess(std::string_view name) {
  return RunningIn(platform::Current().processes->Snapshot(), name);
}

std::vector<Result<bool>> ProcessControlManagerImpl::CheckRunningProcesses(std::span<const std::string_view> names) {
  const platform::ProcessWalk walk = platform::Current().processes->Snapshot();
  std::vector<Result<bool>> answers;
  // The answers can be fewer than the names, so check the size before indexing. If the walk failed
  // and, of three names, the first is found and the second is not, the result is true, then the
  // error, and nothing for the third.
  for (std::string_view name : names) {
    answers.push_back(RunningIn(walk, name));
    if (!answers.back()) break;
  }
  return answers;
}

std::vector<Result<bool>> ProcessControlManagerImpl::CheckRunningProcessesAmong(std::span<const std::string_view> names,
                                                                                std::span<const std::uint32_t> likely) {
  platform::ProcessTable& processes = *platform::Current().processes;
  std::vector<std::string> images;  // of the likely processes that could be looked at
  for (std::uint32_t pid : likely) {
    if (pid == 0) continue;
    if (auto image = processes.ImageName(pid)) images.push_back(std::move(*image));
  }
  const bool allAnswered = std::all_of(names.begin(), names.end(), [&](std::string_view name) {
    return std::any_of(images.begin(), images.end(),
                       [&](const std::string& image) { return utils::ProcessNameMatches(image, name); });
  });
  if (allAnswered) return std::vector<Result<bool>>(names.size(), true);
  return CheckRunningProcesses(names);
}

ValueWithError<int> ProcessControlManagerImpl::CountRunningProcess(std::string_view name) {
  auto counts = CountRunningProcesses(std::span(&name, 1));
  return {counts.value.front(), counts.error};
}

ValueWithError<std::vector<int>> ProcessControlManagerImpl::CountRunningProcesses(
    std::span<const std::string_view> names) {
  const platform::ProcessWalk walk = platform::Current().processes->Snapshot();
  std::vector<int> counts(names.size(), 0);
  for (const auto& entry : walk.entries) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (utils::ProcessNameMatches(entry.imageName, names[i])) ++counts[i];
    }
  }
  return {std::move(counts), walk.error};
}

Status ProcessControlManagerImpl::EnableCurrentProcessPrivilege(std::string_view privilege) {
  return platform::Current().processes->EnablePrivilege(privilege);
}

Status ProcessControlManagerImpl::KillCommaSepProcess(std::string_view names) {
  std::vector<terminateProc> requests;
  for (std::string& name : SplitAt(names, ',')) requests.push_back({std::move(name), std::nullopt});

  platform::ProcessTable& processes = *platform::Current().processes;
  const platform::ProcessWalk walk = processes.Snapshot();
  for (const auto& entry : walk.entries) {
    for (auto& request : requests) {
      if (!utils::ProcessNameMatches(entry.imageName, request.processName)) continue;
      // A later failure replaces an earlier one; a success leaves it standing.
      if (auto killed = processes.Terminate(entry.pid, 0); !killed) request.err = killed.error();
    }
  }
  // Matches read before a walk failure have already been through Terminate here, yet the walk's
  // error outranks theirs. Without one, the first failed piece in list order decides: for "a,b"
  // with both failing, a's error is returned.
  if (walk.error) return Fail(*walk.error);
  for (const auto& request : requests) {
    if (request.err) return Fail(*request.err);
  }
  return Ok();
}

}  // namespace wd::services::processcontrolmanager
