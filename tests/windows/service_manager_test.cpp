// What is particular to the service manager backend over the real service control manager, with
// the fixture services: the service's own process, the shared connection, the executables' own stop
// path, a killed service process and the settings Wine does not keep. The cases every backend shares
// are in the contract suite.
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

/// The image paths the agent's installer gives its two services.
std::string CoreImagePath() { return wintest::CoreServiceCommandLine(); }
std::string ManagerImagePath() {
  return wintest::Quoted(FixtureProgram(kManager)) + " \"Korvalis\" " + wintest::Quoted(kManagerLog) + " " +
         wintest::Quoted(kConfig);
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
    for (const auto& name : created_) wintest::RemoveService(name);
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

  std::unique_ptr<ServiceManagerHandle> manager_;
  std::vector<std::string> created_;
};

struct StartCase {
  const char* label;
  std::string (*imagePath)();
  std::string exe;
  std::vector<std::string> startArgs;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.label; }

class ServiceStartTest : public ServiceManagerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ServiceStartTest, RunsInItsOwnProcessUntilStopped) {
  const StartCase& c = GetParam();
  std::string name;
  auto service = CreateService(c.imagePath(), &name);
  ASSERT_TRUE(service);

  auto started = service->Start(c.startArgs);
  ASSERT_TRUE(started) << started.error().Message();
  ASSERT_TRUE(Eventually([&] { return StateOf(*service) == platform::kServiceRunning; }));
  const std::uint32_t pid = ServiceProcessId(name);
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(Listed(pid, c.exe));

  auto stopped = service->Stop();
  ASSERT_TRUE(stopped) << stopped.error().Message();
  EXPECT_TRUE(Eventually([&] { return StateOf(*service) == platform::kServiceStopped; }));
  EXPECT_TRUE(Eventually([&] { return !Listed(pid); }));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ServiceStartTest,
    ::testing::Values(StartCase{"CoreInstalledCommandLine", CoreImagePath, kCore, {}},
                      StartCase{"ManagerInstalledCommandLine", ManagerImagePath, kManager, {}},
                      StartCase{"CoreStartedWithArguments", CoreImagePath, kCore, {"Korvalis", "arg two"}}),
    [](const ::testing::TestParamInfo<StartCase>& p) { return std::string(p.param.label); });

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

}

TEST_F(ServiceManagerTest, ServiceListHoldsTheSystemsOwnServices) {
  auto names = manager_->ListServiceNames();
  ASSERT_TRUE(names) << names.error().Message();
  // The remote procedure call service runs on every Windows and in every Wine prefix.
  EXPECT_EQ(std::count(names->begin(), names->end(), "RpcSs"), 1);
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
  // The list of the services says the same of it.
  const std::string_view names[] = {name};
  auto listed = manager_->ListStatuses(names);
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_TRUE(listed->front());
  EXPECT_EQ(*listed->front(), *status);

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
