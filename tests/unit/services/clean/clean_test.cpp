// The uninstall: the order of its steps and pauses, the registry rules in both views, the
// folder removals (never through a link) and the heartbeat line of the status record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/dependency_factory.h"
#include "base/paths.h"
#include "common/runtime/logger/logger.h"
#include "fakes/scoped_env.h"
#include "platform/environment.h"
#include "services/clean/clean.h"
#include "services/clean/protected_folders.h"
#include "unit/app/installation_fixture.h"
#include "utils/event_source.h"
#include "utils/services.h"

namespace wd::services::clean {
namespace {

using namespace std::chrono_literals;
using platform::RegistryView;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Events = std::vector<std::string>;

// Every pause, as one event among the others.
class TracingClock final : public platform::Clock {
 public:
  // Both references must outlive the clock: every call is passed on to the fake, and the event
  // list is shared with the launcher and the service fakes, which puts pauses and actions in one
  // order.
  TracingClock(fakes::FakeClock& clock, Events& events) : clock_(clock), events_(events) {}
  platform::TimePoint Now() override { return clock_.Now(); }
  platform::LocalTime ToLocal(platform::TimePoint t) override { return clock_.ToLocal(t); }
  void Sleep(std::chrono::milliseconds d) override {
    // Integer division drops the part below a second: 2000 ms becomes "sleep 2", 1500 ms would
    // become "sleep 1" and 300 ms "sleep 0".
    events_.push_back("sleep " + std::to_string(d.count() / 1000));
    // The fake clock still gets the full duration, so code that reads Now() after a pause asks the
    // same clock that was told to sleep.
    clock_.Sleep(d);
  }

 private:
  fakes::FakeClock& clock_;
  Events& events_;
};

// Every program started, as one event among the others.
class TracingLauncher final : public platform::Launcher {
 public:
  // Starts are recorded here and then forwarded, so the result the caller sees is the one the fake
  // launcher gives.
  TracingLauncher(fakes::FakeLauncher& launcher, Events& events) : launcher_(launcher), events_(events) {}
  Result<std::uint32_t> StartHidden(std::string_view program, const std::vector<std::string>& args) override {
    // The program and its arguments are joined with single spaces and no quoting. An argument that
    // contains a space therefore looks like two in the event; the expected texts are built the
    // same way.
    std::string line = "start " + std::string(program);
    for (const auto& a : args) line += " " + a;
    events_.push_back(line);
    return launcher_.StartHidden(program, args);
  }
  // System tools get the same "start " prefix as programs, so "sc" with the arguments stop and
  // Korvalis reads "start sc stop Korvalis".
  Result<std::uint32_t> StartSystemTool(std::string_view tool, const std::vector<std::string>& args) override {
    std::string line = "start " + std::string(tool);
    for (const auto& a : args) line += " " + a;
    events_.push_back(line);
    return launcher_.StartSystemTool(tool, args);
  }
  // Captured runs are forwarded without an event, so a test that compares the event list would not
  // notice one. The same holds for CreateCommandProcess and SystemFolder.
  platform::CapturedRun RunCaptured(std::string_view program, const std::vector<std::string>& args,
                                    const platform::CaptureLimits& limits) override {
    return launcher_.RunCaptured(program, args, limits);
  }
  Result<std::unique_ptr<platform::CommandProcess>> CreateCommandProcess() override {
    return launcher_.CreateCommandProcess();
  }
  Result<std::string> SystemFolder() override { return launcher_.SystemFolder(); }

 private:
  fakes::FakeLauncher& launcher_;
  Events& events_;
};

// The state shared by the fakes of one test. Tests fill in the answers before the call, the fakes
// append to events while it runs, and the test compares the list afterwards. The fakes hold a
// reference to it, so it has to outlive them.
struct Script {
  Events events;
  std::map<std::string, int> roundsUntilStopped;  ///< CheckService "Stop" answers true from this call on (1-based)
  // Calls to CheckService so far, by service name. The count lives here and not in Manager because
  // the factory builds a new Manager for each request, and a count kept there would start again at
  // zero.
  std::map<std::string, int> checks;
  // When set, the heartbeat deletion fails with this error; when empty, it succeeds.
  std::optional<Error> heartbeatError;
};

// Privilege requests and kills are recorded and succeed. The two queries leave no event: no
// process is reported as running by the check, while the count is one.
class Processes final : public model::ProcessControlManagerService {
 public:
  explicit Processes(Script& s) : s_(s) {}
  Result<bool> CheckRunningProcess(std::string_view) override { return false; }
  ValueWithError<int> CountRunningProcess(std::string_view) override { return {1, std::nullopt}; }
  Status EnableCurrentProcessPrivilege(std::string_view p) override {
    s_.events.push_back("privilege " + std::string(p));
    return Ok();
  }
  Status KillCommaSepProcess(std::string_view names) override {
    // The comma-separated list is kept as one text, so one call gives one event however many
    // programs it names.
    s_.events.push_back("kill " + std::string(names));
    return Ok();
  }

 private:
  Script& s_;
};

// Stands in for the service operations. Deletions and the stop of several services leave events;
// the calls that open or query a handle fail with "unused", so a caller that came to depend on
// them would get an error and not a made-up handle.
class Operations final : public model::ServiceOperationsService {
 public:
  explicit Operations(Script& s) : s_(s) {}
  ValueWithError<bool> CheckServiceStatus(std::string_view) override { return {false, std::nullopt}; }
  Status CloseService(platform::ServiceHandle&) override { return Ok(); }
  Status DeleteService(std::string_view name) override {
    s_.events.push_back("delete " + std::string(name));
    // Both deletions answer that the service does not exist (1060). The step-order test still
    // expects the pause after each deletion, the later steps and a successful Clean, so this
    // failure must not end the uninstall.
    return Fail("The specified service does not exist as an installed service.", 1060);
  }
  Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForDeleteAction(platform::ServiceManagerHandle&,
                                                                             std::string_view) override {
    return Fail("unused");
  }
  Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForQueryConfig(platform::ServiceManagerHandle&,
                                                                            std::string_view) override {
    return Fail("unused");
  }
  Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForStartAction(platform::ServiceManagerHandle&,
                                                                            std::string_view) override {
    return Fail("unused");
  }
  Result<std::unique_ptr<platform::ServiceHandle>> OpenServiceForStopAction(platform::ServiceManagerHandle&,
                                                                           std::string_view) override {
    return Fail("unused");
  }
  Result<platform::ServiceStatus> QueryServiceStatus(platform::ServiceHandle&) override { return Fail("unused"); }
  Status SetTokenInService(std::string_view) override { return Ok(); }
  Status StartServices(const std::vector<std::string>&) override { return Ok(); }
  Status StopServices(const std::vector<std::string>& names) override {
    // The names are added in the order given, which makes the order of the services part of what
    // the event comparison checks.
    std::string e = "stop services";
    for (const auto& n : names) e += " " + n;
    s_.events.push_back(e);
    return Ok();
  }

