// The dependency factory hands out a new service object on every call, each holding the factory
// it came from, so that a substitute factory reaches every collaborator.
#include <gtest/gtest.h>

#include "app/dependency_factory.h"
#include "fakes/fake_platform.h"
#include "services/userinput/user_input.h"
#include "utils/run.h"

namespace wd::app {
namespace {

// The factory's getters are called twice and the addresses compared, then one service is followed
// back to the factory that made it. ExpectDistinct takes the getter as a callable and a name that
// goes into each failure message. Its ASSERT checks leave the helper, not the test, so after a
// null result the remaining getters are still tried. The second test derives a factory that
// overrides nothing and checks which object the user-input service points to.
template <class Get>
void ExpectDistinct(Get get, const char* name) {
  // Both results stay alive until the comparison: if the first were freed before the second call,
  // the allocator could reuse its address and two new objects would look like one.
  auto a = get();
  auto b = get();
  ASSERT_NE(a, nullptr) << name;
  ASSERT_NE(b, nullptr) << name;
  EXPECT_NE(a.get(), b.get()) << name;
}

TEST(DependencyFactory, EveryGetterReturnsANewObject) {
  fakes::FakePlatform platform;
  watchdogDepFactories f;
  ExpectDistinct([&] { return f.GetConfigDal(); }, "ConfigDal");
  ExpectDistinct([&] { return f.GetConfigService(); }, "ConfigService");
  ExpectDistinct([&] { return f.GetUserInputService(); }, "UserInputService");
  ExpectDistinct([&] { return f.GetProcessControlManagerService(); }, "ProcessControlManagerService");
  ExpectDistinct([&] { return f.GetServiceControlManagerService(); }, "ServiceControlManagerService");
  ExpectDistinct([&] { return f.GetServiceOperationsService(); }, "ServiceOperationsService");
  ExpectDistinct([&] { return f.GetHealthCheckService(); }, "HealthCheckService");
  ExpectDistinct([&] { return f.GetAutoUpdateCleanUpService(); }, "AutoUpdateCleanUpService");
  ExpectDistinct([&] { return f.GetBackupService(); }, "BackupService");
  ExpectDistinct([&] { return f.GetCommunicationService(); }, "CommunicationService");
  ExpectDistinct([&] { return f.GetRestoreService(); }, "RestoreService");
  ExpectDistinct([&] { return f.GetWatchdogHealthCheckAndRestoreDal(); }, "WatchdogHealthCheckAndRestoreDal");
  ExpectDistinct([&] { return f.GetWatchdogHealthCheckAndRestoreService(); }, "WatchdogHealthCheckAndRestoreService");
  ExpectDistinct([&] { return f.GetReplaceOperationsService(); }, "ReplaceOperationsService");
  ExpectDistinct([&] { return f.GetRestoreOperationService(); }, "RestoreOperationService");
  EXPECT_EQ(&f.GetServiceInit(), &f.GetServiceInit()) << "the one process-wide service-init record";
}

TEST(DependencyFactory, ServicesFetchCollaboratorsFromTheFactoryTheyCameFrom) {
  fakes::FakePlatform platform;
  struct Substitute : watchdogDepFactories {} f;
  auto input = f.GetUserInputService();
  auto* impl = dynamic_cast<services::userinput::UserInputImpl*>(input.get());
  ASSERT_NE(impl, nullptr);
  // The factory is converted to the dependency interface before comparing, so that both sides are
  // pointers to the same base part of the object.
  EXPECT_EQ(&impl->Dep, static_cast<model::WatchdogServiceDependencies*>(&f));
}

}  // namespace
}  // namespace wd::app
