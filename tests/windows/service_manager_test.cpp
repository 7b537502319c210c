// The service manager backend against the real service control manager, with the fixture
// services: create, configure, start, stop, rights, delete, and the executables' own stop path.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fixture_support.h"
#include "platform/win32/backends_launcher.h"
#include "platform/win32/backends_processes.h"
#include "platform/win32/backends_services.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"

namespace wd {
namespace {

using platform::ServiceHandle;
using platform::ServiceManagerHandle;
using wintest::Eventually;
using wintest::FixtureProgram;
using wintest::Listed;

constexpr const char* kCore = "tarvex-agent-core.exe";
constexpr const char* kManager = "tarvex-agent-manager.exe";
constexpr const char* kConfig = R"(C:\Program Files (x86)\Korvalis\config\tarvex_agent_core_cfg.json)";
constexpr const char* kCoreLog = R"(C:\Program Files (x86)\Korvalis\log\tarvex_agent_core.log)";
constexpr const char* kManagerLog = R"(C:\Program Files (x86)\Korvalis\log\tarvex_agent_manager.log)";

std::string Quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  out.append(text);
  out.push_back('"');
  return out;
}

/// The image paths the agent's installer gives its two services.
std::string CoreImagePath() {
  return Quoted(FixtureProgram(kCore)) + " " + Quoted(kConfig) + " " + Quoted(kCoreLog) + " install .";
}
std::string ManagerImagePath() {
  return Quoted(FixtureProgram(kManager)) + " \"Korvalis\" " + Quoted(kManagerLog) + " " + Quoted(kConfig);
}

std::int64_t CodeOf(const Status& s) { return s ? 0 : s.error().Code(); }
template <class T>
std::int64_t CodeOf(const Result<T>& r) {
  return r ? 0 : r.error().Code();
}

/// The process id the service control manager holds for the service (0 when it has none).
std::uint32_t ServiceProcessId(const std::string& name) {
  platform::win32::UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  platform::win32::UniqueScHandle service(
      ::OpenServiceW(manager.get(), platform::win32::Widen(name).c_str(), SERVICE_QUERY_STATUS));
  SERVICE_STATUS_PROCESS sp{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&sp), sizeof sp,
                              &needed)) {
    return 0;
  }
  return sp.dwProcessId;
}

std::uint32_t StateOf(ServiceHandle& service) {
  auto status = service.QueryStatus();
  return status ? status->currentState : 0;
}

/// Every test service gets a unique name and is stopped and deleted when the test ends, passed or not.
class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto manager = platform::Win32ServiceManager().Connect(platform::kScManagerAllAccess);
    ASSERT_TRUE(manager) << manager.error().Message();
    manager_ = std::move(*manager);
  }

  void TearDown() override {
    for (const auto& name : created_) Remove(name);
  }

  std::unique_ptr<ServiceHandle> CreateService(const std::string& binaryPath, std::string* name) {
    *name = wintest::UniqueName("WdTestSvc");
    created_.push_back(*name);
    platform::ServiceCreateParams params;
    params.name = *name;
    params.displayName = *name + " display";
    params.binaryPath = binaryPath;
    params.startType = platform::kServiceDemandStart;
    auto service = manager_->Create(params);
    EXPECT_TRUE(service) << service.error().Message();
    return service ? std::move(*service) : nullptr;
  }

  static void Remove(const std::string& name) {
    auto manager = platform::Win32ServiceManager().Connect(platform::kScManagerAllAccess);
    if (!manager) return;
    auto service = (*manager)->Open(name, platform::kServiceAllAccess);
    if (!service) return;
    if (StateOf(**service) != platform::kServiceStopped) {
      (void)(*service)->Stop();
      Eventually([&] { return StateOf(**service) == platform::kServiceStopped; });
    }
    (void)(*service)->MarkForDelete();
  }

  std::unique_ptr<ServiceManagerHandle> manager_;
  std::vector<std::string> created_;
};