 private:
  Script& s_;
};

// Answers the registry clean's rounds of "Stop" checks from the script, so a test decides on which
// round a service counts as stopped.
class Manager final : public model::ServiceControlManagerService {
 public:
  explicit Manager(Script& s) : s_(s) {}
  Result<bool> CheckService(std::string_view name, std::string_view action) override {
    s_.events.push_back("check " + std::string(name) + " " + std::string(action));
    // The count goes up before the comparison, which makes it 1-based, and it goes by name alone:
    // a check with another action would advance it too.
    const int call = ++s_.checks[std::string(name)];
    auto it = s_.roundsUntilStopped.find(std::string(name));
    // With {"Korvalis", 2} the first call compares 1 >= 2 and answers false, the second 2 >= 2 and
    // answers true, as does each later one. A name that is not in the map gets false on every
    // call.
    return it != s_.roundsUntilStopped.end() && call >= it->second;
  }
  ValueWithError<platform::ServiceConfig> QueryServiceConfig(std::string_view) override { return {}; }
  Status RecoverService(std::string_view, std::string_view) override { return Ok(); }
  Status ServiceDelete(std::string_view name) override {
    // The prefix differs from the "delete " of Operations, so the event list tells the two ways of
    // deleting a service apart.
    s_.events.push_back("service delete " + std::string(name));
    return Ok();
  }

 private:
  Script& s_;
};

// Sends nothing: the two posting calls are empty, and the heartbeat deletion is recorded and
// answered from the script.
class Communication final : public model::CommunicationService {
 public:
  explicit Communication(Script& s) : s_(s) {}
  std::string GetPrivateEndpointID() override { return {}; }
  void PostAPIModelToDC(model::WatchdogExecutionContext&, const std::string&, const std::string&) override {}
  void SendDatatoELK(model::RunLog*, const std::string&, const std::string&) override {}
  Status SendDeleteHeartbeatRequest(const std::string& url, const std::string& id) override {
    // Recorded before the scripted error is looked at, so a refused deletion shows in the events
    // just like an accepted one.
    s_.events.push_back("heartbeat delete " + url + " " + id);
    if (s_.heartbeatError) return Fail(*s_.heartbeatError);
    return Ok();
  }

 private:
  Script& s_;
};

// Replaces four of the services the uninstall asks its factory for. Each getter returns a new
// object owned by the caller, and all of them refer to the same Script, so events and check counts
// carry over from one instance to the next.
class Factory final : public app::watchdogDepFactories {
 public:
  explicit Factory(Script& s) : s_(s) {}
  std::unique_ptr<model::ProcessControlManagerService> GetProcessControlManagerService() override {
    return std::make_unique<Processes>(s_);
  }
  std::unique_ptr<model::ServiceOperationsService> GetServiceOperationsService() override {
    return std::make_unique<Operations>(s_);
  }
  std::unique_ptr<model::ServiceControlManagerService> GetServiceControlManagerService() override {
    return std::make_unique<Manager>(s_);
  }
  std::unique_ptr<model::CommunicationService> GetCommunicationService() override {
    return std::make_unique<Communication>(s_);
  }

 private:
  Script& s_;
};

class CleanTest : public testing::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    utils::Run().korvalisDirectory = dir_;
    utils::Run().displayOption = "no";
    Write("config\\tarvex_agent_core_cfg.json", R"({"EndpointID": "ep-9", "AgentServiceURL": "http://ams/agent"})");
    ctx_ = model::NewWatchdogExecutionContext("t-1");
    view_ = platform_.View();
    view_.clock = &clock_;
    view_.launcher = &launcher_;
    scope_.emplace(view_);
    // The uninstall moves the process out of the installation; the next test starts where this one did.
    started_ = std::filesystem::current_path();
  }
  void TearDown() override {
    std::filesystem::current_path(started_);
    scope_.reset();
    InstallationTest::TearDown();
  }
  CleanImpl Service() { return CleanImpl(factory_); }
  std::filesystem::path BackupFolder() const { return root_ / "KorvalisSetupLogs" / "watchdog"; }

