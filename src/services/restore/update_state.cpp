#include "services/restore/update_state.h"

#include <filesystem>
#include <system_error>

#include "base/paths.h"
#include "platform/file_ops.h"
#include "platform/platform.h"
#include "utils/run.h"

namespace wd::services::restore {

std::string PackageStatusDatabase() { return utils::Run().korvalisDirectory + "\\db\\agent_packages_status.db"; }
std::string VersionStatusFile() {
  return utils::Run().korvalisDirectory + "\\plugin\\version\\version_agent_plugin_status.json";
}

void RemoveUpdateStateFile(std::string_view label, const std::string& path, std::chrono::seconds pause) {
  utils::LogAndDisplay(utils::Timestamp(), std::string(label), path);
  (void)platform::RemoveFile(NativePath(path));
  platform::Current().clock->Sleep(pause);
  (void)platform::RemoveFile(NativePath(path));
}

void DBFileVersionStatusCleanUp() {
  using namespace std::chrono_literals;
  RemoveUpdateStateFile("Removing DB file ", PackageStatusDatabase(), 2s);
  RemoveUpdateStateFile("Removing Version status file ", VersionStatusFile(), 2s);
  // With the pause inside each removal, the whole call takes at least 2 + 2 + 2 = 6 seconds.
  platform::Current().clock->Sleep(2s);
}

}  // namespace wd::services::restore
