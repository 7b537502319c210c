// The dependency interfaces: what a service may ask the dependency factory for. Every getter of a
// service returns a new object that holds the process's default logger and the factory itself.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "common/clar/clar.h"
#include "common/env/env.h"
#include "common/json/json.h"
#include "model/services.h"

namespace wd::model {

/// The stateless JSON reader of the common library.
struct DeserializerJSON {
  template <class T>
  Status ReadFile(T* target, std::string_view path) const {
    return json::ReadFile(target, path);
  }
  template <class T>
  Status ReadString(T* target, std::string_view text) const {
    return json::ReadString(target, text);
  }
};

/// The stateless JSON writer of the common library. Files are replaced whole, never rewritten in
/// place, so an interrupted write leaves the previous file as it was.
struct SerializerJSON {
  template <class T>
  Status WriteFile(std::string_view path, const T& value) const {
    return json::WriteFileAtomic(path, value);
  }
  template <class T>
  Result<std::string> Serialize(const T& value) const {
    return json::Serialize(value);
  }
};

/// The JSON reader and writer, which every dependency interface offers (declared once, so that a
/// factory satisfying several interfaces has one of each).
class JsonDependencies {
 public:
  virtual ~JsonDependencies() = default;
  virtual DeserializerJSON GetDeserializerJSON() = 0;
  virtual SerializerJSON GetSerializerJSON() = 0;
};

class ConfigDalDependencies : public virtual JsonDependencies {
 public:
  virtual env::Env GetEnv() = 0;
  virtual clar::ServiceInit& GetServiceInit() = 0;
};

class ConfigServiceDependencies : public virtual ConfigDalDependencies {
 public:
  virtual std::unique_ptr<ConfigDal> GetConfigDal() = 0;
};

/// What a data-access object that only turns records into bytes needs. (The stream providers of a
/// message-driven host are not part of the command-line program.)
class WatchdogDalDependencies : public virtual JsonDependencies {};

class WatchdogServiceDependencies : public virtual ConfigServiceDependencies, public virtual WatchdogDalDependencies {
 public:
  virtual std::unique_ptr<AutoUpdateCleanUpService> GetAutoUpdateCleanUpService() = 0;
  virtual std::unique_ptr<BackupService> GetBackupService() = 0;
  virtual std::unique_ptr<CleanService> GetCleanService() = 0;
  virtual std::unique_ptr<CommunicationService> GetCommunicationService() = 0;
  virtual std::unique_ptr<ConfigService> GetConfigService() = 0;
  virtual std::unique_ptr<HealthCheckService> GetHealthCheckService() = 0;
  virtual std::unique_ptr<ProcessControlManagerService> GetProcessControlManagerService() = 0;
  virtual std::unique_ptr<ReplaceOperationsService> GetReplaceOperationsService() = 0;
  virtual std::unique_ptr<RestoreOperationService> GetRestoreOperationService() = 0;
  virtual std::unique_ptr<RestoreService> GetRestoreService() = 0;
  virtual std::unique_ptr<ServiceControlManagerService> GetServiceControlManagerService() = 0;
  virtual std::unique_ptr<ServiceOperationsService> GetServiceOperationsService() = 0;
  virtual std::unique_ptr<TaskSchedulerService> GetTaskSchedulerService() = 0;
  virtual std::unique_ptr<UserInputService> GetUserInputService() = 0;
  virtual std::unique_ptr<WatchdogHealthCheckAndRestoreDal> GetWatchdogHealthCheckAndRestoreDal() = 0;
  virtual std::unique_ptr<WatchdogHealthCheckAndRestoreService> GetWatchdogHealthCheckAndRestoreService() = 0;
};

}  // namespace wd::model