  Script script_;
  Factory factory_{script_};
  TracingClock clock_{platform_.clock, script_.events};
  TracingLauncher launcher_{platform_.launcher, script_.events};
  platform::Platform view_{};
  std::optional<platform::ScopedPlatform> scope_;
  std::unique_ptr<model::WatchdogExecutionContext> ctx_;
  std::filesystem::path started_;
};

TEST_F(CleanTest, TheSeventeenStepsRunInOrderWithTheirPauses) {
  // One service stops at once and the other on the second round, which covers both paths:
  // KorvalisManager needs one check and no pause, Korvalis gets check, kill, a two-second pause,
  // then check and kill again before its deletion.
  script_.roundsUntilStopped = {{"KorvalisManager", 1}, {"Korvalis", 2}};
  // Without this folder the uninstall would record "Watchdog backup folder does not exist", and
  // the check for an empty error list below would fail.
  std::filesystem::create_directories(BackupFolder());
  ASSERT_TRUE(Service().Clean(*ctx_));

  const std::string sddl(utils::kAgentServiceSDDL);
  const Events expected{
      // 1-2: the privilege, then the identity read from the core configuration
      "privilege SeDebugPrivilege",
      // 3-4: the agent's own stop commands, each with the helper's pause and the step's own
      "start " + dir_ + "\\agentmanager\\tarvex-agent-manager.exe stopservice " + dir_ + "\\log\\tarvex_agent_manager.log " +
          dir_ + "\\config\\tarvex_agent_core_cfg.json",
      "sleep 2", "sleep 2",
      "start " + dir_ + "\\agentcore\\tarvex-agent-core.exe " + dir_ + "\\config\\tarvex_agent_core_cfg.json " + dir_ +
          "\\log\\tarvex_agent_core.log stopservice",
      "sleep 2", "sleep 2",
      // 5-6: the security descriptors
      "start sc sdset KorvalisManager " + sddl, "sleep 2", "sleep 2",
      "start sc sdset Korvalis " + sddl, "sleep 2", "sleep 2",
      // 7: the service manager
      "stop services KorvalisManager Korvalis", "sleep 2",
      // 8-9: the service tool
      "start sc stop KorvalisManager", "sleep 2", "sleep 2",
      "start sc stop Korvalis", "sleep 2", "sleep 2",
      // 10-11: the kills
      "kill tarvex-agent-manager.exe", "kill tarvex-agent-core.exe", "sleep 2",
      std::string("kill ") + kAgentSuiteProcesses, std::string("kill ") + kAgentSuiteProcesses,
      // 12-13: the deletions
      "delete KorvalisManager", "sleep 2", "delete Korvalis", "sleep 2",
      // 14: the registry clean's service rounds: stopped at once; stopped on the second round
      "privilege SeDebugPrivilege", "check KorvalisManager Stop", "kill tarvex-agent-manager.exe",
      "service delete KorvalisManager",
      "privilege SeDebugPrivilege", "check Korvalis Stop", "kill tarvex-agent-core.exe", "sleep 2",
      "check Korvalis Stop", "kill tarvex-agent-core.exe", "service delete Korvalis",
      // 16: the heartbeat deletion with the identity of step 2
      "heartbeat delete http://ams/agent ep-9"};
  // Compares the whole list, so an event that is missing, added or moved fails the test. Folder
  // and registry removals push no events; the folders are checked on disk below, the registry in
  // tests of its own.
  EXPECT_EQ(script_.events, expected);

  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus,
              ElementsAre("RegistryClean Started", "RegistryClean Completed", "DeleteWatchdogFolder Started",
                          "DeleteWatchdogFolder Completed", "DeleteHeartbeatRequest sent on http://ams/agent for ep-9, SUCCESS"));
  // The 1060 answers to both service deletions must not show up as errors of the run.
  EXPECT_TRUE(ctx_->SelfhealStatus.LastActionStatusError.empty());
  EXPECT_FALSE(std::filesystem::exists(dirPath_));
  EXPECT_FALSE(std::filesystem::exists(BackupFolder()));
  // Only the watchdog subfolder is removed; its parent stays.
  EXPECT_TRUE(std::filesystem::exists(root_ / "KorvalisSetupLogs"));
}

