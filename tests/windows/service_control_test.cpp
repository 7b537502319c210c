// Service control against the real service control manager with the fixture services: status of a
// missing service, stop and start through the service manager, `sc` and the agent executables'
// own "stopservice", installation with the fixed settings, the disabled test, deletion and the
// install token in the core service's registry key. The pauses are the program's real ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/capturing_console.h"
#include "fakes/capture_writer.h"
#include "fixture_support.h"
#include "platform/win32/backends_services.h"
#include "platform/win32/platform_win32.h"

#include "app/dependency_factory.h"
#include "base/paths.h"
#include "common/runtime/logger/logger.h"
#include "services/servicecontrolmanager/service_control_manager.h"
#include "services/serviceoperations/service_operations.h"
#include "utils/discovery.h"
#include "utils/run.h"
#include "utils/services.h"

namespace wd {
namespace {

namespace fs = std::filesystem;
using platform::kServiceRunning;
using platform::kServiceStopped;
using wintest::Eventually;
using wintest::FixtureProgram;

// Creates throwaway services from fixture executables, drives them through operations_, control_
// and the utils functions, and checks the outcome by a second route: StateOf and Installed ask the
// service manager directly, and console_ holds the operator output. Names go into created_ before
// the service exists, so TearDown can remove it even when an assertion fails halfway.
// AgentServicesWineTest adds a copied installation folder and the agent's fixed service names, for
// the operations that take no service name.
constexpr const char* kConfig = R"(C:\Program Files (x86)\Korvalis\config\tarvex_agent_core_cfg.json)";
constexpr const char* kCoreLog = R"(C:\Program Files (x86)\Korvalis\log\tarvex_agent_core.log)";
constexpr const char* kManagerLog = R"(C:\Program Files (x86)\Korvalis\log\tarvex_agent_manager.log)";

// The paths contain spaces, so without the quotes the command line would be split inside "Program
// Files (x86)".
std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

/// The command lines the agent's installer gives its two services.
std::string CoreCommandLine(std::string_view exe, std::string_view config, std::string_view log,
                            std::string_view tail = "install .") {
  // Gives "exe" "config" "log" install . with the tail left unquoted, so that it can hold several
  // arguments.
  return Quoted(exe) + " " + Quoted(config) + " " + Quoted(log) + " " + std::string(tail);
}
// The log comes before the config here, the reverse of the core service's order.
std::string ManagerCommandLine(std::string_view exe, std::string_view config, std::string_view log) {
  return Quoted(exe) + " \"Korvalis\" " + Quoted(log) + " " + Quoted(config);
}

// Changes ASCII letters only and does not depend on the locale. The tests use it to ask for a
// service in a case other than the one it was created with.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return s;
}
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  return s;
}

using fakes::CapturingConsole;

using fakes::CaptureWriter;

// Copies the real platform and swaps one pointer. The console is not owned by the result and must
// outlive it.
platform::Platform WithConsole(platform::Console& console) {
  platform::Platform view = platform::win32::Win32Platform();
  view.console = &console;
  return view;
}

// Returns 0 when the manager, the service or its status can't be had. Windows numbers service
// states from 1, so 0 matches no real state, and waiting for kServiceStopped does not succeed on a
// service that is gone.
std::uint32_t StateOf(std::string_view name) {
  auto manager = platform::Win32ServiceManager().Connect(platform::kScManagerConnect);
  if (!manager) return 0;
  auto service = (*manager)->Open(name, platform::kServiceQueryStatus);
  if (!service) return 0;
  auto status = (*service)->QueryStatus();
  return status ? status->currentState : 0;
}

// Opens the service with the query right only. A manager that can't be reached also gives false.
bool Installed(std::string_view name) {
  auto manager = platform::Win32ServiceManager().Connect(platform::kScManagerConnect);
  return manager && (*manager)->Open(name, platform::kServiceQueryStatus).has_value();
}

/// Stops the service when it runs and deletes it; a service that is not there is fine.
void Remove(const std::string& name) {
  auto manager = platform::Win32ServiceManager().Connect(platform::kScManagerAllAccess);
  if (!manager) return;
  auto service = (*manager)->Open(name, platform::kServiceAllAccess);
  if (!service) return;
  if (StateOf(name) != kServiceStopped) {
    (void)(*service)->Stop();
    // The result of the wait is ignored: deletion is requested even if the service has not stopped
    // in time. Windows removes a marked service once it is stopped and its last handle is closed.
    Eventually([&] { return StateOf(name) == kServiceStopped; });
  }
  (void)(*service)->MarkForDelete();
}

