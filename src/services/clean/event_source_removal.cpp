// Removing the event source registration on uninstall.
#include "services/clean/event_source_removal.h"

#include <string>
#include <vector>

#include "platform/environment.h"
#include "utils/event_source.h"
#include "utils/run.h"
#include "utils/snapshot.h"

namespace wd::services::clean {

void RemoveEventSourceRegistration() {
  auto config = utils::GetWatchdogPluginConfig();
  if (!config) {
    utils::LogAndDisplay(utils::Timestamp(), "Event source registration not removed: unable to read its name: ",
                         config.error());
    return;
  }
  // The setup registers the program it runs, normally the installed one; the uninstall may run
  // from elsewhere, so both count as this program.
  std::vector<std::string> programs = {platform::ExecutablePath()};
  const std::string& directory = utils::Run().korvalisDirectory;
  if (!directory.empty()) programs.push_back(directory + "\\plugin\\watchdog\\tarvex-watchdog-plugin.exe");
  utils::LogAndDisplay(utils::Timestamp(), utils::RemoveEventMessageSource(config->EventSourceName, programs).line);
}

}  // namespace wd::services::clean