// Runs a full Clean for each case and checks two results: whether the event source's key is still
// there, and the line the run log gives as the reason. The source's name comes from the plugin
// configuration; its message file decides whether the key may go.
TEST_F(CleanTest, TheEventSourceGoesOnlyWhenItNamesThisProgram) {
  const std::string key = std::string(utils::kApplicationEventLogKey) + "\\Korvalis Watchdog";
  const std::string installed = dir_ + "\\plugin\\watchdog\\tarvex-watchdog-plugin.exe";
  const std::string other = "C:\\Program Files\\Other\\messages.dll";
  const auto view = platform::RegistryView::kDefault;
  const struct {
    const char* name;
    std::string messageFile;
    // Whether the key must still exist after the run.
    bool kept;
    std::string line;
  } cases[] = {
      {"installed watchdog", installed, false, "Event source \"Korvalis Watchdog\" removed from the Application log"},
      {"running program", platform::ExecutablePath(), false,
       "Event source \"Korvalis Watchdog\" removed from the Application log"},
      {"another file", other, true,
       "Event source \"Korvalis Watchdog\" is registered for another message file, left as it is: " + other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh installation because Clean removes the folder. The pair is called by
    // hand, and the framework's own TearDown then matches the last SetUp. script_ is not reset by
    // this, so events pile up across the cases; nothing here reads them.
    TearDown();
    SetUp();
    // The name in this file has to equal the last part of key, or the uninstall would look for a
    // different event source.
    Write("plugin\\watchdog\\watchdog_agent_plugin_cfg.json", R"({"eventSourceName": "Korvalis Watchdog"})");
    platform_.registry.Put(key, "EventMessageFile", c.messageFile, view, 2);
    // The log lies in root_, outside the installation folder, so it is still there to be read
    // after Clean has removed that folder.
    auto log = model::RunLog::Open(PathText(root_ / "uninstall.log"));
    ASSERT_TRUE(log) << log.error().Message();
    utils::Run().runLog = std::move(*log);
    ASSERT_TRUE(Service().Clean(*ctx_));
    // Closed before it is read back, so that no text is still held in a buffer.
    utils::Run().runLog->Close();
    EXPECT_EQ(platform_.registry.HasKey(key, view), c.kept);
    // Binary mode keeps line ends as they were written, which the "]\n" in the comparison below
    // relies on.
    std::ifstream in(root_ / "uninstall.log", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // The leading space and the closing "]\n" pin the message to the end of its log line, so extra
    // text after it would fail the test.
    EXPECT_THAT(text.str(), ::testing::HasSubstr(" " + c.line + "]\n"));
  }
}

// Clean succeeds in all four cases. What differs is the last status line, SUCCESS or FAILED, and
// whether the error list says why.
TEST_F(CleanTest, TheHeartbeatLineSaysFailedWhenTheServerDidNotTakeTheDeletion) {
  struct Case {
    const char* name;
    const char* config;  // nullptr: no core configuration
    // The answer of the fake service: an error makes the deletion fail, an empty value lets it
    // succeed.
    std::optional<Error> heartbeat;
    const char* line;
    // The entry expected in the error list, or nullptr when nothing there may mention the
    // heartbeat.
    const char* error;
  };
  const Case cases[] = {
      {"answered 2xx", R"({"EndpointID": "ep-9", "AgentServiceURL": "http://ams/agent"})", std::nullopt,
       "DeleteHeartbeatRequest sent on http://ams/agent for ep-9, SUCCESS", nullptr},
      {"server error", R"({"EndpointID": "ep-9", "AgentServiceURL": "http://ams/agent"})",
       Error("the server answered 500 Internal Server Error"),
       "DeleteHeartbeatRequest sent on http://ams/agent for ep-9, FAILED",
       "DeleteHeartbeatRequest failed: the server answered 500 Internal Server Error"},
      // A value of the wrong type elsewhere in the file: the identity still reads.
      {"partly read", R"({"HeartbeatBrokerPath": 5, "EndpointID": "ep-9", "AgentServiceURL": "http://ams/agent", "schedules": {}})",
       std::nullopt, "DeleteHeartbeatRequest sent on http://ams/agent for ep-9, SUCCESS", nullptr},
      // Without a core configuration the run's identity stays empty and nothing can be sent.
      {"no identity", nullptr, Error("Agent URL or EndpointID is missing"), "DeleteHeartbeatRequest sent on  for , FAILED",
       "DeleteHeartbeatRequest failed: Agent URL or EndpointID is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The identity is kept in the run's global state and would survive from the case before. Left
    // in place, the "no identity" case could still report ep-9 and its URL.
    utils::Run().agentServiceURL.clear();
    utils::Run().endpointID.clear();
    // The previous round's Clean removed the whole installation folder, so the path to the
    // configuration is made again.
    std::filesystem::create_directories(dirPath_ / "config");
    if (c.config != nullptr) {
      Write("config\\tarvex_agent_core_cfg.json", c.config);
    } else {
      // Removing a file that is not there is no error, so this works whether or not an earlier
      // round has already deleted it.
      std::filesystem::remove(dirPath_ / "config" / "tarvex_agent_core_cfg.json");
    }
    // Assigned in every round, also when empty, so that one case's failure does not reach the
    // next.
    script_.heartbeatError = c.heartbeat;
    // A new context starts with empty status lists; with the old one the entries of earlier cases
    // would mix into the checks.
    ctx_ = model::NewWatchdogExecutionContext("t-1");
    ASSERT_TRUE(Service().Clean(*ctx_));
    // The heartbeat line is the last one the uninstall writes, so back() finds it without counting
    // the entries before it.
    EXPECT_EQ(ctx_->SelfhealStatus.LastActionStatus.back(), c.line);
    if (c.error != nullptr) {
      EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError, ::testing::Contains(c.error));
    } else {
      // Looks for the word and not for an empty list, because other errors are expected here: no
      // backup folder is made in this test, and that is reported as well. Each also passes on an
      // empty list.
      EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError, ::testing::Each(::testing::Not(HasSubstr("Heartbeat"))));
    }
  }
}

// ---- the registry

constexpr const char* kComponents =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Components";
constexpr const char* kDependencies = "SOFTWARE\\Classes\\Installer\\Dependencies";
constexpr const char* kProducts = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products";
constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kGuid = "{6F1B7A52-3C9D-4E80-B1A2-5D7C9E0F4A13}";
constexpr const char* kOtherGuid = "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";

std::string K(std::string_view a, std::string_view b) { return std::string(a) + "\\" + std::string(b); }

// Fills both views with the same keys and checks them one by one. A key goes when a text value in
// it or at any depth below it names the product, whatever the case of the letters; an uninstall
// entry goes when it shares the GUID name of such a key.
TEST_F(CleanTest, DeleteRegistryRemovesInstallerKeysThatMentionTheProductAnywhereBelowThem) {
  auto& reg = platform_.registry;
  for (RegistryView view : {RegistryView::k32, RegistryView::k64}) {
    // Mentioned only two levels down, in an expandable text and in capitals.
    reg.Put(K(kComponents, "A1B2") + "\\Child\\Grandchild", "Path", "%ProgramFiles%\\KORVALIS\\x.dll", view, 2);
    // The level in between holds only an unrelated value, so the search has to go on below a level
    // without a match to reach Grandchild.
    reg.Put(K(kComponents, "A1B2") + "\\Child", "Other", "unrelated", view);
    // Mentioned only in a number or a multi-string: not a text value.
    reg.Put(K(kComponents, "C3D4"), "Count", "korvalis", view, 4);
    reg.Put(K(kComponents, "C3D4"), "Paths", "korvalis", view, 7);
    // A GUID-named component and its uninstall entry; a non-GUID dependency leaves its namesake
    // alone. (Classes is one key for both views, so the views are told apart under Components.)
    reg.Put(K(kComponents, kGuid), "DisplayName", "Korvalis Agent", view);
    // Nothing in this entry names the product. It is removed only because its GUID equals that of
    // the matching component.
    reg.Put(K(kUninstall, kGuid), "Publisher", "someone", view);
    reg.Put(K(kDependencies, "KorvalisBundle"), "Version", "korvalis 1.0", view);
    reg.Put(K(kUninstall, "KorvalisBundle"), "Publisher", "someone", view);
    // Nothing about the product.
    reg.Put(K(kDependencies, kOtherGuid), "DisplayName", "Other Tool", view);
    // Same GUID as the dependency above, and neither one mentions the product, so the pair shows
    // that a shared GUID alone removes nothing.
    reg.Put(K(kUninstall, kOtherGuid), "DisplayName", "Other Tool", view);
  }
  ASSERT_TRUE(Service().DeleteRegistry());

  for (RegistryView view : {RegistryView::k32, RegistryView::k64}) {
    SCOPED_TRACE(view == RegistryView::k32 ? "32-bit view" : "64-bit view");
    EXPECT_FALSE(reg.HasKey(K(kComponents, "A1B2"), view));
    EXPECT_TRUE(reg.HasKey(K(kComponents, "C3D4"), view));
    EXPECT_FALSE(reg.HasKey(K(kComponents, kGuid), view));
    EXPECT_FALSE(reg.HasKey(K(kUninstall, kGuid), view));
    EXPECT_FALSE(reg.HasKey(K(kDependencies, "KorvalisBundle"), view));
    EXPECT_TRUE(reg.HasKey(K(kUninstall, "KorvalisBundle"), view));
    EXPECT_TRUE(reg.HasKey(K(kDependencies, kOtherGuid), view));
    EXPECT_TRUE(reg.HasKey(K(kUninstall, kOtherGuid), view));
  }
  // Two flushes for the whole call, not one for each key that was removed.
  EXPECT_EQ(reg.flushes, 2);
}

// The result of the call follows the last matching key, not the first failure, so an earlier "not
// found" can be overwritten by a later match.
TEST_F(CleanTest, DeleteRegistryGivesTheUninstallEntryResultOfTheLastMatch) {
  auto& reg = platform_.registry;
  // The GUID-named match has no uninstall entry to delete: "not found" is the result.
  reg.Put(K(kDependencies, kGuid), "DisplayName", "Korvalis", RegistryView::k64);
  auto result = Service().DeleteRegistry();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Code(), 2);
  // A last match without the GUID form gives none ("{l" sorts after "{6").
  reg.Put(K(kDependencies, kGuid), "DisplayName", "Korvalis", RegistryView::k32);
  // Not a GUID, so no uninstall entry is looked up for it. The GUID match comes first and yields
  // code 2, then this one comes last and replaces that with no error.
  reg.Put(K(kDependencies, "{last-match}"), "DisplayName", "Korvalis", RegistryView::k32);
  EXPECT_TRUE(Service().DeleteRegistry());
}