/// The real platform with the console captured; every service a test creates is stopped and
/// deleted at the end, passed or not.
class ServiceControlWineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    utils::ResetRunForTesting();
    utils::Run().displayOption = "yes";
  }
  // The services go first, while the captured platform is still in place; scope_ ends only when
  // the fixture is destroyed.
  void TearDown() override {
    for (const auto& name : created_) Remove(name);
    utils::ResetRunForTesting();
  }

  /// A new demand-start service with a unique name running the given command line.
  std::string CreateFixtureService(const std::string& commandLine) {
    std::string name = wintest::UniqueName("WdCtlSvc");
    // Recorded before the creation, so TearDown knows the name whatever happens next. Remove
    // accepts a name that was never created.
    created_.push_back(name);
    auto manager = platform::Win32ServiceManager().Connect(platform::kScManagerAllAccess);
    EXPECT_TRUE(manager) << manager.error().Message();
    // The ASSERT macros need a void function, so this one records the failure and returns the
    // name; the caller's own checks then fail as well.
    if (!manager) return name;
    platform::ServiceCreateParams params;
    params.name = name;
    params.displayName = name;
    params.binaryPath = commandLine;
    params.startType = platform::kServiceDemandStart;
    auto service = (*manager)->Create(params);
    EXPECT_TRUE(service) << service.error().Message();
    return name;
  }
  std::string CreateCoreService() {
    return CreateFixtureService(CoreCommandLine(FixtureProgram("tarvex-agent-core.exe"), kConfig, kCoreLog));
  }
  std::string CreateManagerService() {
    return CreateFixtureService(ManagerCommandLine(FixtureProgram("tarvex-agent-manager.exe"), kConfig, kManagerLog));
  }

  /// True when an operator line says exactly this (timestamp aside).
  bool Logged(const std::string& text) const {
    const std::string out = console_.Out();
    // The leading space and the closing "]\n" pin both ends of the message, so a longer line that
    // merely contains the text does not count.
    return out.find(" " + text + "]\n") != std::string::npos;
  }

  // Declared before scope_, which keeps its address: members are destroyed in reverse order, so
  // the console outlives the platform that points to it.
  CapturingConsole console_;
  platform::ScopedPlatform scope_{WithConsole(console_)};
  // Must stay above operations_ and control_, which are constructed from it.
  app::watchdogDepFactories dep_;
  services::serviceoperations::ServiceOperationsImpl operations_{dep_};
  services::servicecontrolmanager::ServiceControlManagerImpl control_{dep_};
  std::vector<std::string> created_;
};

TEST_F(ServiceControlWineTest, MissingServiceAnswers) {
  const std::string missing = wintest::UniqueName("WdNoSuchService");
  // The Windows code ERROR_SERVICE_DOES_NOT_EXIST.
  constexpr std::int64_t kNotInstalled = 1060;

  auto status = operations_.CheckServiceStatus(missing);
  EXPECT_FALSE(status.value);
  ASSERT_TRUE(status.error.has_value()) << "a missing service is an error, not merely not running";
  EXPECT_EQ(status.error->Code(), kNotInstalled);

  struct Case {
    const char* label;
    std::function<std::int64_t()> code;  // the error's code; -1 when there was none
  };
  // Uses -1 for success, so an operation that wrongly succeeds shows up as a mismatch instead of
  // reading an error that isn't there.
  auto codeOf = [](const Status& s) { return s ? std::int64_t{-1} : s.error().Code(); };
  const Case cases[] = {
      {"DeleteService", [&] { return codeOf(operations_.DeleteService(missing)); }},
      {"ServiceDelete", [&] { return codeOf(control_.ServiceDelete(missing)); }},
      {"IsServiceDisabled", [&] {
         auto r = utils::IsServiceDisabled(missing);
         return r ? std::int64_t{-1} : r.error().Code();
       }},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code(), kNotInstalled) << c.label;

  // From here on a missing service is an ordinary answer: the list search and CheckService succeed
  // with false, and QueryServiceConfig returns no error and reports the problem on the error
  // console only.
  auto found = utils::FindServiceInServicesList(missing);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_FALSE(*found);
  auto checked = control_.CheckService(missing, "Start");
  ASSERT_TRUE(checked) << checked.error().Message();
  EXPECT_FALSE(*checked);
  auto config = control_.QueryServiceConfig(missing);
  EXPECT_FALSE(config.error.has_value());
  EXPECT_TRUE(console_.Err().ends_with("Error getting query service config. Error :- <nil>\n")) << console_.Err();
}

