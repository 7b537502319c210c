// The roles of the watchdog's services. Each has one implementation, obtained from the dependency
// factory at the moment of use; tests put substitutes in its place.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "common/json/record.h"
#include "model/execution_context.h"
#include "model/run_log.h"
#include "model/watchdog_config.h"
#include "platform/service_manager.h"

namespace wd::model {

/// Broken components named by the health check ("agentcore", "config", "Korvalis", ...).
using ComponentMap = std::map<std::string, bool>;

/// What the health check concludes: "healthy", "repair" or "undetermined", and what to repair.
struct HealthResult {
  std::string status;
  ComponentMap components;
};

class AutoUpdateCleanUpService {
 public:
  virtual ~AutoUpdateCleanUpService() = default;
  /// Stops the agent every way there is and kills its core and manager processes, removes its
  /// update state (the package status database and the version status file) and starts it again,
  /// each step whatever the one before achieved; the status record gets "Services restart
  /// completed after autoupdatecleanup.". The core configuration's endpoint and server address,
  /// when it names an endpoint, become the run's. Without a Korvalis directory nothing is done but
  /// the error "Unable to locate Korvalis agent, hence cannot proceed." in the status record.
  virtual void Autoupdatecleanup(WatchdogExecutionContext& ctx) = 0;
};

class BackupService {
 public:
  virtual ~BackupService() = default;
  /// Copies the files of every BackupLocation entry of the watchdog configuration, in order, into
  /// the backup store (a folder's files one level deep; files named with ".log" and unchanged saved
  /// copies left alone). An entry that does not exist, or is not a relative path inside the
  /// installation folder, is recorded and skipped. A configuration that cannot be read, or the
  /// first other failure, ends the backup and is returned; the files copied so far stay in place.
  virtual Status Perform(std::string_view transactionID, WatchdogExecutionContext& ctx) = 0;
};

class CleanService {
 public:
  virtual ~CleanService() = default;
  /// The whole uninstall, step after step with its fixed pauses. Every step is best effort: a
  /// failure is logged by the step and the next one runs. Always none. The status record ends with
  /// the heartbeat line, ", SUCCESS" only when the server answered 2xx, else ", FAILED" with the
  /// reason among the errors.
  virtual Status Clean(WatchdogExecutionContext& ctx) = 0;
  /// Removes the folder with everything in it, never following a link out of it. Always none
  /// (a failure is noted in the common log).
  virtual Status CleanUpmirlFilesWithContent(std::string_view path) = 0;
  /// Deletes the installer component, dependency and product keys that mention the product in a
  /// text value of theirs or of any key below them, in the 32-bit then the 64-bit view, with the
  /// uninstall entry of a GUID-named match. Fails only when the last match was GUID-named and its
  /// uninstall entry could not be deleted.
  virtual Status DeleteRegistry() = 0;
  /// The named services stopped (their processes killed) and deleted, the installation folder and
  /// the product's registry traces removed. Always none.
  virtual Status RegistryClean(WatchdogExecutionContext& ctx, const std::vector<std::string>& keys) = 0;
};

class CommunicationService {
 public:
  virtual ~CommunicationService() = default;
  /// The endpoint identifier of the watchdog's backup of the core configuration, or empty (the
  /// reason is logged and displayed).
  virtual std::string GetPrivateEndpointID() = 0;
  /// Posts the context's status record as JSON to <url>/<endpoint>/watchdog. Never fails its
  /// caller: every outcome, a server error status included, is one run-log line; nothing is
  /// retried.
  virtual void PostAPIModelToDC(WatchdogExecutionContext& ctx, const std::string& agentServiceURL,
                                const std::string& endpointID) = 0;
  /// Posts the run summary (a scheduled run's in-memory summary, else the whole run log) inside an
  /// agent error message to <url>/<endpoint>/agentError. Never fails its caller: the answer or the
  /// transport error goes to the run log; nothing is retried. A missing URL or endpoint (said in
  /// the run log), an empty text or a URL that does not parse sends nothing.
  virtual void SendDatatoELK(RunLog* runLog, const std::string& agentServiceURL, const std::string& endpointID) = 0;
  /// Sends DELETE <url>/<endpoint>/heartbeat without a body; the answer or the transport error goes
  /// to the run log. None only for a 2xx status; else "Agent URL or EndpointID is missing", the
  /// request or transport error, or the status received.
  virtual Status SendDeleteHeartbeatRequest(const std::string& agentServiceURL, const std::string& endpointID) = 0;
};

/// The watchdog's own files, side by side (in plugin\watchdog unless the service-init record
/// names the configuration file elsewhere): the configuration, the restore file (restore count,
/// last execution time, time window, and the event state kept beside them) and the snapshot file.
/// Every write replaces a file whole, so an interrupted one leaves the previous file as it was.
class ConfigDal {
 public:
  virtual ~ConfigDal() = default;
  /// The snapshot file's record. When it cannot be read, an empty record, which is also written to
  /// the file (a failed write goes unnoticed).
  virtual ChecksumConfig GetCheckSumConfig() = 0;
  /// The restore file's record. A file that is missing or does not read as the record gets the
  /// defaults (count "0", no last execution time, window "6" hours), written as SetRestoreConfig
  /// writes them (a failed write goes unnoticed) and returned. A file that is there but cannot be
  /// read just now (in use, access denied) is left alone: "Unable to read restore file %s: %v".
  virtual Result<RestoreConfig> GetRestoreConfig() = 0;
  /// The configuration file as a record, or the read, parse or decode error.
  virtual Result<WatchdogPluginConfig> GetWatchdogPluginConf() = 0;
  /// The configuration file's top-level keys, including those the record does not know, so that a
  /// rewrite keeps them; or the read or parse error.
  virtual Result<std::map<std::string, json::Any>> GetWatchdogPluginConfMap() = 0;
  /// Writes the snapshot file; "Unable to locate checksum file" when it has no path.
  virtual Status SetChecksumConfig(const ChecksumConfig& config) = 0;
  /// Writes the record's three keys into the restore file, keeping its other keys (a key that
  /// differs from one of the three only in case gives way). A missing file, or one that is not a
  /// JSON object, is written with the record alone. Errors: "Unable to locate restore file",
  /// "Unable to read restore file %s: %v" (a file that is there but cannot be read), the write
  /// error.
  virtual Status SetRestoreConfig(const RestoreConfig& config) = 0;
  /// Writes the map as the configuration file.
  virtual Status SetWatchdogPluginMap(const std::map<std::string, json::Any>& config) = 0;
  /// Stores `time` as the restore file's last execution time, with the context's restore count
  /// when it has one (an empty count keeps the stored one). Errors: "Error while reading restore
  /// config: %v" (the file is then left alone), "Error while updating last execution time: %v".
  virtual Status UpdateLastExecutionTime(std::string_view time, const WatchdogExecutionContext& ctx) = 0;
  /// Sets `key` to the text `value` in the configuration file, keeping its other keys. A failed
  /// read is tried once more after 2 seconds; failing again it gives "Error while reading
  /// watchdog_agent_plugin_cfg.json file: %v" and the file is left alone. A failed write: "Error
  /// while writing restoreCount : %v". The third argument is not used.
  virtual Status UpdateRestoreCountInCfg(std::string_view value, std::string_view key, std::string_view unused) = 0;
};

/// The watchdog's files as the services reach them: every operation is ConfigDal's of the same
/// name, except GetWatchdogPluginConfig.
class ConfigService {
 public:
  virtual ~ConfigService() = default;
  virtual ChecksumConfig GetCheckSumConfig() = 0;
  virtual Result<RestoreConfig> GetRestoreConfig() = 0;
  virtual Result<std::map<std::string, json::Any>> GetWatchdogPluginConfMap() = 0;
  /// The configuration record, read once per process and kept: later calls give the kept record
  /// without error. Empty plugin paths and health-check-and-restore URL suffix get their defaults.
  /// On a read failure the record is an empty one with those defaults, and the error
  /// "ErrWatchdogPluginConfig" (wrapping the cause) comes with it.
  virtual ValueWithError<WatchdogPluginConfig> GetWatchdogPluginConfig() = 0;
  virtual Status SetChecksumConfig(const ChecksumConfig& config) = 0;
  virtual Status SetRestoreConfig(const RestoreConfig& config) = 0;
  virtual Status SetWatchdogPluginMap(const std::map<std::string, json::Any>& config) = 0;
  virtual Status UpdateLastExecutionTime(std::string_view time, const WatchdogExecutionContext& ctx) = 0;
  virtual Status UpdateRestoreCountInCfg(std::string_view value, std::string_view key, std::string_view unused) = 0;
};

class HealthCheckService {
 public:
  virtual ~HealthCheckService() = default;
  /// Puts the agent plugin configuration right, then resets the auto-update state with the
  /// services stopped. Nothing in the program calls it.
  virtual void BasicRunEvenHealthy() = 0;
  /// Runs the checks in order and concludes "healthy", "repair" with the broken components, or
  /// "undetermined" (no Korvalis directory, a failed service or process query, the installation
  /// manager running). Records every failed check in the context, reports cleared problems as ok
  /// events, and takes the endpoint and server address from the core configuration as the run's.
  /// When healthy, sets the status record's restore count to "0" and backs the agent up; on
  /// "repair", advances that count from the stored one (kept when it could not be read) and saves
  /// the event state.
  virtual HealthResult CheckKorvalisHealth(WatchdogExecutionContext& ctx) = 0;
};

/// A process answers to a requested name when its image name, or that name without its first
/// ".exe", equals the request ignoring letter case.
class ProcessControlManagerService {
 public:
  virtual ~ProcessControlManagerService() = default;
  /// Whether a process answers to the name. The end of the process list is not an error; any other
  /// failure of the walk is, unless a match came before it.
  virtual Result<bool> CheckRunningProcess(std::string_view name) = 0;
  /// CheckRunningProcess for each name in order, up to and including the first error; an
  /// implementation may answer them all from one look at the process list.
  virtual std::vector<Result<bool>> CheckRunningProcesses(std::span<const std::string_view> names) {
    std::vector<Result<bool>> answers;
    for (std::string_view name : names) {
      answers.push_back(CheckRunningProcess(name));
      if (!answers.back()) break;
    }
    return answers;
  }
  /// CheckRunningProcesses, told the processes likely to answer (the ids of the services' own
  /// processes): when each name is answered by one of them, alive, that settles it without a look
  /// at the whole process list; otherwise the list answers, as CheckRunningProcesses does.
  virtual std::vector<Result<bool>> CheckRunningProcessesAmong(std::span<const std::string_view> names,
                                                               std::span<const std::uint32_t> likely) {
    (void)likely;
    return CheckRunningProcesses(names);
  }
  /// The processes that answer to the name, with the error that cut the walk short (the count so
  /// far comes with it; 0 when the process list could not be taken at all).
  virtual ValueWithError<int> CountRunningProcess(std::string_view name) = 0;
  /// CountRunningProcess for each name in order, up to the first error, which comes with the
  /// counts so far (0 for the names not reached); an implementation may count them all in one look
  /// at the process list.
  virtual ValueWithError<std::vector<int>> CountRunningProcesses(std::span<const std::string_view> names) {
    ValueWithError<std::vector<int>> counts{std::vector<int>(names.size(), 0), std::nullopt};
    for (std::size_t i = 0; i < names.size() && !counts.error; ++i) {
      auto one = CountRunningProcess(names[i]);
      counts.value[i] = one.value;
      counts.error = one.error;
    }
    return counts;
  }
  /// Enables the privilege (such as "SeDebugPrivilege") in this process's token. A privilege the
  /// account does not hold goes unnoticed.
  virtual Status EnableCurrentProcessPrivilege(std::string_view privilege) = 0;
  /// Splits `names` at every "," (pieces untrimmed) and terminates with exit code 0 every process
  /// that answers to a piece. Returns the process list's error, else a kill failure of the first
  /// piece that had one. Killed processes are not waited for.
  virtual Status KillCommaSepProcess(std::string_view names) = 0;
};

/// Each copies a component's files over the installed ones from the folder beside the watchdog
/// program that is named after the component (without "plugin\"), after making sure the
/// component's folder exists ("failed to create directory: '%s', error: '%s'"). The files are
/// copied one after the other; the first copy failure ends it and is returned. A file is replaced
/// only by a complete copy.
class ReplaceOperationsService {
 public:
  virtual ~ReplaceOperationsService() = default;
  /// agentcore: tarvex-agent-core.exe.
  virtual Status ReplaceAgentCore() = 0;
  /// agentmanager: tarvex-agent-manager.exe.
  virtual Status ReplaceAgentManager() = 0;
  /// plugin\asset: tarvex-asset-plugin.exe, asset_agent_plugin_cfg.json.
  virtual Status ReplaceAsset() = 0;
  /// installationmanager: tarvex-installation-manager.exe, tarvex_installation_manager_cfg.json.
  virtual Status ReplaceInstallationManager() = 0;
  /// plugin\version: tarvex-version-plugin.exe, version_agent_plugin_cfg.json,
  /// version_agent_plugin_status.json.
  virtual Status ReplaceVersion() = 0;
};

class RestoreOperationService {
 public:
  virtual ~RestoreOperationService() = default;
  /// Brings the installation back to a working baseline in one sweep, without looking at
  /// health-check findings: the endpoint identity in the core configuration, default content for a
  /// missing or incomplete configuration file, the agent stopped, its update state removed, its
  /// components replaced, the agent started. Without a Korvalis directory nothing is done; a failed
  /// write of a changed core configuration ends it early. Every other failure is logged or ignored
  /// and the sweep goes on.
  virtual void Restore() = 0;
};

class RestoreService {
 public:
  virtual ~RestoreService() = default;
  /// Stops the agent, restores every component the map flags (from its release package, else from
  /// the backup), installs a flagged missing service, resets the auto-update state, starts the
  /// agent, re-checks every triggered event and reports it resolved or not, and saves the event
  /// state. Always none: failures are logged, and the repairs' outcomes written to the status
  /// record.
  virtual Status Perform(std::string_view transactionID, const ComponentMap& components,
                         WatchdogExecutionContext& ctx) = 0;
};

class ServiceControlManagerService {
 public:
  virtual ~ServiceControlManagerService() = default;
  /// Brings the service (name matched ignoring case) to the state of `action` ("Stop" or "Start",
  /// exactly): 3 rounds of look, control when not there yet, 6-second pause. True as soon as a look
  /// finds the state; false after the third pause. False without error, and no control sent, for a
  /// service that is not installed (or when the services cannot be listed); an action it does not
  /// know sends no control and ends false after the pauses. Errors: the manager connection's or the
  /// service opening's.
  virtual Result<bool> CheckService(std::string_view name, std::string_view action) = 0;
  /// The configuration of the service (name matched ignoring case). Not installed (or the services
  /// cannot be listed): an empty record without error. A failure gives an empty record with the
  /// error. Either case also writes a line to standard error.
  virtual ValueWithError<platform::ServiceConfig> QueryServiceConfig(std::string_view name) = 0;
  /// CheckService; when the state was not reached, a line on standard error and CheckService's
  /// error (none when the state was simply never seen).
  virtual Status RecoverService(std::string_view name, std::string_view action) = 0;
  /// Marks the service of exactly this name for deletion; the first failing step's error.
  virtual Status ServiceDelete(std::string_view name) = 0;
};

class ServiceOperationsService {
 public:
  virtual ~ServiceOperationsService() = default;
  /// Running (state 4) or not, with the error of the manager, open or query step: a service that
  /// is not installed gives an error, not false alone.
  virtual ValueWithError<bool> CheckServiceStatus(std::string_view name) = 0;
  /// Releases the handle and reports the system's answer.
  virtual Status CloseService(platform::ServiceHandle& service) = 0;
  /// Marks the service of exactly this name for deletion; the first failing step's error (closing
  /// the handles included).
  virtual Status DeleteService(std::string_view name) = 0;
  /// Each opens the service of exactly this name with the rights to query its configuration and
  /// status, and those of its action (delete, start, stop); the system's error otherwise.
  virtual Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForDeleteAction(platform::ServiceManagerHandle& manager,
                                                                                      std::string_view name) = 0;
  virtual Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForQueryConfig(platform::ServiceManagerHandle& manager,
                                                                                     std::string_view name) = 0;
  virtual Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForStartAction(platform::ServiceManagerHandle& manager,
                                                                                     std::string_view name) = 0;
  virtual Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForStopAction(platform::ServiceManagerHandle& manager,
                                                                                    std::string_view name) = 0;
  /// The service's current status, or the system's error.
  virtual Result<platform::ServiceStatus> QueryServiceStatus(platform::ServiceHandle& service) = 0;
  /// Puts `token` in place of the word after the first "install" in the Korvalis service's
  /// ImagePath; an expandable value stays expandable. Errors: "Token is empty"; the registry's read
  /// or write error; "ImagePath of the Korvalis service has no install argument" (the value is then
  /// left as it was).
  virtual Status SetTokenInService(std::string_view token) = 0;
  /// Starts each service in order and polls up to 3 times, 3 s apart, for it to run. Trouble
  /// with single services is only logged; only a failed manager connection is an error.
  virtual Status StartServices(const std::vector<std::string>& names) = 0;
  /// Stops each service in order and polls up to 3 times, 3 s apart, for it to stop. A service
  /// that cannot be opened is skipped silently; only a failed manager connection is an error.
  virtual Status StopServices(const std::vector<std::string>& names) = 0;
};

class TaskSchedulerService {
 public:
  virtual ~TaskSchedulerService() = default;
  /// Removes the old-named task, registers the task from its XML definition and then with the
  /// configured create command, and sets its description; progress goes to the task log in the
  /// installation's log folder. Errors: "Korvalis directory path is empty", "Korvalis unable to
  /// execute command line", "Korvalis unable to start command line", "Korvalis task create
  /// parameter is empty" (after the XML registration), or the failure to write the XML file. The
  /// registration commands' own failures are not seen.
  virtual Status CreateTaskScheduler(std::string_view transactionID) = 0;
  /// Removes the old-named task, then runs the configured delete command. Errors: "Korvalis task
  /// delete parameter is empty", "Korvalis unable to execute command line", "Korvalis unable to
  /// start command line". The delete command's own failure is not seen.
  virtual Status DeleteTaskScheduler(std::string_view transactionID) = 0;
};

class UserInputService {
 public:
  virtual ~UserInputService() = default;
  /// Reads the run's command line (after the program path), ignoring letter case: "-action=" one of
  /// the known actions and "-display=" yes or no set the options (another value empties the
  /// option); other arguments are passed over. True when both options hold a value at the end
  /// (their defaults when not given). A usage request ("-usage", "-help", "?", "/?") shows the
  /// usage and gives false; so does an emptied option, after "Invalid arguments".
  virtual bool ParseArguments() = 0;
  /// Prints the usage text, then "Press 'Enter' to continue..." and waits for a line on standard
  /// input.
  virtual void ShowUsage() = 0;
};

class WatchdogHealthCheckAndRestoreDal {
 public:
  virtual ~WatchdogHealthCheckAndRestoreDal() = default;
  /// Runs the health check and sets the final status from its verdict: "healthy" and
  /// "undetermined" end there (none); any other verdict runs the restore with the check's
  /// components, and the restore's result is returned.
  virtual Status GetHealthCheckAndRestore(WatchdogExecutionContext& ctx) = 0;
};

class WatchdogHealthCheckAndRestoreService {
 public:
  virtual ~WatchdogHealthCheckAndRestoreService() = default;
  /// The default action: WatchdogHealthCheckAndRestoreDal's flow, and its result.
  virtual Status Process(WatchdogExecutionContext& ctx) = 0;
};

}  // namespace wd::model
