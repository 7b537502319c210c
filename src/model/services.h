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

#include "common/base/error.h"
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
  virtual void Autoupdatecleanup(WatchdogExecutionContext& ctx) = 0;
};

class BackupService {
 public:
  virtual ~BackupService() = default;
  virtual Status Perform(std::string_view transactionID, WatchdogExecutionContext& ctx) = 0;
};

class CleanService {
 public:
  virtual ~CleanService() = default;
  virtual Status Clean(WatchdogExecutionContext& ctx) = 0;
  virtual Status CleanUpmirlFilesWithContent(std::string_view path) = 0;
  virtual Status DeleteRegistry() = 0;
  virtual Status RegistryClean(WatchdogExecutionContext& ctx, const std::vector<std::string>& keys) = 0;
};

class CommunicationService {
 public:
  virtual ~CommunicationService() = default;
  virtual std::string GetPrivateEndpointID() = 0;
  virtual void PostAPIModelToDC(WatchdogExecutionContext& ctx, const std::string& agentServiceURL,
                                const std::string& endpointID) = 0;
  virtual void SendDatatoELK(RunLog* runLog, const std::string& agentServiceURL, const std::string& endpointID) = 0;
  /// None only when the server answered the heartbeat deletion with a 2xx status; otherwise why not.
  virtual Status SendDeleteHeartbeatRequest(const std::string& agentServiceURL, const std::string& endpointID) = 0;
};

class ConfigDal {
 public:
  virtual ~ConfigDal() = default;
  virtual ChecksumConfig GetCheckSumConfig() = 0;
  virtual Result<RestoreConfig> GetRestoreConfig() = 0;
  virtual Result<WatchdogPluginConfig> GetWatchdogPluginConf() = 0;
  virtual Result<std::map<std::string, json::Any>> GetWatchdogPluginConfMap() = 0;
  virtual Status SetChecksumConfig(const ChecksumConfig& config) = 0;
  virtual Status SetRestoreConfig(const RestoreConfig& config) = 0;
  virtual Status SetWatchdogPluginMap(const std::map<std::string, json::Any>& config) = 0;
  virtual Status UpdateLastExecutionTime(std::string_view time, const WatchdogExecutionContext& ctx) = 0;
  virtual Status UpdateRestoreCountInCfg(std::string_view value, std::string_view key, std::string_view unused) = 0;
};

class ConfigService {
 public:
  virtual ~ConfigService() = default;
  virtual ChecksumConfig GetCheckSumConfig() = 0;
  virtual Result<RestoreConfig> GetRestoreConfig() = 0;
  virtual Result<std::map<std::string, json::Any>> GetWatchdogPluginConfMap() = 0;
  /// The process-wide configuration record, with its path defaults; on a read failure the record
  /// comes with the error.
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
  virtual void BasicRunEvenHealthy() = 0;
  virtual HealthResult CheckKorvalisHealth(WatchdogExecutionContext& ctx) = 0;
};

class ProcessControlManagerService {
 public:
  virtual ~ProcessControlManagerService() = default;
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
  /// The matching processes counted, and the error that stopped the walk, if any.
  virtual ValueWithError<int> CountRunningProcess(std::string_view name) = 0;
  virtual Status EnableCurrentProcessPrivilege(std::string_view privilege) = 0;
  virtual Status KillCommaSepProcess(std::string_view names) = 0;
};

class ReplaceOperationsService {
 public:
  virtual ~ReplaceOperationsService() = default;
  virtual Status ReplaceAgentCore() = 0;
  virtual Status ReplaceAgentManager() = 0;
  virtual Status ReplaceAsset() = 0;
  virtual Status ReplaceInstallationManager() = 0;
  virtual Status ReplaceVersion() = 0;
};

class RestoreOperationService {
 public:
  virtual ~RestoreOperationService() = default;
  virtual void Restore() = 0;
};

class RestoreService {
 public:
  virtual ~RestoreService() = default;
  virtual Status Perform(std::string_view transactionID, const ComponentMap& components,
                         WatchdogExecutionContext& ctx) = 0;
};

class ServiceControlManagerService {
 public:
  virtual ~ServiceControlManagerService() = default;
  virtual Result<bool> CheckService(std::string_view name, std::string_view action) = 0;
  virtual ValueWithError<platform::ServiceConfig> QueryServiceConfig(std::string_view name) = 0;
  virtual Status RecoverService(std::string_view name, std::string_view action) = 0;
  virtual Status ServiceDelete(std::string_view name) = 0;
};

class ServiceOperationsService {
 public:
  virtual ~ServiceOperationsService() = default;
  /// Whether the service runs, with the error of the manager, open or query step.
  virtual ValueWithError<bool> CheckServiceStatus(std::string_view name) = 0;
  virtual Status CloseService(platform::ServiceHandle& service) = 0;
  virtual Status DeleteService(std::string_view name) = 0;
  virtual Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForDeleteAction(platform::ServiceManagerHandle& manager,
                                                                                      std::string_view name) = 0;
  virtual Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForQueryConfig(platform::ServiceManagerHandle& manager,
                                                                                     std::string_view name) = 0;
  virtual Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForStartAction(platform::ServiceManagerHandle& manager,
                                                                                     std::string_view name) = 0;
  virtual Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForStopAction(platform::ServiceManagerHandle& manager,
                                                                                    std::string_view name) = 0;
  /// The status, or the system error (an all-zero status goes with it).
  virtual Result<platform::ServiceStatus> QueryServiceStatus(platform::ServiceHandle& service) = 0;
  virtual Status SetTokenInService(std::string_view token) = 0;
  virtual Status StartServices(const std::vector<std::string>& names) = 0;
  virtual Status StopServices(const std::vector<std::string>& names) = 0;
};

class TaskSchedulerService {
 public:
  virtual ~TaskSchedulerService() = default;
  virtual Status CreateTaskScheduler(std::string_view transactionID) = 0;
  virtual Status DeleteTaskScheduler(std::string_view transactionID) = 0;
};

class UserInputService {
 public:
  virtual ~UserInputService() = default;
  virtual bool ParseArguments() = 0;
  virtual void ShowUsage() = 0;
};

class WatchdogHealthCheckAndRestoreDal {
 public:
  virtual ~WatchdogHealthCheckAndRestoreDal() = default;
  virtual Status GetHealthCheckAndRestore(WatchdogExecutionContext& ctx) = 0;
};

class WatchdogHealthCheckAndRestoreService {
 public:
  virtual ~WatchdogHealthCheckAndRestoreService() = default;
  virtual Status Process(WatchdogExecutionContext& ctx) = 0;
};

}  // namespace wd::model