TEST_F(ServiceManagerTest, CreatedServiceReadsBackItsConfiguration) {
  std::string name;
  auto service = CreateService(CoreImagePath(), &name);
  ASSERT_TRUE(service);

  auto config = service->QueryConfig();
  ASSERT_TRUE(config) << config.error().Message();
  EXPECT_EQ(config->serviceType, platform::kServiceWin32OwnProcess);
  EXPECT_EQ(config->startType, platform::kServiceDemandStart);
  EXPECT_EQ(config->errorControl, platform::kServiceErrorNormal);
  EXPECT_EQ(config->binaryPathName, CoreImagePath());
  EXPECT_EQ(config->displayName, name + " display");
  EXPECT_EQ(config->serviceStartName, "LocalSystem");
  EXPECT_EQ(config->description, "");
  EXPECT_FALSE(config->delayedAutoStart);

  ASSERT_TRUE(service->SetDescription("Korvalis Service"));
  config = service->QueryConfig();
  ASSERT_TRUE(config) << config.error().Message();
  EXPECT_EQ(config->description, "Korvalis Service");

  platform::ServiceCreateParams again;
  again.name = name;
  again.binaryPath = CoreImagePath();
  EXPECT_EQ(CodeOf(manager_->Create(again)), ERROR_SERVICE_EXISTS);
}

struct StartCase {
  const char* label;
  std::string (*imagePath)();
  std::string exe;
  std::vector<std::string> startArgs;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.label; }

class ServiceStartTest : public ServiceManagerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ServiceStartTest, RunsInItsOwnProcessAndStops) {
  const StartCase& c = GetParam();
  std::string name;
  auto service = CreateService(c.imagePath(), &name);
  ASSERT_TRUE(service);
  ASSERT_EQ(StateOf(*service), platform::kServiceStopped);

  auto started = service->Start(c.startArgs);
  ASSERT_TRUE(started) << started.error().Message();
  ASSERT_TRUE(Eventually([&] { return StateOf(*service) == platform::kServiceRunning; }));
  const std::uint32_t pid = ServiceProcessId(name);
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(Listed(pid, c.exe));
  EXPECT_EQ(CodeOf(service->Start({})), ERROR_SERVICE_ALREADY_RUNNING);

  auto stopped = service->Stop();
  ASSERT_TRUE(stopped) << stopped.error().Message();
  EXPECT_TRUE(stopped->currentState == platform::kServiceStopPending ||
              stopped->currentState == platform::kServiceStopped)
      << stopped->currentState;
  EXPECT_TRUE(Eventually([&] { return StateOf(*service) == platform::kServiceStopped; }));
  EXPECT_TRUE(Eventually([&] { return !Listed(pid); }));
  EXPECT_EQ(CodeOf(service->Stop()), ERROR_SERVICE_NOT_ACTIVE);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ServiceStartTest,
    ::testing::Values(StartCase{"CoreInstalledCommandLine", CoreImagePath, kCore, {}},
                      StartCase{"ManagerInstalledCommandLine", ManagerImagePath, kManager, {}},
                      StartCase{"CoreStartedWithArguments", CoreImagePath, kCore, {"Korvalis", "arg two"}}),
    [](const ::testing::TestParamInfo<StartCase>& p) { return std::string(p.param.label); });

TEST_F(ServiceManagerTest, DisabledServiceIsRefusedAStart) {
  std::string name;
  auto service = CreateService(CoreImagePath(), &name);
  ASSERT_TRUE(service);

  ASSERT_TRUE(service->ChangeStartType(platform::kServiceDisabled));
  auto config = service->QueryConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->startType, platform::kServiceDisabled);
  EXPECT_EQ(CodeOf(service->Start({})), ERROR_SERVICE_DISABLED);
  EXPECT_EQ(StateOf(*service), platform::kServiceStopped);

  ASSERT_TRUE(service->ChangeStartType(platform::kServiceDemandStart));
  config = service->QueryConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->startType, platform::kServiceDemandStart);
  EXPECT_TRUE(service->Start({}));
}

