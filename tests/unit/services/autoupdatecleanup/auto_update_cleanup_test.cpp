// The auto-update reset: every stop method in turn, the two state files removed twice, every
// start method in turn, and every pause through the fake clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/dependency_factory.h"
#include "services/autoupdatecleanup/auto_update_cleanup.h"
#include "services/healthcheck/health_check.h"
#include "services/restore/update_state.h"
#include "unit/app/installation_fixture.h"

namespace wd::services::autoupdatecleanup {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Runs the auto-update reset on a small installation that SetUp lays out: two state files, an
// agent configuration and two running services. A case may first change that starting point, then
// calls a service from factory_ or the cleanup step directly. Afterwards it reads the traces:
// files on disk, the service calls, program launches, pauses and console text recorded in
// platform_, the status lists in ctx_ and the values in utils::Run(). That last object lives
// outside the fixture, so SetUp sets its directory again for each case.
class AutoUpdateCleanUpTest : public testing::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    utils::Run().korvalisDirectory = dir_;
    std::filesystem::create_directories(dirPath_ / "db");
    std::filesystem::create_directories(dirPath_ / "plugin" / "version");
    Write("db\\agent_packages_status.db", "state");
    Write("plugin\\version\\version_agent_plugin_status.json", "{}");
    // The endpoint and the address stand in this file so that the first case can find them in
    // utils::Run() afterwards, which shows that the run has read the configuration.
    Write("config\\tarvex_agent_core_cfg.json", R"({"EndpointID": "ep-7", "AgentServiceURL": "http://a/agent"})");
    // Both services start out running, so the reset has something to stop and the final state must
    // come from a restart.
    platform_.services.Add("Korvalis", platform::kServiceRunning);
    platform_.services.Add("KorvalisManager", platform::kServiceRunning);
    ctx_ = model::NewWatchdogExecutionContext("t");
  }
  /// The services' stop and start controls, in order.
  std::vector<std::string> Controls() const {
    std::vector<std::string> controls;
    for (const auto& call : platform_.services.calls) {
      // rfind with position 0 is a prefix test: "Stop Korvalis" passes, while other recorded calls
      // are dropped.
      if (call.rfind("Stop ", 0) == 0 || call.rfind("Start ", 0) == 0) controls.push_back(call);
    }
    return controls;
  }
  app::watchdogDepFactories factory_;
  std::unique_ptr<model::WatchdogExecutionContext> ctx_;
};

TEST_F(AutoUpdateCleanUpTest, StopsEverythingRemovesTheStateAndStartsAgain) {
  factory_.GetAutoUpdateCleanUpService()->Autoupdatecleanup(*ctx_);

  EXPECT_FALSE(Has("db\\agent_packages_status.db"));
  EXPECT_FALSE(Has("plugin\\version\\version_agent_plugin_status.json"));
  EXPECT_EQ(platform_.services.Find("Korvalis")->state, platform::kServiceRunning);
  EXPECT_EQ(platform_.services.Find("KorvalisManager")->state, platform::kServiceRunning);
  // The manager first, on the way down and on the way up.
  const auto controls = Controls();
  // Guards the four index accesses below. Further controls after the fourth are allowed.
  ASSERT_GE(controls.size(), 4u);
  EXPECT_EQ(controls[0], "Stop KorvalisManager");
  EXPECT_EQ(controls[1], "Stop Korvalis");
  EXPECT_EQ(controls[2], "Start KorvalisManager");
  EXPECT_EQ(controls[3], "Start Korvalis");

  std::vector<std::string> programs;
  // Each launch becomes one line, the program followed by its arguments, so a single comparison
  // covers programs, arguments and order.
  for (const auto& launch : platform_.launcher.launches) {
    std::string line = launch.program;
    for (const auto& a : launch.args) line += " " + a;
    programs.push_back(line);
  }
  // The ways to stop come from mild to hard: the programs' own stopservice command, sc stop, then
  // taskkill. The starts follow after the last kill. The manager takes its verb first and the
  // agent takes it last. Controls sent through the service manager are not launches and do not
  // appear here.
  EXPECT_EQ(programs,
            (std::vector<std::string>{
                dir_ + "\\agentmanager\\tarvex-agent-manager.exe stopservice " + dir_ + "\\log\\tarvex_agent_manager.log " + dir_ +
                    "\\config\\tarvex_agent_core_cfg.json",
                dir_ + "\\agentcore\\tarvex-agent-core.exe " + dir_ + "\\config\\tarvex_agent_core_cfg.json " + dir_ +
                    "\\log\\tarvex_agent_core.log stopservice",
                "sc stop KorvalisManager", "sc stop Korvalis", "taskkill /im tarvex-agent-core.exe /T /F",
                "taskkill /im tarvex-agent-manager.exe /T /F", "sc start KorvalisManager",
                "sc start Korvalis"}));

  // The fixed pauses add up to 42 seconds; the service polls (3 s each) come on top.
  std::chrono::milliseconds fixed{0}, polls{0};
  // The conditional yields one of the two variables itself, so += adds to the chosen one: a 3 s
  // sleep goes to polls, a 2 s sleep to fixed. A fixed pause of exactly 3 s would be counted as a
  // poll.
  for (auto s : platform_.clock.Sleeps()) (s == 3s ? polls : fixed) += s;
  EXPECT_EQ(fixed, 42s);
  EXPECT_GT(polls, 0s);

  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus, ::testing::ElementsAre("Services restart completed after autoupdatecleanup."));
  EXPECT_EQ(utils::Run().endpointID, "ep-7");
  EXPECT_EQ(utils::Run().agentServiceURL, "http://a/agent");
  EXPECT_THAT(platform_.console.out, HasSubstr("Removing DB file  " + dir_ + "\\db\\agent_packages_status.db]"));
  EXPECT_THAT(platform_.console.out,
              HasSubstr("Removing Version status file  " + dir_ + "\\plugin\\version\\version_agent_plugin_status.json]"));
}

