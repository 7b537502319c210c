// The uninstall sequence, the registry clean-up and the folder removals.
#include "services/clean/clean.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "common/runtime/logger/config.h"
#include "common/runtime/logger/rotating_file.h"
#include "model/agent.h"
#include "model/agent_config.h"
#include "platform/environment.h"
#include "platform/platform.h"
#include "platform/remove_tree.h"
#include "services/clean/event_source_removal.h"
#include "services/clean/protected_folders.h"
#include "services/restore/update_state.h"
#include "utils/run.h"
#include "utils/services.h"
#include "utils/files.h"

namespace wd::services::clean {
namespace {

using namespace std::chrono_literals;
using platform::RegistryView;
using utils::LogAndDisplay;
using utils::Timestamp;

// Kept in lower case because the searches compare lower-cased text: "Korvalis Agent" and
// "KORVALIS" both match.
constexpr std::string_view kSearchWord = "korvalis";
constexpr RegistryView kViews[] = {RegistryView::k32, RegistryView::k64};
// DeleteRegistry searches the direct subkeys of these roots and deletes a matching subkey whole;
// the roots themselves stay. kInstallerProductsRoot is not in the list because
// deleteRegistryWithExtraEnumerations walks it in its own way.
constexpr std::string_view kInstallerRoots[] = {kInstallerComponentsRoot, kInstallerDependenciesRoot,
                                                kInstallerClassesProductsRoot};

// The process to kill for a service that does not stop. For a service without an entry here,
// manageService skips the kills and goes straight from the stop attempts to the deletion.
const std::map<std::string, std::string, std::less<>> kServiceExecutables{
    {model::agent::kManagerService, "tarvex-agent-manager.exe"},
    {model::agent::kCoreService, "tarvex-agent-core.exe"},
};

// A fixed wait that gives the service manager and dying processes time to settle. Clean alone
// calls it ten times, so a run spends at least 20 seconds here, and manageService adds up to 6
// seconds for each service.
void Pause() { platform::Current().clock->Sleep(2s); }

std::string Join(std::string_view key, std::string_view sub) { return std::string(key) + "\\" + std::string(sub); }

// Plain and expandable strings count as text; a value of another type, such as binary data or a
// number, is not searched.
bool IsTextValue(std::uint32_t type) {
  return type == static_cast<std::uint32_t>(platform::RegistryValueType::kString) ||
         type == static_cast<std::uint32_t>(platform::RegistryValueType::kExpandString);
}

// Whether a text value of this one key (not below it) holds the word.
Result<bool> ValuesMention(std::string_view key, std::string_view word, RegistryView view) {
  platform::Registry& registry = *platform::Current().registry;
  auto values = registry.ListValues(key, view);
  // A key whose values cannot be listed is an error, not "no match":
  // deleteRegistryWithExtraEnumerations relies on the difference to try the other view.
  if (!values) return Fail(values.error());
  for (const auto& value : *values) {
    if (!IsTextValue(value.type)) continue;
    // A value that cannot be read is passed over, so one bad value does not hide a match in a
    // later one.
    auto text = registry.ReadString(key, value.name, view);
    if (text && ContainsFoldASCII(*text, word)) return true;
  }
  return false;
}

// A bracketed GUID, as the Installer names its product keys: 38 characters with a brace or dash.
bool LooksLikeGuid(std::string_view name) {
  // Braces (2), hex digits (32) and dashes (4) add up to 38. The Installer's packed form, 32
  // digits with no punctuation, fails on its length.
  return name.size() == 38 && name.find_first_of("{}-") != std::string_view::npos;
}

// Whether `inner` lies inside `folder`, names compared as Windows compares them.
bool Holds(const std::filesystem::path& folder, const std::filesystem::path& inner) {
  // The paths are compared element by element, not as text, so "C:\Korvalis" does not hold
  // "C:\Korvalis2\a.log": the second elements differ and the walk stops before the folder's end.
  const auto [end, at] = std::mismatch(folder.begin(), folder.end(), inner.begin(), inner.end(),
                                       [](const auto& a, const auto& b) { return EqualFoldASCII(PathText(a), PathText(b)); });
  // The folder must be used up while the inner path still has elements left; a path equal to the
  // folder is not inside it.
  return end == folder.end() && at != inner.end();
}

// The folder beside the installation that outlives it (the run log of an uninstall lies there):
// its first "\Korvalis" becomes "\KorvalisSetupLogs". Empty when it has no such part.
std::string setupLogsFolder(std::string_view installationDirectory) {
  std::string path(installationDirectory);
  const auto at = path.find("\\Korvalis");
  if (at == std::string::npos) return {};
  return path.replace(at, std::string_view("\\Korvalis").size(), "\\KorvalisSetupLogs");
}

// Windows holds a process's current folder open without shared deletion, so a run started from
// inside the installation (as the agent's setup starts it, from plugin\watchdog) would keep that
// folder and every one above it. The run moves to the setup-logs folder, or else to the system
// folder, before anything is removed.
void leaveTheInstallation(const std::string& installation) {
  std::vector<std::string> places;
  if (std::string setupLogs = setupLogsFolder(installation); !setupLogs.empty()) places.push_back(setupLogs);
  if (auto system = platform::Current().launcher->SystemFolder()) places.push_back(*system);
  std::error_code ec;
  for (const auto& place : places) {
    const std::filesystem::path native = NativePath(place);
    const std::filesystem::path inst = NativePath(installation);
    if (!installation.empty() && (Holds(inst, native) || EqualFoldASCII(PathText(inst), PathText(native)))) continue;
    std::filesystem::current_path(native, ec);
    if (!ec) return;
  }
  std::error_code ignored;
  LogAndDisplay(Timestamp(), "Unable to leave the current folder ", PathText(std::filesystem::current_path(ignored)),
                " Error: ", ec ? ec.message() : std::string("no folder outside the installation"));
}

}  // namespace

// The adjacent literals join into one string, so each line but the last must end with its comma,
// or two process names would run together and neither would be found.
const char* const kAgentSuiteProcesses =
    "tarvex-agent-core.exe,tarvex-agent-manager.exe,tarvex-installation-manager.exe,tarvex-asset-plugin.exe,"
    "tarvex-communicator-tray.exe,tarvex-communicator-plugin.exe,tarvex-eventlog-plugin.exe,"
    "tarvex-filesystem-plugin.exe,tarvex-file-transfer-plugin.exe,tarvex-os-patching-plugin.exe,"
    "tarvex-patching-plugin.exe,tarvex-performance-plugin.exe,tarvex-registry-plugin.exe,"
    "tarvex-remote-access-plugin.exe,tarvex-scripting-plugin.exe,tarvex-setuputils-plugin.exe,"
    "tarvex-sysevents-plugin.exe,tarvex-systemstate-plugin.exe,tarvex-version-plugin.exe,"
    "tarvex-virtualization-plugin.exe,tarvex-webroot-plugin.exe,tarvex-vmware-plugin.exe,tarvex-snmp-plugin.exe,"
    "tarvex-hyperv-plugin.exe,tarvex-scap-plugin.exe,tarvex-rpa-plugin.exe";

std::string buildWatchdogBackupPath(std::string_view installationDirectory) {
  if (installationDirectory.empty()) return {};
  std::string path = setupLogsFolder(installationDirectory);
  if (path.empty()) path = installationDirectory;
  return path + "\\watchdog";
}

void findStringInSubKeys(std::string_view key, std::string_view word, RegistryView view, bool& found) {
  // `found` is both input and output: the caller must set it to false first, since a true value
  // ends the search before anything is read.
  if (found) return;
  if (auto subkeys = platform::Current().registry->ListSubkeys(key, view)) {
    for (const auto& sub : *subkeys) {
      findStringInSubKeys(Join(key, sub), word, view, found);
      if (found) return;
    }
  }
  // Reached also when the subkeys could not be listed, so the key's own values still count. Values
  // that cannot be listed leave `found` as it was.
  auto mentioned = ValuesMention(key, word, view);
  if (mentioned && *mentioned) found = true;
}

Status regDeleteKeyEx(std::string_view key, RegistryView view) {
  platform::Registry& registry = *platform::Current().registry;
  // Children go first because Windows' basic key deletion refuses a key that still has subkeys. A
  // failure below is not returned by itself.
  if (auto subkeys = registry.ListSubkeys(key, view)) {
    for (const auto& sub : *subkeys) (void)regDeleteKeyEx(Join(key, sub), view);
  }
  return registry.DeleteKey(key, view);
}

// The dependencies are kept by reference, so they must outlive this object.
CleanImpl::CleanImpl(model::WatchdogServiceDependencies& dep) : Logger(logger::Get()), Dep(dep) {}

std::unique_ptr<model::CleanService> GetCleanService(model::WatchdogServiceDependencies& dep) {
  return std::make_unique<CleanImpl>(dep);
}

Status CleanImpl::Clean(model::WatchdogExecutionContext& ctx) {
  auto& run = utils::Run();
  leaveTheInstallation(run.korvalisDirectory);
  (void)Dep.GetProcessControlManagerService()->EnableCurrentProcessPrivilege("SeDebugPrivilege");

  // Read errors are ignored: a value of the wrong type elsewhere in the file leaves the fields
  // that read (the decoder goes on past it), and a non-empty identifier is used.
  model::CoreConfig core;
  (void)Dep.GetDeserializerJSON().ReadFile(&core, run.korvalisDirectory + model::agent::kCoreConfig);
  if (!core.EndpointID.empty()) {
    run.endpointID = core.EndpointID;
    run.agentServiceURL = core.AgentServiceURL;
  }
  RemoveEventSourceRegistration();

  utils::StopKorvalisManagerService();
  Pause();
  utils::StopKorvalisService();
  Pause();
  utils::ChangeServiceSDDLByCMD(model::agent::kManagerService);
  Pause();
  utils::ChangeServiceSDDLByCMD(model::agent::kCoreService);
  Pause();
  (void)Dep.GetServiceOperationsService()->StopServices(model::agent::kServices);
  Pause();
  utils::StopServiceByCMD(model::agent::kManagerService);
  Pause();
  utils::StopServiceByCMD(model::agent::kCoreService);
  Pause();
  auto processes = Dep.GetProcessControlManagerService();
  (void)processes->KillCommaSepProcess("tarvex-agent-manager.exe");
  (void)processes->KillCommaSepProcess("tarvex-agent-core.exe");
  Pause();
  (void)processes->KillCommaSepProcess(kAgentSuiteProcesses);
  (void)processes->KillCommaSepProcess(kAgentSuiteProcesses);
  auto operations = Dep.GetServiceOperationsService();
  (void)operations->DeleteService(model::agent::kManagerService);
  Pause();
  (void)operations->DeleteService(model::agent::kCoreService);
  Pause();

  (void)RegistryClean(ctx, model::agent::kServices);
  DeleteWatchdogFolder(ctx);

  // The server's answer decides the outcome word: a report of success that did not happen would
  // leave the endpoint listed as alive.
  const std::string url = run.agentServiceURL;
  const std::string id = run.endpointID;
  const Status deleted = Dep.GetCommunicationService()->SendDeleteHeartbeatRequest(url, id);
  const std::string line = "DeleteHeartbeatRequest sent on " + url + " for " + id;
  if (deleted) {
    ctx.SelfhealStatus.LastActionStatus.push_back(line + ", SUCCESS");
  } else {
    ctx.SelfhealStatus.LastActionStatus.push_back(line + ", FAILED");
    ctx.SelfhealStatus.LastActionStatusError.push_back("DeleteHeartbeatRequest failed: " + deleted.error().Message());
  }
  return Ok();
}

Status CleanImpl::CleanUpmirlFilesWithContent(std::string_view path) {
  (void)removeLeavingNothing(path);
  // Ok whatever could not be removed; the entries that stayed are named in the run log.
  return Ok();
}

CleanImpl::Leftovers CleanImpl::removeLeavingNothing(std::string_view path) {
  const std::filesystem::path folder = NativePath(path);
  std::vector<platform::LeftEntry> left;
  const Status removed = platform::RemoveTreeWithoutFollowingLinks(folder, &left);
  // The common log lies beside the program, and its next line would put it (and its folders) back
  // at its old name, where a later installation keeps its own: once its folder is removed, it is
  // written no more. The run log, outside the installation, keeps the uninstall's lines.
  if (Holds(folder, NativePath(logger::FileNameOf(Logger->GetConfig())))) {
    if (auto file = std::dynamic_pointer_cast<logger::RotatingFile>(Logger->GetWriter())) file->StopWriting();
  }
  if (!removed) LogAndDisplay(Timestamp(), "Unable to delete ", std::string(path), " completely: ", removed.error());
  // Only what is in use waits for the next restart, and a file only under a name of its own: the
  // restart deletes by name, and by then the old name may be a later installation's. Its folders
  // follow, deepest first (the list comes so), a folder held by another process included (its
  // entries are gone or queued before it); one that is not empty by then stays. Anything else
  // that could not be deleted is named and left.
  Leftovers out;
  for (const auto& entry : left) {
    const std::string text = PathText(entry.path);
    if (!entry.inUse) {
      LogAndDisplay(Timestamp(), "Unable to delete: ", text, " Error: ", entry.reason);
      out.staying.push_back(text + " Error: " + entry.reason);
      continue;
    }
    std::filesystem::path queued = entry.path;
    if (!entry.folder) {
      const Status moved = [&]() -> Status {
        auto name = utils::UniqueSiblingName(text, ".del");
        if (!name) return Fail(name.error());
        queued = NativePath(*name);
        return platform::RenameWithoutReplacing(entry.path, queued);
      }();
      if (!moved) {
        LogAndDisplay(Timestamp(), "In use and not deleted, not even at the next restart: ", text, " Error: ", moved.error());
        out.staying.push_back(text + " Error: " + moved.error().Message());
        continue;
      }
    }
    const std::string queuedText = PathText(queued);
    if (Status pending = platform::DeleteAtRestart(queued); !pending) {
      LogAndDisplay(Timestamp(), "Unable to delete, not even at the next restart: ", queuedText, " Error: ", pending.error());
      out.staying.push_back(queuedText + " Error: " + pending.error().Message());
      continue;
    }
    // A folder says why it waits: held by another process, or holding what waits itself.
    LogAndDisplay(Timestamp(), "In use, deleted at the next restart:",
                  entry.folder ? queuedText + " (" + entry.reason + ")" : queuedText + " (set aside from " + text + ")");
    out.waiting.push_back(queuedText);
  }
  return out;
}

void CleanImpl::manageService(const std::string& name) {
  auto processes = Dep.GetProcessControlManagerService();
  (void)processes->EnableCurrentProcessPrivilege("SeDebugPrivilege");
  const auto exe = kServiceExecutables.find(name);
  const std::string executable = exe != kServiceExecutables.end() ? exe->second : std::string();
  auto manager = Dep.GetServiceControlManagerService();
  // At worst this is three stop attempts, each followed by a kill and a 2 second pause. A failed
  // call and an answer of "not stopped" are treated alike.
  for (int round = 0; round < 3; ++round) {
    auto stopped = manager->CheckService(name, "Stop");
    if (stopped && *stopped) break;
    if (!executable.empty()) (void)processes->KillCommaSepProcess(executable);
    Pause();
  }
  // Also runs after a successful stop, since a process can outlive its service's stopped state.
  if (!executable.empty()) (void)processes->KillCommaSepProcess(executable);
  (void)manager->ServiceDelete(name);
}

Status CleanImpl::RegistryClean(model::WatchdogExecutionContext& ctx, const std::vector<std::string>& services) {
  ctx.SelfhealStatus.LastActionStatus.push_back("RegistryClean Started");
  for (const auto& name : services) manageService(name);

  auto removeFolder = [&](const std::string& folder) {
    // An installation folder that is a root or a system folder (a service command line gone wrong)
    // is never the agent's alone: nothing in it is touched.
    if (auto kind = ProtectedFolderKind(folder)) {
      LogAndDisplay(Timestamp(), "Not deleting the installation folder ", folder, ": it is ", *kind);
      ctx.SelfhealStatus.LastActionStatusError.push_back("Installation folder " + folder + " not deleted: it is " + *kind);
      return;
    }
    const Leftovers left = removeLeavingNothing(folder);
    for (const auto& entry : left.waiting) {
      ctx.SelfhealStatus.LastActionStatus.push_back("Deleted at the next restart: " + entry);
    }
    // The uninstall still ends as completed; what stays for good is the server's to see.
    for (const auto& entry : left.staying) {
      ctx.SelfhealStatus.LastActionStatusError.push_back("Not deleted, not even at the next restart: " + entry);
    }
  };
  const std::string& directory = utils::Run().korvalisDirectory;
  if (!directory.empty()) {
    removeFolder(directory);
  } else {
    for (const char* variable : {"PROGRAMFILES(x86)", "PROGRAMFILES"}) {
      if (auto folder = platform::GetEnv(variable)) removeFolder(*folder + "\\Korvalis");
    }
  }

  (void)DeleteRegistry();
  deleteRegistryWithExtraEnumerations();
  deleteSoftwareKorvalisKey();
  deleteSoftwareRegistryKey();
  ctx.SelfhealStatus.LastActionStatus.push_back("RegistryClean Completed");
  return Ok();
}

Status CleanImpl::DeleteRegistry() {
  platform::Registry& registry = *platform::Current().registry;
  std::optional<Error> result;
  for (RegistryView view : kViews) {
    for (std::string_view root : kInstallerRoots) {
      auto subkeys = registry.ListSubkeys(root, view);
      if (!subkeys) continue;
      for (const auto& sub : *subkeys) {
        // Must start fresh for each subkey: a true left from the previous one would end the next
        // search at once and delete an unrelated key.
        bool found = false;
        findStringInSubKeys(Join(root, sub), kSearchWord, view, found);
        if (!found) continue;
        (void)regDeleteKeyEx(Join(root, sub), view);
        result.reset();
        // Installer products have their Uninstall entry under the same GUID, so a match named
        // "{...}" here also removes Uninstall\{...} in this view.
        if (LooksLikeGuid(sub)) {
          if (auto removed = regDeleteKeyEx(Join(kUninstallRoot, sub), view); !removed) result = removed.error();
        }
      }
    }
    (void)registry.Flush();
  }
  if (result) return Fail(*result);
  return Ok();
}

// Looks two levels down, at Products\<product>\<child>, and reads only the child's own values. One
// match deletes the whole product key, not just the child.
void CleanImpl::deleteRegistryWithExtraEnumerations() {
  platform::Registry& registry = *platform::Current().registry;
  auto products = registry.ListSubkeys(kInstallerProductsRoot, RegistryView::k32);
  // The 64-bit view is consulted only when listing the 32-bit one fails; the same fallback is used
  // for the children, their values and the deletion.
  if (!products) products = registry.ListSubkeys(kInstallerProductsRoot, RegistryView::k64);
  if (products) {
    for (const auto& product : *products) {
      const std::string productKey = Join(kInstallerProductsRoot, product);
      auto children = registry.ListSubkeys(productKey, RegistryView::k32);
      if (!children) children = registry.ListSubkeys(productKey, RegistryView::k64);
      if (!children) continue;
      for (const auto& child : *children) {
        const std::string childKey = Join(productKey, child);
        auto mentioned = ValuesMention(childKey, kSearchWord, RegistryView::k32);
        if (!mentioned) mentioned = ValuesMention(childKey, kSearchWord, RegistryView::k64);
        if (!mentioned || !*mentioned) continue;
        if (!regDeleteKeyEx(productKey, RegistryView::k32)) (void)regDeleteKeyEx(productKey, RegistryView::k64);
        // The product key has been dealt with, so its remaining children need no look.
        break;
      }
    }
  }
  (void)registry.Flush();
}

void CleanImpl::deleteSoftwareKorvalisKey() {
  // Both views: a key written by a 32-bit and by a 64-bit setup lives in each, and deleting one
  // leaves the other.
  (void)regDeleteKeyEx(kProductKey, RegistryView::k32);
  (void)regDeleteKeyEx(kProductKey, RegistryView::k64);
}

// Finds entries by their display name, which also covers those whose key name is not a GUID. An
// entry without a readable DisplayName stays.
void CleanImpl::deleteSoftwareRegistryKey() {
  platform::Registry& registry = *platform::Current().registry;
  auto entries = registry.ListSubkeys(kUninstallRoot, RegistryView::k32);
  if (!entries) return;
  for (const auto& entry : *entries) {
    const std::string key = Join(kUninstallRoot, entry);
    auto name = registry.ReadString(key, "DisplayName", RegistryView::k32);
    if (name && ContainsFoldASCII(*name, kSearchWord)) {
      (void)regDeleteKeyEx(key, RegistryView::k32);
    }
  }
}

// Unlike removeLeavingNothing, this queues nothing for the next restart: whatever cannot be
// deleted is only reported.
void CleanImpl::DeleteWatchdogFolder(model::WatchdogExecutionContext& ctx) {
  auto& status = ctx.SelfhealStatus;
  status.LastActionStatus.push_back("DeleteWatchdogFolder Started");
  const std::string path = buildWatchdogBackupPath(utils::Run().korvalisDirectory);
  if (!path.empty()) {
    LogAndDisplay(Timestamp(), "DeleteWatchdogFolder() operation started for: ", path);
    if (!files::Exists(path)) {
      LogAndDisplay(Timestamp(), "Watchdog backup folder does not exist at: ", path);
      status.LastActionStatusError.push_back("Watchdog backup folder does not exist");
    }
    // The path derives from the installation directory, so a wrong directory could lead to a
    // system folder; the same check as in RegistryClean guards against that.
    if (auto kind = ProtectedFolderKind(path)) {
      LogAndDisplay(Timestamp(), "Not deleting the watchdog folder ", path, ": it is ", *kind);
      status.LastActionStatusError.push_back("Watchdog folder " + path + " not deleted: it is " + *kind);
    } else if (auto removed = platform::RemoveTreeWithoutFollowingLinks(NativePath(path)); !removed) {
      LogAndDisplay(Timestamp(), "Error while deleting watchdog folder: ", path, " Error: ", removed.error());
      status.LastActionStatusError.push_back("Error while deleting watchdog folder");
    }
  }
  // Marks the end of the step, not its success: it is written after a failure, a refusal and an
  // empty path too.
  status.LastActionStatus.push_back("DeleteWatchdogFolder Completed");
  LogAndDisplay(Timestamp(), "Watchdog backup folder deletion completed: ", path);
}

}  // namespace wd::services::clean