// Three rules side by side: a product goes by the install location in its InstallProperties, the
// product key goes in both views, and uninstall entries go by display name in the 32-bit view.
TEST_F(CleanTest, RegistryCleanRemovesProductsTheProductKeyAndTheUninstallEntriesByDisplayName) {
  auto& reg = platform_.registry;
  reg.Put(K(kProducts, "25A7B1F6") + "\\InstallProperties", "InstallLocation", "C:\\Program Files (x86)\\Korvalis\\",
          RegistryView::k32);
  // A sibling of InstallProperties without any mention of the product: the whole product key has
  // to go, with everything below it.
  reg.Put(K(kProducts, "25A7B1F6") + "\\Features", "f", "x", RegistryView::k32);
  reg.Put(K(kProducts, "99999999") + "\\InstallProperties", "InstallLocation", "C:\\Other\\", RegistryView::k32);
  reg.Put("SOFTWARE\\Korvalis", "endpointid", "e", RegistryView::k32);
  reg.Put("SOFTWARE\\Korvalis", "endpointid", "e", RegistryView::k64);
  reg.Put(K(kUninstall, "KorvalisAgent"), "DisplayName", "kOrVaLiS Agent", RegistryView::k32);
  // Gives the entry a subkey, so the removal has to cope with a key that is not a leaf.
  reg.Put(K(kUninstall, "KorvalisAgent") + "\\Sub", "x", "y", RegistryView::k32);
  reg.Put(K(kUninstall, "Helper"), "DisplayName", "Helper", RegistryView::k32);
  // The product appears in the location but not in the display name, and only the display name
  // counts for these entries, so Helper stays.
  reg.Put(K(kUninstall, "Helper"), "InstallLocation", "C:\\Korvalis\\helper", RegistryView::k32);
  // The display name matches, yet the entry is in the 64-bit view, which the pass by display name
  // leaves alone; it is expected to survive below.
  reg.Put(K(kUninstall, "KorvalisAgent64"), "DisplayName", "Korvalis Agent", RegistryView::k64);

  ASSERT_TRUE(Service().RegistryClean(*ctx_, {}));

  EXPECT_FALSE(reg.HasKey(K(kProducts, "25A7B1F6"), RegistryView::k32));
  EXPECT_TRUE(reg.HasKey(K(kProducts, "99999999"), RegistryView::k32));
  // The product key goes in both views: a 32-bit and a 64-bit setup each leave one.
  EXPECT_FALSE(reg.HasKey("SOFTWARE\\Korvalis", RegistryView::k32));
  EXPECT_FALSE(reg.HasKey("SOFTWARE\\Korvalis", RegistryView::k64));
  EXPECT_FALSE(reg.HasKey(K(kUninstall, "KorvalisAgent"), RegistryView::k32));
  EXPECT_TRUE(reg.HasKey(K(kUninstall, "Helper"), RegistryView::k32));
  EXPECT_TRUE(reg.HasKey(K(kUninstall, "KorvalisAgent64"), RegistryView::k64));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus, ElementsAre("RegistryClean Started", "RegistryClean Completed"));

  // A key in the 64-bit view alone goes as well.
  reg.Put("SOFTWARE\\Korvalis", "endpointid", "e", RegistryView::k64);
  // Runs on what the first call has already cleaned, so keys and folders that are gone must not
  // make it fail.
  ASSERT_TRUE(Service().RegistryClean(*ctx_, {}));
  EXPECT_FALSE(reg.HasKey("SOFTWARE\\Korvalis", RegistryView::k64));
}

// ---- folders

TEST_F(CleanTest, WithoutAnInstallationDirectoryBothProgramFilesFoldersAreCleanedAndNoBackupFolderTouched) {
  const auto x86 = root_ / "pf86";
  const auto plain = root_ / "pf";
  for (const auto& base : {x86, plain}) std::filesystem::create_directories(base / "Korvalis" / "config");
  std::filesystem::create_directories(BackupFolder());
  // Turns "/" into "\" so that the variables hold Windows-style paths on a host build too.
  auto text = [](const std::filesystem::path& p) {
    std::string s = PathText(p);
    for (char& c : s) {
      if (c == '/') c = '\\';
    }
    return s;
  };
  fakes::ScopedEnv env({{"PROGRAMFILES(x86)", text(x86)}, {"PROGRAMFILES", text(plain)}});
  // SetUp set this to the fixture's folder. Empty, it makes the clean fall back to the Korvalis
  // folder under each of the two Program Files variables.
  utils::Run().korvalisDirectory.clear();

  ASSERT_TRUE(Service().RegistryClean(*ctx_, {}));
  EXPECT_FALSE(std::filesystem::exists(x86 / "Korvalis"));
  EXPECT_FALSE(std::filesystem::exists(plain / "Korvalis"));
  // The fixture's installation is under neither variable, so it has to be left alone.
  EXPECT_TRUE(std::filesystem::exists(dirPath_));

  // No installation directory means an empty backup path, hence nothing to delete, although a
  // backup folder does exist. The step is still recorded as completed.
  Service().DeleteWatchdogFolder(*ctx_);
  EXPECT_TRUE(std::filesystem::exists(BackupFolder()));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus, ::testing::Contains("DeleteWatchdogFolder Completed"));
}

