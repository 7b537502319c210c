// The dependency factory: one getter per service, each returning a new object that holds the
// process's default logger and this factory. Tests derive from it and replace single getters.
#pragma once

#include "model/dependencies.h"

namespace wd::app {

// Supplies the program's implementations behind the abstract dependency set, so code that holds
// the base reference gets services without naming concrete types. The JSON helpers and the
// environment come back by value, clar's ServiceInit is borrowed by reference, and the others are
// handed over as unique_ptr for the caller to own. Because the getters are virtual and the factory
// passes itself on, an override in a derived class can also reach services built by the inherited
// getters. The class has no data members, so state shared between two calls must live elsewhere.
class watchdogDepFactories : public model::WatchdogServiceDependencies {
 public:
  model::DeserializerJSON GetDeserializerJSON() override { return {}; }
  model::SerializerJSON GetSerializerJSON() override { return {}; }
  env::Env GetEnv() override { return {}; }
  clar::ServiceInit& GetServiceInit() override;
  std::unique_ptr<model::ConfigDal> GetConfigDal() override;

  std::unique_ptr<model::AutoUpdateCleanUpService> GetAutoUpdateCleanUpService() override;
  std::unique_ptr<model::BackupService> GetBackupService() override;
  std::unique_ptr<model::CleanService> GetCleanService() override;
  std::unique_ptr<model::CommunicationService> GetCommunicationService() override;
  std::unique_ptr<model::ConfigService> GetConfigService() override;
  std::unique_ptr<model::HealthCheckService> GetHealthCheckService() override;
  std::unique_ptr<model::ProcessControlManagerService> GetProcessControlManagerService() override;
  std::unique_ptr<model::ReplaceOperationsService> GetReplaceOperationsService() override;
  std::unique_ptr<model::RestoreOperationService> GetRestoreOperationService() override;
  std::unique_ptr<model::RestoreService> GetRestoreService() override;
  std::unique_ptr<model::ServiceControlManagerService> GetServiceControlManagerService() override;
  std::unique_ptr<model::ServiceOperationsService> GetServiceOperationsService() override;
  std::unique_ptr<model::TaskSchedulerService> GetTaskSchedulerService() override;
  std::unique_ptr<model::UserInputService> GetUserInputService() override;
  std::unique_ptr<model::WatchdogHealthCheckAndRestoreDal> GetWatchdogHealthCheckAndRestoreDal() override;
  std::unique_ptr<model::WatchdogHealthCheckAndRestoreService> GetWatchdogHealthCheckAndRestoreService() override;
};

}  // namespace wd::app
