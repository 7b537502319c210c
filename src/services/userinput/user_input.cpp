#include "services/userinput/user_input.h"

#include <string>
#include <vector>

#include "platform/platform.h"
#include "utils/run.h"

namespace wd::services::userinput {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string> SplitAll(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = s.find(sep); at != std::string::npos; at = s.find(sep, start)) {
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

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
    const std::string arg = Lower(run.commandLine[i]);
    const auto parts = SplitAll(arg, '=');
    if (parts.size() == 2) {
      if (parts[0] == "-action") {
        run.actionOption = KnownAction(parts[1]) ? parts[1] : std::string();
      } else if (parts[0] == "-display") {
        run.displayOption = parts[1] == "yes" || parts[1] == "no" ? parts[1] : std::string();
      }
      continue;
    }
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