TEST_F(ServiceControlWineTest, ServiceListsStopAndStartThroughTheServiceManager) {
  const std::string manager = CreateManagerService();
  const std::string core = CreateCoreService();
  // Both calls get the same order, the manager service before the core service.
  const std::vector<std::string> order = {manager, core};

  ASSERT_TRUE(operations_.StartServices(order));
  for (const auto& name : order) {
    auto status = operations_.CheckServiceStatus(name);
    EXPECT_TRUE(status.value) << name;
    EXPECT_FALSE(status.error.has_value()) << name;
    // The two spaces before the name belong to the message, as in the stop message below.
    EXPECT_TRUE(Logged("Successfully started the service  " + name)) << console_.Out();
  }

  ASSERT_TRUE(operations_.StopServices(order));
  for (const auto& name : order) {
    // Read once, without Eventually: StopServices has to return only after each service has
    // stopped.
    EXPECT_EQ(StateOf(name), kServiceStopped) << name;
    EXPECT_FALSE(operations_.CheckServiceStatus(name).value) << name;
    EXPECT_TRUE(Logged("Successfully stopped the service  " + name)) << console_.Out();
  }
}

TEST_F(ServiceControlWineTest, CheckServiceAndRecoverServiceFindTheServiceIgnoringCase) {
  const std::string name = CreateCoreService();

  // The unique name starts with the mixed-case "WdCtlSvc", so the lower-case form here and the
  // upper-case form below both differ from the stored name.
  auto started = control_.CheckService(Lower(name), "Start");
  ASSERT_TRUE(started) << started.error().Message();
  // True means the service was found. The new service was not running before, so the running state
  // checked next comes from the "Start" action.
  EXPECT_TRUE(*started);
  EXPECT_EQ(StateOf(name), kServiceRunning);

  ASSERT_TRUE(control_.RecoverService(Upper(name), "Stop"));
  EXPECT_EQ(StateOf(name), kServiceStopped);
  EXPECT_EQ(console_.Err(), "") << "a reached state writes no error line";

  auto config = control_.QueryServiceConfig(Lower(name));
  EXPECT_FALSE(config.error.has_value());
  // The command line must come back with its quotes and tail exactly as it was given at creation.
  EXPECT_EQ(config.value.binaryPathName,
            CoreCommandLine(FixtureProgram("tarvex-agent-core.exe"), kConfig, kCoreLog));
}

TEST_F(ServiceControlWineTest, ScStopsAndStartsTheService) {
  const std::string name = CreateCoreService();
  utils::StartServiceByCMD(name);
  // Polled, because sc returns once the request is accepted, not when the state is reached.
  // Waiting for running also matters for the next step, since a service that is still starting may
  // refuse a stop.
  EXPECT_TRUE(Eventually([&] { return StateOf(name) == kServiceRunning; }));
  utils::StopServiceByCMD(name);
  EXPECT_TRUE(Eventually([&] { return StateOf(name) == kServiceStopped; }));
}

