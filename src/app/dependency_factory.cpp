/*
 * Connects the program's dependency interface to the modules that implement it. Each getter
 * forwards to a free function in the module's own namespace and passes the factory itself along,
 * so a service can obtain its collaborators through the same object. Results go back unchanged,
 * null included, and the caller decides what a missing service means. A new dependency needs its
 * getter in the interface, in the class and here.
 */
#include "app/dependency_factory.h"

#include "dal/config/config_dal.h"
#include "dal/healthcheckandrestore/health_check_and_restore_dal.h"
#include "services/autoupdatecleanup/auto_update_cleanup.h"
#include "services/backup/backup.h"
#include "services/clean/clean.h"
#include "services/communication/communication.h"
#include "services/config/config_service.h"
#include "services/healthcheck/health_check.h"
#include "services/healthcheckandrestore/health_check_and_restore.h"
#include "services/processcontrolmanager/process_control_manager.h"
#include "services/replaceoperations/replace_operations.h"
#include "services/restore/restore_impl.h"
#include "services/restoreoperation/restore_operation.h"
#include "services/servicecontrolmanager/service_control_manager.h"
#include "services/serviceoperations/service_operations.h"
#include "services/taskScheduler/task_scheduler.h"
#include "services/userinput/user_input.h"

namespace wd::app {

// The caller borrows this object from clar and must not delete it, unlike the results of the other
// getters here.
clar::ServiceInit& watchdogDepFactories::GetServiceInit() { return clar::GetServiceInit(); }

// Ownership moves to the caller, while the factory is lent to the data layer and must stay alive
// as long as that object uses it.
std::unique_ptr<model::ConfigDal> watchdogDepFactories::GetConfigDal() { return dal::config::GetConfigDal(*this); }
std::unique_ptr<model::ConfigService> watchdogDepFactories::GetConfigService() {
  return services::config::GetConfigService(*this);
}
std::unique_ptr<model::UserInputService> watchdogDepFactories::GetUserInputService() {
  return services::userinput::GetUserInputService(*this);
}

// A null result is tolerated by the action run: it records the service as missing and still sets
// the action's closing status.
std::unique_ptr<model::AutoUpdateCleanUpService> watchdogDepFactories::GetAutoUpdateCleanUpService() {
  return services::autoupdatecleanup::GetAutoUpdateCleanUpService(*this);
}
std::unique_ptr<model::BackupService> watchdogDepFactories::GetBackupService() {
  return services::backup::GetBackupService(*this);
}
std::unique_ptr<model::CleanService> watchdogDepFactories::GetCleanService() {
  return services::clean::GetCleanService(*this);
}
std::unique_ptr<model::CommunicationService> watchdogDepFactories::GetCommunicationService() {
  return services::communication::GetCommunicationService(*this);
}
std::unique_ptr<model::HealthCheckService> watchdogDepFactories::GetHealthCheckService() {
  return services::healthcheck::GetHealthCheckService(*this);
}
// An action run asks for this service before anything else, and a null result ends it before a
// context or run log exists.
std::unique_ptr<model::ProcessControlManagerService> watchdogDepFactories::GetProcessControlManagerService() {
  return services::processcontrolmanager::GetProcessControlManagerService(*this);
}
std::unique_ptr<model::ReplaceOperationsService> watchdogDepFactories::GetReplaceOperationsService() {
  return services::replaceoperations::GetReplaceOperationsService(*this);
}
std::unique_ptr<model::RestoreOperationService> watchdogDepFactories::GetRestoreOperationService() {
  return services::restoreoperation::GetRestoreOperationService(*this);
}
std::unique_ptr<model::RestoreService> watchdogDepFactories::GetRestoreService() {
  return services::restore::GetRestoreService(*this);
}
std::unique_ptr<model::ServiceControlManagerService> watchdogDepFactories::GetServiceControlManagerService() {
  return services::servicecontrolmanager::GetServiceControlManagerService(*this);
}
std::unique_ptr<model::ServiceOperationsService> watchdogDepFactories::GetServiceOperationsService() {
  return services::serviceoperations::GetServiceOperationsService(*this);
}
// Used for the create and delete task commands, which bypass the action run and its run log.
std::unique_ptr<model::TaskSchedulerService> watchdogDepFactories::GetTaskSchedulerService() {
  return services::taskScheduler::GetTaskSchedulerService(*this);
}
std::unique_ptr<model::WatchdogHealthCheckAndRestoreDal> watchdogDepFactories::GetWatchdogHealthCheckAndRestoreDal() {
  return dal::healthcheckandrestore::GetWatchdogHealthCheckAndRestoreDal(*this);
}
std::unique_ptr<model::WatchdogHealthCheckAndRestoreService>
watchdogDepFactories::GetWatchdogHealthCheckAndRestoreService() {
  return services::healthcheckandrestore::GetWatchdogHealthCheckAndRestoreService(*this);
}

}  // namespace wd::app
