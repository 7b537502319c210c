#include "services/userinput/user_input.h"

#include <string>
#include <vector>

#include "common/base/options.h"
#include "common/base/text.h"
#include "platform/platform.h"
#include "utils/run.h"

namespace wd::services::userinput {
namespace {

bool KnownAction(const std::string& value) {
  for (const char* action : {"healthcheck", "restore", "healthcheckandrestore", "healthcheckandrestoreviatask",
                             "uninstall", "autoupdatecleanup"}) {
    if (value == action) return true;
  }
  return false;
}

}  // namespace

const char* const kUsageText =
    "Usage of tarvex-watchdog\n"
    "-action=healthcheck|restore|healthcheckandrestore|uninstall|autoupdatecleanup\n"
    "\tSupports agent 'healthcheck', 'restore', 'healthcheckandrestore', 'uninstall' or 'autoupdatecleanup'.  "
    "(default is 'healthcheck')\n"
    "\t\thealthcheck: Checks the health of the agent.\n"
    "\t\trestore: Restores the agent.\n"
    "\t\thealthcheckandrestore: Checks the health of the agent and restores it.\n"
    "\t\tuninstall: Uninstalls the agent.\n"
    "\t\tautoupdatecleanup: Cleans up the auto update local db files.\n"
    "-display=yes|no\n"
    "\tSupports 'yes' or 'no'. Used to show results on the screen.  (default is 'yes')\n"
    "\t\tyes: Shows the results on the screen.\n"
    "\t\tno: Does not show the results on the screen.\n"
    "-usage|-help|?|/?\n"
    "\tDisplays the usage of the tarvex-watchdog.\n"
    "e.g. tarvex-watchdog -action=healthcheck -display=yes\n";

UserInputImpl::UserInputImpl(model::WatchdogServiceDependencies& dep) : Logger(logger::Get()), Dep(dep) {}

std::unique_ptr<model::UserInputService> GetUserInputService(model::WatchdogServiceDependencies& dep) {
  return std::make_unique<UserInputImpl>(dep);
}

void WaitForEnter() {
  auto& console = *platform::Current().console;
  console.WriteOut(kPressEnter);
  (void)console.ReadLine();
}

bool UserInputImpl::ParseArguments() {
  auto& run = utils::Run();
  for (std::size_t i = 1; i < run.commandLine.size(); ++i) {
    if (auto option = ParseOption(run.commandLine[i])) {
      if (option->name == "-action") {
        run.actionOption = KnownAction(option->value) ? option->value : std::string();
      } else if (option->name == "-display") {
        run.displayOption = option->value == "yes" || option->value == "no" ? option->value : std::string();
      }
      continue;
    }
    const std::string arg = ToLowerASCII(run.commandLine[i]);
    if (arg == "-usage" || arg == "-help" || arg == "?" || arg == "/?") {
      ShowUsage();
      return false;
    }
  }
  if (!run.actionOption.empty() && !run.displayOption.empty()) return true;
  platform::Current().console->WriteOut("Invalid arguments\n");
  ShowUsage();
  return false;
}

void UserInputImpl::ShowUsage() {
  platform::Current().console->WriteOut(kUsageText);
  WaitForEnter();
}

}  // namespace wd::services::userinput