TEST_F(CleanTest, AMissingBackupFolderIsReportedAndStillCompleted) {
  // With this set to "yes" the messages also reach the console, where the last two checks look for
  // them.
  utils::Run().displayOption = "yes";
  Service().DeleteWatchdogFolder(*ctx_);
  // Cuts dir_ at its last "\Korvalis" and adds the backup part: X\Korvalis becomes
  // X\KorvalisSetupLogs\watchdog.
  const std::string path = dir_.substr(0, dir_.rfind("\\Korvalis")) + "\\KorvalisSetupLogs\\watchdog";
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus, ElementsAre("DeleteWatchdogFolder Started", "DeleteWatchdogFolder Completed"));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError, ElementsAre("Watchdog backup folder does not exist"));
  EXPECT_THAT(platform_.console.out, HasSubstr("Watchdog backup folder does not exist at:  " + path + "]"));
  // The completion message is printed for a missing folder too, so it cannot be read as proof that
  // something was deleted.
  EXPECT_THAT(platform_.console.out, HasSubstr("Watchdog backup folder deletion completed:  " + path + "]"));
}

// The first "\Korvalis" becomes "\KorvalisSetupLogs" and "\watchdog" is added at the end; a second
// product folder further down the path stays as it is.
TEST_F(CleanTest, TheBackupPathReplacesTheFirstProductFolderOnly) {
  EXPECT_EQ(buildWatchdogBackupPath("C:\\Program Files (x86)\\Korvalis"),
            "C:\\Program Files (x86)\\KorvalisSetupLogs\\watchdog");
  EXPECT_EQ(buildWatchdogBackupPath("D:\\Korvalis\\Korvalis"), "D:\\KorvalisSetupLogs\\Korvalis\\watchdog");
  // The search is case-sensitive: "\korvalis" is not found, nothing is replaced and only the
  // suffix is added.
  EXPECT_EQ(buildWatchdogBackupPath("D:\\korvalis"), "D:\\korvalis\\watchdog");
  // Empty stays empty. With the suffix added it would be "\watchdog", a folder at the root of the
  // current drive.
  EXPECT_EQ(buildWatchdogBackupPath(""), "");
}

// A link inside the installation folder is removed as a link; the folder it points to and its
// files stay. Windows gives junctions and symbolic links; the host build proves the rule with a
// real symbolic link. Wine cannot make or show one, so the Windows build skips this test there.
TEST_F(CleanTest, DeletingTheInstallationNeverFollowsALink) {
  const auto outside = root_ / "outside";
  std::filesystem::create_directories(outside / "deep");
  std::ofstream(outside / "keep.txt") << "keep";
  // A file one level further down, so that a removal that went through the link and on into
  // subfolders would be noticed.
  std::ofstream(outside / "deep" / "keep2.txt") << "keep";
  std::error_code ec;
  // The overload with an error code does not throw, so a system without symbolic links skips the
  // test and does not fail it.
  std::filesystem::create_directory_symlink(outside, dirPath_ / "plugin" / "linked", ec);
  if (ec) GTEST_SKIP() << "this system cannot make a symbolic link: " << ec.message();
  // A link the system does not report as one cannot be told from a folder by any program.
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(dirPath_ / "plugin" / "linked"))) {
    GTEST_SKIP() << "this system makes links it does not show as links";
  }
  std::filesystem::create_symlink(outside / "keep.txt", dirPath_ / "config" / "file-link", ec);
  std::filesystem::create_directories(BackupFolder());
  // The backup folder is removed by a separate call, so it gets a link of its own.
  std::filesystem::create_directory_symlink(outside, BackupFolder() / "linked", ec);

  ASSERT_TRUE(Service().CleanUpmirlFilesWithContent(dir_));
  Service().DeleteWatchdogFolder(*ctx_);

  // symlink_status looks at the path itself and does not follow a link, so even a leftover link
  // whose target is gone would count as existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dirPath_)));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(BackupFolder())));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));
  EXPECT_TRUE(std::filesystem::exists(outside / "deep" / "keep2.txt"));
}