TEST_F(ServiceControlWineTest, InstallServiceCreatesTheServiceWithTheFixedSettings) {
  const std::string name = wintest::UniqueName("WdInstSvc");
  // Added by hand, because InstallService creates this service and not CreateFixtureService.
  created_.push_back(name);
  const std::string commandLine = CoreCommandLine(FixtureProgram("tarvex-agent-core.exe"), kConfig, kCoreLog);
  ASSERT_TRUE(commandLine.ends_with(" install ."));
  auto commonLog = std::make_shared<CaptureWriter>();
  // Set before the installation, so that a note about the delayed start lands in the captured
  // text.
  logger::Get()->SetWriter(commonLog);

  auto installed = utils::InstallService(commandLine, name, "Korvalis Test Agent", "Korvalis Test Service");
  ASSERT_TRUE(installed) << installed.error().Message();
  EXPECT_EQ(*installed, "Service " + name + " installed successfully");

  auto config = control_.QueryServiceConfig(name);
  ASSERT_FALSE(config.error.has_value()) << config.error->Message();
  EXPECT_EQ(config.value.serviceType, platform::kServiceWin32OwnProcess);
  EXPECT_EQ(config.value.startType, platform::kServiceAutoStart);
  EXPECT_EQ(config.value.errorControl, platform::kServiceErrorNormal);
  EXPECT_EQ(config.value.binaryPathName, commandLine);
  EXPECT_EQ(config.value.displayName, "Korvalis Test Agent");
  EXPECT_EQ(config.value.description, "Korvalis Test Service");
  EXPECT_EQ(config.value.serviceStartName, ".\\LocalSystem");
  // Windows stores the delayed start; Wine refuses the setting (124), and the installation says so
  // in the common log instead of failing or pretending.
  const bool refusalNoted = commonLog->Text().find("installed without delayed automatic start") != std::string::npos;
  // Exactly one of the two must be true. On Windows the flag is set and nothing is noted; on Wine
  // the flag is unset and the note is there. An unset flag without a note fails, and so does a set
  // flag with one.
  EXPECT_NE(config.value.delayedAutoStart, refusalNoted) << commonLog->Text();
  EXPECT_EQ(StateOf(name), kServiceStopped) << "installing does not start the service";

  // All arguments except the name differ from the first call, so the checks after it would show if
  // the refused installation had changed the existing service.
  auto again = utils::InstallService("other.exe install .", name, "Other", "Other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "service " + name + " already exists");
  auto after = control_.QueryServiceConfig(name);
  EXPECT_EQ(after.value.binaryPathName, commandLine);
  EXPECT_EQ(after.value.displayName, "Korvalis Test Agent");
}

TEST_F(ServiceControlWineTest, IsServiceDisabledFollowsTheStartType) {
  const std::string name = CreateCoreService();
  auto before = utils::IsServiceDisabled(name);
  ASSERT_TRUE(before) << before.error().Message();
  // The fixture service is demand-start: it does not start by itself, yet that is not disabled.
  EXPECT_FALSE(*before);

  auto manager = platform::Win32ServiceManager().Connect(platform::kScManagerAllAccess);
  ASSERT_TRUE(manager);
  // Opened with the right to change the configuration only, which is all that ChangeStartType
  // needs here.
  auto service = (*manager)->Open(name, platform::kServiceChangeConfig);
  ASSERT_TRUE(service) << service.error().Message();
  ASSERT_TRUE((*service)->ChangeStartType(platform::kServiceDisabled));

  auto after = utils::IsServiceDisabled(name);
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_TRUE(*after);
}

TEST_F(ServiceControlWineTest, DeleteOperationsRemoveTheService) {
  struct Case {
    const char* label;
    std::function<Status(const std::string&)> remove;
  };
  const Case cases[] = {
      {"DeleteService", [&](const std::string& n) { return operations_.DeleteService(n); }},
      {"ServiceDelete", [&](const std::string& n) { return control_.ServiceDelete(n); }},
  };
  // Each deletion gets a service of its own, since the one before it has already removed its
  // service.
  for (const auto& c : cases) {
    const std::string name = CreateCoreService();
    auto found = utils::FindServiceInServicesList(Lower(name));
    // The first operand guards the second: *found is read only when the search itself succeeded.
    ASSERT_TRUE(found && *found) << c.label;

    auto removed = c.remove(name);
    ASSERT_TRUE(removed) << c.label << ": " << removed.error().Message();
    // Polled, because a service marked for deletion stays until its last handle is closed. Only
    // then is the list searched again.
    EXPECT_TRUE(Eventually([&] { return !Installed(name); })) << c.label;
    found = utils::FindServiceInServicesList(name);
    ASSERT_TRUE(found) << c.label;
    EXPECT_FALSE(*found) << c.label;
  }
}

/// The agent's own two service names, which the agent executables stop by themselves. A prefix
/// that already holds an agent installation is left alone.
class AgentServicesWineTest : public ServiceControlWineTest {
 protected:
  void SetUp() override {
    ServiceControlWineTest::SetUp();
    // Checked before anything is created. The skip leaves SetUp at once with root_ still empty and
    // created_ without the fixed names, so TearDown does not touch the existing installation.
    if (Installed("Korvalis") || Installed("KorvalisManager")) {
      GTEST_SKIP() << "this prefix holds an agent installation (services Korvalis/KorvalisManager)";
    }
    // The space in "wd agent " makes these paths depend on the quoting as well. The unique parent
    // folder belongs to this test alone, so TearDown can remove it whole.
    root_ = fs::temp_directory_path() / ("wd agent " + wintest::UniqueName("svc")) / "Korvalis";
    fs::create_directories(root_ / "agentcore");
    fs::create_directories(root_ / "agentmanager");
    fs::copy_file(NativePath(FixtureProgram("tarvex-agent-core.exe")), root_ / "agentcore" / "tarvex-agent-core.exe");
    fs::copy_file(NativePath(FixtureProgram("tarvex-agent-manager.exe")),
                  root_ / "agentmanager" / "tarvex-agent-manager.exe");
    dir_ = PathText(root_);
    // Tells the program where the agent is installed; the stop functions take no path of their
    // own.
    utils::Run().korvalisDirectory = dir_;
  }
  void TearDown() override {
    // The base class stops and deletes the services first, since Windows does not delete an
    // executable that is still running.
    ServiceControlWineTest::TearDown();
    if (root_.empty()) return;
    // The executables can be removed once their service processes have gone.
    std::error_code ec;
    // With an error code argument, remove_all reports failure as the largest uintmax_t value. Any
    // other count, 0 included, ends the retries.
    Eventually([&] { return fs::remove_all(root_.parent_path(), ec) != static_cast<std::uintmax_t>(-1); });
  }

  // Builds the core service's line for the copied installation. The tail is a parameter so that
  // the token test can state the line before and after the change.
  std::string CoreLine(std::string_view tail = "install .") const {
    return CoreCommandLine(dir_ + R"(\agentcore\tarvex-agent-core.exe)", dir_ + R"(\config\tarvex_agent_core_cfg.json)",
                           dir_ + R"(\log\tarvex_agent_core.log)", tail);
  }

  /// Installs the agent's service of that name with the command line and starts it.
  void InstallAndStart(const std::string& name, const std::string& commandLine) {
    // Recorded first, as in CreateFixtureService. It matters more here, because a fixed name left
    // behind would make later runs skip these tests.
    created_.push_back(name);
    auto manager = platform::Win32ServiceManager().Connect(platform::kScManagerAllAccess);
    ASSERT_TRUE(manager) << manager.error().Message();
    platform::ServiceCreateParams params;
    params.name = name;
    params.displayName = name;
    params.binaryPath = commandLine;
    params.startType = platform::kServiceDemandStart;
    auto service = (*manager)->Create(params);
    ASSERT_TRUE(service) << service.error().Message();
    ASSERT_TRUE((*service)->Start({}));
    // A successful Start may leave the service still starting, so the helper waits until it runs.
    ASSERT_TRUE(Eventually([&] { return StateOf(name) == kServiceRunning; })) << name;
  }

  // Stays empty when SetUp skips the test; TearDown takes that as nothing to remove.
  fs::path root_;
  std::string dir_;
};

TEST_F(AgentServicesWineTest, AgentExecutablesStopTheirOwnServices) {
  InstallAndStart("KorvalisManager",
                  ManagerCommandLine(dir_ + R"(\agentmanager\tarvex-agent-manager.exe)",
                                     dir_ + R"(\config\tarvex_agent_core_cfg.json)",
                                     dir_ + R"(\log\tarvex_agent_manager.log)"));
  InstallAndStart("Korvalis", CoreLine());

  // The manager service is stopped while the core service runs, so the check that follows can tell
  // whether the wrong service was stopped too.
  utils::StopKorvalisManagerService();
  EXPECT_TRUE(Eventually([] { return StateOf("KorvalisManager") == kServiceStopped; }));
  EXPECT_EQ(StateOf("Korvalis"), kServiceRunning) << "the manager's executable stops only its own service";

  utils::StopKorvalisService();
  EXPECT_TRUE(Eventually([] { return StateOf("Korvalis") == kServiceStopped; }));
}

TEST_F(AgentServicesWineTest, SetTokenInServiceRewritesTheCoreServiceCommandLine) {
  // The tail carries a token between "install" and the final dot, the part the operation has to
  // replace.
  InstallAndStart("Korvalis", CoreLine("install 0ld-t0ken ."));

  ASSERT_TRUE(operations_.SetTokenInService("n3w-t0ken"));
  // Windows keeps a service's command line in the ImagePath value of its registry key, so this
  // reads the stored result rather than the operation's own answer.
  auto imagePath = platform::Current().registry->ReadString(utils::kKorvalisServiceKey, "ImagePath",
                                                            platform::RegistryView::kDefault, platform::kKeyRead);
  ASSERT_TRUE(imagePath) << imagePath.error().Message();
  // Compares the whole line, so the quoted paths and the final dot must survive and only the token
  // may differ.
  EXPECT_EQ(*imagePath, CoreLine("install n3w-t0ken ."));
  // The directory still follows from the rewritten command line.
  EXPECT_EQ(utils::KorvalisInstallationDir().value_or(""), dir_);
}

}  // namespace
}  // namespace wd