TEST_F(ServiceManagerTest, HandleRightsAreEnforced) {
  std::string name;
  ASSERT_TRUE(CreateService(CoreImagePath(), &name));
  auto queryOnly = manager_->Open(name, platform::kServiceQueryConfig | platform::kServiceQueryStatus);
  ASSERT_TRUE(queryOnly) << queryOnly.error().Message();
  ServiceHandle& service = **queryOnly;

  EXPECT_TRUE(service.QueryStatus());
  EXPECT_TRUE(service.QueryConfig());
  struct Refused {
    const char* operation;
    std::int64_t code;
  };
  const Refused refused[] = {
      {"Start", CodeOf(service.Start({}))},
      {"Stop", CodeOf(service.Stop())},
      {"ChangeStartType", CodeOf(service.ChangeStartType(platform::kServiceDisabled))},
      {"MarkForDelete", CodeOf(service.MarkForDelete())},
  };
  for (const auto& r : refused) EXPECT_EQ(r.code, ERROR_ACCESS_DENIED) << r.operation;
  EXPECT_EQ(StateOf(service), platform::kServiceStopped);
}

TEST_F(ServiceManagerTest, DeletedServiceIsGoneOnceItsHandlesAreClosed) {
  std::string name;
  auto service = CreateService(CoreImagePath(), &name);
  ASSERT_TRUE(service);
  ASSERT_TRUE(service->MarkForDelete());
  EXPECT_EQ(CodeOf(service->MarkForDelete()), ERROR_SERVICE_MARKED_FOR_DELETE);
  ASSERT_TRUE(service->Close());
  EXPECT_EQ(CodeOf(manager_->Open(name, platform::kServiceQueryStatus)), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceManagerTest, MissingServiceIsNotFound) {
  const std::string missing = wintest::UniqueName("WdNoSuchService");
  EXPECT_EQ(CodeOf(manager_->Open(missing, platform::kServiceQueryStatus)), ERROR_SERVICE_DOES_NOT_EXIST);
  auto names = manager_->ListServiceNames();
  ASSERT_TRUE(names) << names.error().Message();
  EXPECT_EQ(std::count(names->begin(), names->end(), missing), 0);
}

TEST_F(ServiceManagerTest, ServiceListHoldsTheTestService) {
  std::string first;
  std::string second;
  ASSERT_TRUE(CreateService(CoreImagePath(), &first));
  ASSERT_TRUE(CreateService(ManagerImagePath(), &second));
  auto names = manager_->ListServiceNames();
  ASSERT_TRUE(names) << names.error().Message();
  EXPECT_EQ(std::count(names->begin(), names->end(), first), 1);
  EXPECT_EQ(std::count(names->begin(), names->end(), second), 1);
  EXPECT_GT(names->size(), 2u);  // the system's own services are listed too
}

TEST_F(ServiceManagerTest, HandlesShareOneConnectionPerRightsThatOutlivesTheirClose) {
  std::string name;
  ASSERT_TRUE(CreateService(CoreImagePath(), &name));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto manager = platform::Win32ServiceManager().Connect(platform::kScManagerAllAccess);
    ASSERT_TRUE(manager) << manager.error().Message();
    auto names = (*manager)->ListServiceNames();
    ASSERT_TRUE(names) << names.error().Message();
    EXPECT_EQ(std::count(names->begin(), names->end(), name), 1);
    ASSERT_TRUE((*manager)->Close());
    // The connection stays for the next handle; this one still reaches it.
    EXPECT_TRUE((*manager)->Open(name, platform::kServiceQueryStatus));
  }

  // Other rights are another connection, and the system holds it to them.
  auto enumerateOnly = platform::Win32ServiceManager().Connect(SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
  ASSERT_TRUE(enumerateOnly) << enumerateOnly.error().Message();
  EXPECT_TRUE((*enumerateOnly)->ListServiceNames());
  platform::ServiceCreateParams params;
  params.name = wintest::UniqueName("WdTestSvc");
  created_.push_back(params.name);
  params.displayName = params.name;
  params.binaryPath = CoreImagePath();
  params.startType = platform::kServiceDemandStart;
  EXPECT_EQ(CodeOf((*enumerateOnly)->Create(params)), ERROR_ACCESS_DENIED);
}

struct StopServiceCase {
  const char* label;
  std::string (*imagePath)();
  std::string exe;
  std::vector<std::string> args;  // the agent's own stop command; "--service=" is added
};

void PrintTo(const StopServiceCase& c, std::ostream* os) { *os << c.label; }

class StopServiceArgumentTest : public ServiceManagerTest, public ::testing::WithParamInterface<StopServiceCase> {};

TEST_P(StopServiceArgumentTest, ExecutableStopsItsOwnRunningService) {
  const StopServiceCase& c = GetParam();
  std::string name;
  auto service = CreateService(c.imagePath(), &name);
  ASSERT_TRUE(service);
  ASSERT_TRUE(service->Start({}));
  ASSERT_TRUE(Eventually([&] { return StateOf(*service) == platform::kServiceRunning; }));

  std::vector<std::string> args = c.args;
  args.push_back("--service=" + name);
  auto pid = platform::Win32Launcher().StartHidden(FixtureProgram(c.exe), args);
  ASSERT_TRUE(pid) << pid.error().Message();
  EXPECT_TRUE(Eventually([&] { return StateOf(*service) == platform::kServiceStopped; }));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, StopServiceArgumentTest,
    ::testing::Values(StopServiceCase{"Core", CoreImagePath, kCore, {kConfig, kCoreLog, "stopservice"}},
                      StopServiceCase{"Manager", ManagerImagePath, kManager, {"stopservice", kManagerLog, kConfig}}),
    [](const ::testing::TestParamInfo<StopServiceCase>& p) { return std::string(p.param.label); });

TEST_F(ServiceManagerTest, ServiceWhoseProcessWasKilledIsReportedStoppedAndStartsAgain) {
  std::string name;
  auto service = CreateService(CoreImagePath(), &name);
  ASSERT_TRUE(service);
  ASSERT_TRUE(service->Start({}));
  ASSERT_TRUE(Eventually([&] { return StateOf(*service) == platform::kServiceRunning; }));
  const std::uint32_t pid = ServiceProcessId(name);
  ASSERT_NE(pid, 0u);

  ASSERT_TRUE(platform::Win32ProcessTable().Terminate(pid, 3));
  // Wine itself keeps reporting RUNNING with the dead process id; the backend reports what
  // Windows reports.
  ASSERT_TRUE(Eventually([&] { return StateOf(*service) == platform::kServiceStopped; }));
  auto status = service->QueryStatus();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->win32ExitCode, static_cast<std::uint32_t>(ERROR_PROCESS_ABORTED));
  EXPECT_EQ(status->controlsAccepted, 0u);

  ASSERT_TRUE(service->Start({}));
  ASSERT_TRUE(Eventually([&] { return StateOf(*service) == platform::kServiceRunning; }));
  EXPECT_NE(ServiceProcessId(name), pid);
}