// Checks the many spellings of one folder: letter case, slashes, "..", a trailing dot or space,
// variables and the device prefixes. "C:\Program Files (x86)\Korvalis\.." folds to the Program
// Files folder and is refused, while the Korvalis folder below it may go.
TEST_F(CleanTest, FoldersThatCannotBeTheAgentsAreNamedAndNeverDeleted) {
  // Fixes the variables that name the system folders, so the answers do not depend on the machine
  // that runs the test. USERPROFILE lies inside the Windows folder on purpose: the profile is the
  // more exact answer and has to win.
  fakes::ScopedEnv env({{"SystemRoot", "C:\\Windows"}, {"windir", std::nullopt}, {"SystemDrive", "C:"},
                        {"ProgramFiles", "C:\\Program Files"}, {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
                        {"ProgramW6432", std::nullopt}, {"ProgramData", "C:\\ProgramData"},
                        {"ALLUSERSPROFILE", "C:\\ProgramData"}, {"PUBLIC", "C:\\Users\\Public"},
                        {"USERPROFILE", "C:\\Windows\\system32\\config\\systemprofile"}});
  struct Case {
    const char* folder;
    const char* kind;  ///< nullptr: may be deleted
  } cases[] = {
      {"C:\\", "a drive root"},
      {"c:", "a drive root"},
      {"D:\\\\", "a drive root"},
      {"C:\\Korvalis\\..", "a drive root"},
      {"\\\\server\\share\\", "a drive root"},
      {"\\\\?\\C:\\", "a drive root"},
      {"C:\\Windows", "the Windows folder"},
      {"c:/WINDOWS/", "the Windows folder"},
      {"C:\\Windows\\System32\\..", "the Windows folder"},
      {"%SystemRoot%", "the Windows folder"},
      {"C:\\Program Files (x86)", "a Program Files folder"},
      {"C:\\PROGRAM FILES\\.", "a Program Files folder"},
      {"C:\\Program Files (x86)\\Korvalis\\..", "a Program Files folder"},
      {"C:\\ProgramData ", "the ProgramData folder"},
      {"C:\\Users", "the user profiles folder"},
      {"C:\\Users\\alice", "a user's profile folder"},
      {"c:\\users\\public", "a user's profile folder"},
      {"C:\\Windows\\system32\\config\\systemprofile", "a user's profile folder"},
      {"C:\\Windows\\System32", "a folder inside the Windows folder"},
      {"C:\\Windows\\Temp\\Korvalis", "a folder inside the Windows folder"},
      {"\\??\\C:\\Windows", "the Windows folder"},
      {"\\\\.\\c:\\windows\\", "the Windows folder"},
      {"\\\\?\\UNC\\server\\share", "a drive root"},
      {"\\??\\unc\\server\\share\\", "a drive root"},
      {"\\\\?\\Volume{6f1b7a52-3c9d-4e80-b1a2-5d7c9e0f4a13}\\", "a drive root"},
      {"C:\\Users\\Default", "a user's profile folder"},
      {"C:\\Program Files (x86)\\Korvalis", nullptr},
      {"C:\\Users\\alice\\Korvalis", nullptr},
      {"C:\\Korvalis", nullptr},
      {"\\\\server\\share\\Korvalis", nullptr},
      {"\\\\?\\UNC\\server\\share\\Korvalis", nullptr},
  };
  for (const Case& c : cases) {
    auto kind = ProtectedFolderKind(c.folder);
    if (c.kind == nullptr) {
      // On failure the message names the folder and the kind that was found; value_or keeps it
      // valid when there is none.
      EXPECT_EQ(kind, std::nullopt) << c.folder << " is " << kind.value_or("");
    } else {
      EXPECT_EQ(kind, std::optional<std::string>(c.kind)) << c.folder;
    }
  }
  // The system's own profile list names the profiles folder where there is one.
  platform_.registry.Put("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", "ProfilesDirectory",
                         "%SystemDrive%\\Profiles", RegistryView::k64);
  // "%SystemDrive%\Profiles" expands to C:\Profiles with the variables above, so bob, one level
  // below it, is a profile.
  EXPECT_EQ(ProtectedFolderKind("C:\\Profiles\\bob"), std::optional<std::string>("a user's profile folder"));
  // The registry's folder replaces C:\Users as the place of the profiles, so the same path that
  // was refused in the table may now be deleted.
  EXPECT_EQ(ProtectedFolderKind("C:\\Users\\alice"), std::nullopt);
  // The Default profile where the list puts it, wherever that is.
  platform_.registry.Put("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", "Default",
                         "D:\\Templates\\Default", RegistryView::k64);
  EXPECT_EQ(ProtectedFolderKind("d:\\templates\\default\\"), std::optional<std::string>("a user's profile folder"));
  // Deleting a parent would take the profile with it, so a folder that contains a protected one is
  // refused under a kind of its own.
  EXPECT_EQ(ProtectedFolderKind("D:\\Templates"), std::optional<std::string>("a folder that holds a user's profile folder"));
}

// The folders as the system resolves them: a link to a system folder is that folder, a folder
// that holds one is kept too. Links are real on the host build; Wine makes none.
TEST_F(CleanTest, AFolderIsProtectedByWhatItIsNotByItsSpelling) {
  namespace fs = std::filesystem;
  const fs::path system = root_ / "drive" / "Windows";
  // The extra level "Apps" gives a folder that holds Program Files but not Windows, which one of
  // the cases needs.
  const fs::path programs = root_ / "drive" / "Apps" / "Program Files";
  fs::create_directories(system / "System32");
  fs::create_directories(programs / "Korvalis");
  std::error_code ec;
  fs::create_directory_symlink(system, root_ / "win-link", ec);
  // Some systems report an error and others make something that does not show as a link; either
  // way there is nothing to resolve, so the test is skipped.
  if (ec || !fs::is_symlink(fs::symlink_status(root_ / "win-link"))) GTEST_SKIP() << "this system makes no links";
  fs::create_directory_symlink(root_ / "drive", root_ / "drive-link");
  // A link to the agent's own folder: its target may be deleted, so being reached through a link
  // must not be enough to protect a path.
  fs::create_directory_symlink(programs / "Korvalis", root_ / "install-link");
  fakes::ScopedEnv env({{"SystemRoot", PathText(system)}, {"windir", std::nullopt},
                        {"ProgramFiles", PathText(programs)}, {"ProgramFiles(x86)", std::nullopt},
                        {"ProgramW6432", std::nullopt}, {"ProgramData", std::nullopt}, {"ALLUSERSPROFILE", std::nullopt},
                        {"PUBLIC", std::nullopt}, {"USERPROFILE", std::nullopt}});
  // Some paths do not exist in full: "drive-link/Windows/Temp/Korvalis" has no Temp on disk, yet
  // the link in its existing part must still be resolved. "drive-link" holds both Windows and
  // Program Files, and the Windows folder is the one named.
  const std::pair<fs::path, const char*> cases[] = {
      {root_ / "win-link", "the Windows folder"},
      {root_ / "drive-link" / "Windows", "the Windows folder"},
      {root_ / "win-link" / "System32", "a folder inside the Windows folder"},
      {root_ / "drive-link" / "Windows" / "Temp" / "Korvalis", "a folder inside the Windows folder"},
      {root_ / "drive-link" / "Apps" / ".." / "Apps" / "Program Files", "a Program Files folder"},
      {root_ / "drive-link", "a folder that holds the Windows folder"},
      {root_ / "drive" / "Apps", "a folder that holds a Program Files folder"},
      {root_ / "install-link", nullptr},
      {root_ / "drive-link" / "Apps" / "Program Files" / "Korvalis", nullptr},
  };
  for (const auto& [folder, kind] : cases) {
    const auto found = ProtectedFolderKind(PathText(folder));
    if (kind == nullptr) {
      EXPECT_EQ(found, std::nullopt) << folder << " is " << found.value_or("");
    } else {
      EXPECT_EQ(found, std::optional<std::string>(kind)) << folder;
    }
  }
}

// A protected installation folder does not stop the clean: it is left whole, the reason goes into
// the error list, and RegistryClean still returns success and reports itself completed.
TEST_F(CleanTest, AnInstallationFolderThatIsASystemFolderIsLeftWhole) {
  // Pointing ProgramData at the installation makes the fixture's own folder a system folder,
  // without touching a real one.
  fakes::ScopedEnv env({{"ProgramData", dir_}});
  ASSERT_TRUE(Service().RegistryClean(*ctx_, {}));
  EXPECT_TRUE(std::filesystem::exists(dirPath_ / "config" / "tarvex_agent_core_cfg.json"));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError,
              ::testing::Contains("Installation folder " + dir_ + " not deleted: it is the ProgramData folder"));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus, ::testing::Contains("RegistryClean Completed"));
}