TEST_F(AutoUpdateCleanUpTest, WithoutAnInstallationNothingChanges) {
  // Cleared after SetUp, so the files and services exist and only the known location is missing.
  // The checks below then show that nothing was stopped, launched, waited for or deleted.
  utils::Run().korvalisDirectory.clear();
  factory_.GetAutoUpdateCleanUpService()->Autoupdatecleanup(*ctx_);
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError,
              ::testing::ElementsAre("Unable to locate Korvalis agent, hence cannot proceed."));
  EXPECT_TRUE(Controls().empty());
  EXPECT_TRUE(platform_.launcher.launches.empty());
  EXPECT_TRUE(platform_.clock.Sleeps().empty());
  EXPECT_TRUE(Has("db\\agent_packages_status.db"));
}

TEST_F(AutoUpdateCleanUpTest, TheCleanupStepOfRestoreToleratesMissingFiles) {
  std::filesystem::remove(NativePath(Path("db\\agent_packages_status.db")));
  std::filesystem::remove(NativePath(Path("plugin\\version\\version_agent_plugin_status.json")));
  // Called directly, without the service around it. With both files gone the three pauses of 2 s
  // still happen and both removal lines are still written.
  restore::DBFileVersionStatusCleanUp();
  EXPECT_EQ(platform_.clock.Sleeps(), (std::vector<std::chrono::milliseconds>{2s, 2s, 2s}));
  EXPECT_THAT(platform_.console.out, HasSubstr("Removing DB file "));
  EXPECT_THAT(platform_.console.out, HasSubstr("Removing Version status file "));
}

TEST_F(AutoUpdateCleanUpTest, TheHealthyVariantPutsAnImproperPluginConfigurationRight) {
  // The interval of 30 is the value to be corrected; the file must hold 20 after the run.
  Write("config\\tarvex_agent_plugin_cfg.json",
        R"({"PluginHealthCheckIntervalInSeconds": 30, "PluginsLocation": {"a": {}, "b": {}, "c": {}, "d": {}}})");
  factory_.GetHealthCheckService()->BasicRunEvenHealthy();
  EXPECT_THAT(Read("config\\tarvex_agent_plugin_cfg.json"), HasSubstr("\"PluginHealthCheckIntervalInSeconds\": 20"));
  // The text is matched letter for letter as the program writes it, spelling included.
  EXPECT_THAT(platform_.console.out, HasSubstr("Unabe to read agent pluin config file  " + Path("config\\tarvex_agent_plugin_cfg.json")));
  EXPECT_FALSE(Has("db\\agent_packages_status.db"));
  std::chrono::milliseconds fixed{0};
  for (auto s : platform_.clock.Sleeps()) {
    // Sleeps of 3 s are left out as service polls, as in the first case. The remaining 66 s are 24
    // s more than the fixed pauses of the reset alone.
    if (s != 3s) fixed += s;
  }
  EXPECT_EQ(fixed, 66s);
}

}  // namespace
}  // namespace wd::services::autoupdatecleanup
