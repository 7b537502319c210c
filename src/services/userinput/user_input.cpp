/*
 * Reads the action and display options from the command line into the run's shared values, and
 * prints the usage text when they are unusable or help is asked for. ParseArguments gives true
 * only when both values are set; on every other path the usage has been shown and Enter awaited
 * before it returns false, so the caller has nothing left to print.
 */
#include "services/userinput/user_input.h"

#include <string>
#include <vector>

#include "base/options.h"
#include "base/text.h"
#include "model/actions.h"
#include "platform/platform.h"
#include "utils/run.h"

namespace wd::services::userinput {
namespace {

// The usage text, its action part from the action table (the offered actions, in its order).
std::string BuildUsageText() {
  std::string names;
  std::string quoted;
  std::string lines;
  std::size_t offered = 0;
  // Counted ahead so that the second pass knows which offered action is the last.
  for (const model::ActionInfo& action : model::kActions) offered += action.usage.empty() ? 0 : 1;
  std::size_t seen = 0;
  for (const model::ActionInfo& action : model::kActions) {
    if (action.usage.empty()) continue;
    ++seen;
    if (seen > 1) {
      names += '|';
      // Three offered actions read 'a', 'b' or 'c'.
      quoted += seen == offered ? " or " : ", ";
    }
    names += action.name;
    quoted.append("'").append(action.name).append("'");
    lines.append("\t\t").append(action.name).append(": ").append(action.usage).append("\n");
  }
  std::string text = "Usage of tarvex-watchdog\n";
  text.append("-action=").append(names).append("\n");
  text.append("\tSupports agent ").append(quoted).append(".  (default is 'healthcheck')\n");
  text += lines;
  text +=
      "-display=yes|no\n"
      "\tSupports 'yes' or 'no'. Used to show results on the screen.  (default is 'yes')\n"
      "\t\tyes: Shows the results on the screen.\n"
      "\t\tno: Does not show the results on the screen.\n"
      "-usage|-help|?|/?\n"
      "\tDisplays the usage of the tarvex-watchdog.\n"
      "e.g. tarvex-watchdog -action=healthcheck -display=yes\n";
  return text;
}

}  // namespace

const std::string& UsageText() {
  // Built once, on the first call; the reference stays valid until the program ends.
  static const std::string text = BuildUsageText();
  return text;
}

// Dep is kept as a reference, so the dependencies must outlive this object.
UserInputImpl::UserInputImpl(model::WatchdogServiceDependencies& dep) : Logger(logger::Get()), Dep(dep) {}

std::unique_ptr<model::UserInputService> GetUserInputService(model::WatchdogServiceDependencies& dep) {
  return std::make_unique<UserInputImpl>(dep);
}

// The line read is dropped, and so is a failure to read it.
void WaitForEnter() {
  auto& console = *platform::Current().console;
  console.WriteOut(kPressEnter);
  (void)console.ReadLine();
}

bool UserInputImpl::ParseArguments() {
  auto& run = utils::Run();
  // Element 0 is the program itself.
  for (std::size_t i = 1; i < run.commandLine.size(); ++i) {
    if (auto option = ParseOption(run.commandLine[i])) {
      if (option->name == "-action") {
        // A refused value empties the option, even over an earlier good one, and so ends in
        // "Invalid arguments" unless a later one sets it again.
        run.actionOption = model::IsAction(option->value) ? option->value : std::string();
      } else if (option->name == "-display") {
        run.displayOption = option->value == "yes" || option->value == "no" ? option->value : std::string();
      }
      // Options with other names are passed over without an error.
      continue;
    }
    // Lower case lets "-HELP" match as well.
    const std::string arg = ToLowerASCII(run.commandLine[i]);
    if (arg == "-usage" || arg == "-help" || arg == "?" || arg == "/?") {
      ShowUsage();
      return false;
    }
  }
  // Neither value is reset before the loop, so one already set in the run counts when its option
  // is not given.
  if (!run.actionOption.empty() && !run.displayOption.empty()) return true;
  platform::Current().console->WriteOut("Invalid arguments\n");
  ShowUsage();
  return false;
}

void UserInputImpl::ShowUsage() {
  platform::Current().console->WriteOut(UsageText());
  WaitForEnter();
}

}  // namespace wd::services::userinput