TEST_F(CleanTest, NothingWritesIntoTheInstallationFolderOnceItIsRemoved) {
  // The common log lies beside the program, inside the folder the uninstall removes; a line
  // written after the removal must not put the log, and its folders, back.
  logger::Config config;
  config.Name = "clean-test-common-log";
  config.FileName = dir_ + "\\plugin\\watchdog\\tarvex-watchdog-plugin.exe.log";
  auto created = logger::Create(config);
  ASSERT_FALSE(created.error.has_value());
  CleanImpl service = Service();
  service.Logger = created.log;
  service.Logger->Info("", "before the removal");
  // Proves that the log really lies inside the folder. Otherwise the final check would pass even
  // if the logger wrote somewhere else.
  ASSERT_TRUE(std::filesystem::exists(NativePath(config.FileName)));
  ASSERT_TRUE(service.CleanUpmirlFilesWithContent(dir_));
  service.Logger->Info("", "after the removal");
  EXPECT_FALSE(std::filesystem::exists(dirPath_));
}

// Started from inside the installation, as the agent's setup starts it, the run leaves first: on
// Windows its own current folder would otherwise keep that folder and all above it.
TEST_F(CleanTest, TheRunLeavesTheInstallationBeforeRemovingIt) {
  namespace fs = std::filesystem;
  const fs::path system = root_ / "system32";
  platform_.launcher.systemFolder = PathText(system);
  const struct {
    const char* name;
    bool setupLogs;  ///< whether the setup-logs folder beside the installation exists
    fs::path expected;
  } cases[] = {
      {"to the setup-logs folder", true, root_ / "KorvalisSetupLogs"},
      {"to the system folder without one", false, system},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "KorvalisSetupLogs");
    if (c.setupLogs) fs::create_directories(root_ / "KorvalisSetupLogs");
    fs::create_directories(system);
    Put("plugin\\watchdog\\tarvex-watchdog-plugin.exe", "program");
    fs::current_path(dirPath_ / "plugin" / "watchdog");
    ASSERT_TRUE(Service().Clean(*ctx_));
    EXPECT_TRUE(fs::equivalent(fs::current_path(), c.expected)) << fs::current_path();
    EXPECT_FALSE(fs::exists(dirPath_));
    fs::current_path(started_);
  }
}

// On Windows a process's current folder cannot be opened for deletion. Such a folder is emptied,
// queued after its entries, and the folders above it after it; what can be neither deleted nor
// queued is named in the status record.
TEST_F(CleanTest, AFolderHeldByAProcessIsEmptiedAndQueuedAfterItsEntries) {
  if (std::filesystem::path::preferred_separator != '\\') GTEST_SKIP() << "only Windows holds a current folder";
  namespace fs = std::filesystem;
  utils::Run().displayOption = "yes";
  Put("plugin\\asset\\tarvex-asset-plugin.exe", "asset");
  Put("plugin\\asset\\data\\cache.json", "{}");
  Put("config\\held.json", "{}");
  fs::current_path(dirPath_ / "plugin" / "asset");
  {
    std::ofstream held(dirPath_ / "config" / "held.json", std::ios::app);  // shares no deletion
    ASSERT_TRUE(held.is_open());
    ASSERT_TRUE(Service().RegistryClean(*ctx_, {}));
  }
  fs::current_path(started_);

  const std::string asset = dir_ + "\\plugin\\asset";
  std::vector<std::string> waiting;
  for (const auto& line : ctx_->SelfhealStatus.LastActionStatus) {
    if (line.starts_with("Deleted at the next restart: ")) waiting.push_back(line.substr(29));
  }
  // Each folder after what it held (the order of sibling folders is the listing's).
  EXPECT_THAT(waiting, ::testing::UnorderedElementsAre(asset, dir_ + "\\plugin", dir_ + "\\config", dir_));
  auto at = [&](const std::string& entry) { return std::find(waiting.begin(), waiting.end(), entry) - waiting.begin(); };
  EXPECT_LT(at(asset), at(dir_ + "\\plugin"));
  EXPECT_EQ(waiting.back(), dir_);
  EXPECT_FALSE(fs::exists(dirPath_ / "plugin" / "asset" / "tarvex-asset-plugin.exe"));
  EXPECT_FALSE(fs::exists(dirPath_ / "plugin" / "asset" / "data"));
  EXPECT_FALSE(fs::exists(dirPath_ / "agentcore"));
  EXPECT_THAT(platform_.console.out, HasSubstr("In use, deleted at the next restart: " + asset + " (open " + asset + ": "));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError,
              ElementsAre(::testing::StartsWith("Not deleted, not even at the next restart: " + dir_ + "\\config\\held.json Error: ")));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus, ::testing::Contains("RegistryClean Completed"));
}

TEST_F(CleanTest, ReadOnlyFilesAreRemovedToo) {
  Write("config\\ro.json", "{}");
  // Taking away the owner's write permission makes the file read-only, and on Windows a plain
  // delete of such a file fails. On a POSIX host the folder's permissions decide, so the Windows
  // build is the stricter test.
  std::filesystem::permissions(dirPath_ / "config" / "ro.json", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  ASSERT_TRUE(Service().CleanUpmirlFilesWithContent(dir_));
  EXPECT_FALSE(std::filesystem::exists(dirPath_));
}

TEST_F(CleanTest, TheFactoryHandsOutACleanService) {
  // The program's own factory, not the Factory with the fakes from this test.
  app::watchdogDepFactories factory;
  auto first = factory.GetCleanService();
  auto second = factory.GetCleanService();
  ASSERT_NE(dynamic_cast<CleanImpl*>(first.get()), nullptr);
  // Both objects are still alive here, so different addresses mean that each call builds its own
  // service.
  EXPECT_NE(first.get(), second.get());
}

}  // namespace
}  // namespace wd::services::clean
