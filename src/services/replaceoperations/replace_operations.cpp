/*
 * Copies a component's files from beside the watchdog into the Korvalis directory. One constant
 * per component names the two folders and the files, and each public method hands its constant to
 * the shared Replace routine, which makes the target folder and then copies file by file. The
 * first failure ends the replacement and is returned; copies already made are not undone.
 */
#include "services/replaceoperations/replace_operations.h"

#include <string>
#include <string_view>
#include <vector>

#include "utils/discovery.h"
#include "utils/files.h"
#include "utils/run.h"

namespace wd::services::replaceoperations {
namespace {

/// One replacement: the component's folder under the Korvalis directory, the source folder under
/// the watchdog's current directory, and the files copied, in order.
struct Replacement {
  // Both folders begin with a backslash because Replace appends them directly to a directory path.
  // The file names have none, since Replace puts the separator in.
  std::string_view componentFolder;
  std::string_view sourceFolder;
  std::vector<std::string_view> files;
};

// The plugins' sources lie directly under the current directory, their targets under "plugin".
const Replacement kAgentCore{"\\agentcore", "\\agentcore", {"tarvex-agent-core.exe"}};
const Replacement kAgentManager{"\\agentmanager", "\\agentmanager", {"tarvex-agent-manager.exe"}};
const Replacement kInstallationManager{"\\installationmanager",
                                       "\\installationmanager",
                                       {"tarvex-installation-manager.exe", "tarvex_installation_manager_cfg.json"}};
const Replacement kAsset{"\\plugin\\asset", "\\asset", {"tarvex-asset-plugin.exe", "asset_agent_plugin_cfg.json"}};
const Replacement kVersion{"\\plugin\\version",
                           "\\version",
                           {"tarvex-version-plugin.exe", "version_agent_plugin_cfg.json",
                            "version_agent_plugin_status.json"}};

Status Replace(const Replacement& r) {
  const auto& run = utils::Run();
  const std::string target = run.korvalisDirectory + std::string(r.componentFolder);
  const std::string source = run.currentDirectory + std::string(r.sourceFolder);
  // The target folder has to be there before the first copy, so a component whose folder was
  // deleted can be replaced too.
  if (auto made = utils::CreateIfNotExists(target); !made) return made;
  // A failure midway leaves old and new files mixed: if the second of kVersion's three files
  // fails, the new executable stays in place and the third file is not tried.
  for (std::string_view file : r.files) {
    if (auto copied = utils::CopyFile(source + "\\" + std::string(file), target + "\\" + std::string(file)); !copied) {
      return copied;
    }
  }
  return Ok();
}

}  // namespace

ReplaceOperationsImpl::ReplaceOperationsImpl(model::WatchdogServiceDependencies& dep) : Logger(logger::Get()), Dep(dep) {}

std::unique_ptr<model::ReplaceOperationsService> GetReplaceOperationsService(model::WatchdogServiceDependencies& dep) {
  return std::make_unique<ReplaceOperationsImpl>(dep);
}

Status ReplaceOperationsImpl::ReplaceAgentCore() { return Replace(kAgentCore); }
Status ReplaceOperationsImpl::ReplaceAgentManager() { return Replace(kAgentManager); }
Status ReplaceOperationsImpl::ReplaceInstallationManager() { return Replace(kInstallationManager); }
Status ReplaceOperationsImpl::ReplaceAsset() { return Replace(kAsset); }
Status ReplaceOperationsImpl::ReplaceVersion() { return Replace(kVersion); }

}  // namespace wd::services::replaceoperations