TEST_F(ServiceManagerTest, DelayedAutoStartIsStoredOrRefusedAsUnsupported) {
  std::string name;
  auto service = CreateService(CoreImagePath(), &name);
  ASSERT_TRUE(service);
  ASSERT_TRUE(service->ChangeStartType(platform::kServiceAutoStart));
  auto set = service->SetDelayedAutoStart(true);
  auto config = service->QueryConfig();
  ASSERT_TRUE(config) << config.error().Message();
  if (set) {
    EXPECT_TRUE(config->delayedAutoStart);
  } else {
    // Wine does not support the setting (124); the failure is reported, never hidden.
    EXPECT_EQ(set.error().Code(), ERROR_INVALID_LEVEL);
    EXPECT_FALSE(config->delayedAutoStart);
  }
  ASSERT_TRUE(service->ChangeStartType(platform::kServiceDemandStart));
}

TEST_F(ServiceManagerTest, FailureActionsAreAccepted) {
  std::string name;
  auto service = CreateService(CoreImagePath(), &name);
  ASSERT_TRUE(service);
  // Wine answers success without storing the actions, so only the call itself can be checked.
  const std::vector<platform::ServiceFailureAction> actions(3, platform::ServiceFailureAction{0, 60000});
  auto set = service->SetFailureActions(actions, 0);
  EXPECT_TRUE(set) << set.error().Message();
}

}  // namespace
}  // namespace wd
