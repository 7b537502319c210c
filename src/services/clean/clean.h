// The uninstall: the agent's services, processes, installation folder, registry traces and the
// watchdog's backup folder removed, and the server told that the endpoint's heartbeat is gone.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/runtime/logger/logger.h"
#include "model/dependencies.h"
#include "platform/registry.h"

namespace wd::services::clean {

/// The agent suite's processes, as one comma-separated list.
extern const char* const kAgentSuiteProcesses;

inline constexpr std::string_view kInstallerComponentsRoot =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Components";
inline constexpr std::string_view kInstallerDependenciesRoot = "SOFTWARE\\Classes\\Installer\\Dependencies";
inline constexpr std::string_view kInstallerClassesProductsRoot = "SOFTWARE\\Classes\\Installer\\Products";
inline constexpr std::string_view kInstallerProductsRoot =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products";
inline constexpr std::string_view kUninstallRoot = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr std::string_view kProductKey = "SOFTWARE\\Korvalis";

/// The watchdog's backup folder for an installation directory: its first "\Korvalis" replaced
/// by "\KorvalisSetupLogs", then "\watchdog". Empty for an empty directory.
std::string buildWatchdogBackupPath(std::string_view installationDirectory);

class CleanImpl final : public model::CleanService {
 public:
  explicit CleanImpl(model::WatchdogServiceDependencies& dep);

  Status Clean(model::WatchdogExecutionContext& ctx) override;
  Status CleanUpmirlFilesWithContent(std::string_view path) override;
  Status DeleteRegistry() override;
  /// Each service: up to 3 CheckService stops, its executable killed after each failed one and
  /// once more, then ServiceDelete. Without a known Korvalis directory, the Korvalis folder under
  /// each program files folder is removed. A folder that is a drive root or a system folder is
  /// not touched (a line in the run log and the status record); what is in use is deleted at the
  /// next restart.
  Status RegistryClean(model::WatchdogExecutionContext& ctx, const std::vector<std::string>& services) override;
  /// The watchdog's backup folder beside the installation removed; progress and failures in the
  /// status record.
  void DeleteWatchdogFolder(model::WatchdogExecutionContext& ctx);

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies& Dep;

 private:
  struct Leftovers {
    std::vector<std::string> waiting;  ///< queued for deletion at the next restart, deepest first
    std::vector<std::string> staying;  ///< neither deleted nor queued: each path with the reason
  };
  /// Removes the folder tree; what is in use is queued for deletion at the next restart, each
  /// entry named in the run log.
  Leftovers removeLeavingNothing(std::string_view path);
  void manageService(const std::string& name);
  void deleteRegistryWithExtraEnumerations();
  void deleteSoftwareKorvalisKey();
  void deleteSoftwareRegistryKey();
};

/// Whether a string value of the key or of any key below it holds `word` (lower-cased text
/// compared); depth first, children before the key's own values, done at the first match.
void findStringInSubKeys(std::string_view key, std::string_view word, platform::RegistryView view, bool& found);
/// Deletes the key and everything below it in the view; the deletion of the key itself decides
/// the result (a missing key: code 2).
Status regDeleteKeyEx(std::string_view key, platform::RegistryView view);

std::unique_ptr<model::CleanService> GetCleanService(model::WatchdogServiceDependencies& dep);

}  // namespace wd::services::clean
