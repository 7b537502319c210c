// The command-line options of an action run: "-action=", "-display=" and the usage requests.
#pragma once

#include <memory>
#include <string>

#include "common/runtime/logger/logger.h"
#include "model/dependencies.h"

namespace wd::services::userinput {

/// The usage text, fifteen lines each ending in a line break; built on first use, as most runs
/// never show it.
const std::string& UsageText();
inline constexpr const char* kPressEnter = "Press 'Enter' to continue...";

class UserInputImpl final : public model::UserInputService {
 public:
  explicit UserInputImpl(model::WatchdogServiceDependencies& dep);
  bool ParseArguments() override;
  void ShowUsage() override;

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies& Dep;
};

std::unique_ptr<model::UserInputService> GetUserInputService(model::WatchdogServiceDependencies& dep);

/// Prints "Press 'Enter' to continue..." and reads standard input up to the next line break.
void WaitForEnter();

}  // namespace wd::services::userinput
