// The configuration repair: the endpoint identity over the regional list (built in or configured),
// the default configuration files, and the sweep of stops, kills, deletes, replacements and
// starts with every pause through the fake clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "fakes/substitute_repair.h"
#include "model/agent_config.h"
#include "services/restoreoperation/restore_operation.h"
#include "unit/app/installation_fixture.h"

namespace wd::services::restoreoperation {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// These repeat the built-in list in the order in which it is tried. The third region needs no
// heartbeat address here, since no test lets it answer.
const std::string kRegion1Agent = "https://agent.region1.example.invalid/agent/v1";
const std::string kRegion1Heartbeat = "https://heartbeat.region1.example.invalid/agent/v1";
const std::string kRegion2Agent = "https://agent.region2.example.invalid/agent/v1";
const std::string kRegion2Heartbeat = "https://heartbeat.region2.example.invalid/agent/v1";
const std::string kRegion3Agent = "https://agent.region3.example.invalid/agent/v1";

// The configuration files are real files in a temporary installation, while services, processes
// and the clock are fakes. The script decides what each region answers and records which addresses
// were asked and which replacements ran, so a test can check the order as well as the result.
class RestoreOperationTest : public testing::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    // Set for each test, because this state lives outside the fixture and one of the tests clears
    // the directory.
    utils::Run().korvalisDirectory = dir_;
    utils::Run().currentDirectory = dir_ + "\\plugin\\watchdog";
    std::filesystem::create_directories(dirPath_ / "db");
    std::filesystem::create_directories(dirPath_ / "plugin" / "version");
    // These two state files are what the sweep deletes; their absence later shows that the
    // cleaning has run.
    Write("db\\agent_packages_status.db", "state");
    Write("plugin\\version\\version_agent_plugin_status.json", "{}");
    // Sound configuration files, so that only what a test breaks is rewritten.
    Write("config\\tarvex_agent_core_static_cfg.json", R"({"RegisterBrokerPath": "/register"})");
    // Four entries are the fewest that the cases below show to be accepted; with three the file is
    // rewritten.
    Write("config\\tarvex_agent_plugin_cfg.json", R"({"PluginsLocation": {"a": {}, "b": {}, "c": {}, "d": {}}})");
    Write("config\\tarvex_agent_schedule_cfg.json", R"({"schedules": [{"name": "s"}]})");
    Write("config\\tarvex_third_party_cfg.json", R"({"GatewayIpList": ["10.0.0.1"]})");
    // Both services start out as running, so that the sweep has something to stop and the final
    // state shows that they were started again.
    platform_.services.Add("Korvalis", platform::kServiceRunning);
    platform_.services.Add("KorvalisManager", platform::kServiceRunning);
  }
  void Repair() { factory_.GetRestoreOperationService()->Restore(); }
  model::CoreConfig Core() {
    model::CoreConfig core;
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns nothing.
    // If the read fails, the caller still gets a record and the test is marked as failed.
    EXPECT_TRUE(json::ReadFile(&core, Path("config\\tarvex_agent_core_cfg.json")).has_value());
    return core;
  }
  std::vector<std::string> Programs() const {
    std::vector<std::string> programs;
    for (const auto& launch : platform_.launcher.launches) {
      // Joined with single blanks, so that a whole command line compares as one string.
      std::string line = launch.program;
      for (const auto& a : launch.args) line += " " + a;
      programs.push_back(line);
    }
    return programs;
  }

  // Declared before the factory, which is initialised from it; members are built in the order of
  // their declaration.
  fakes::RepairScript script_;
  fakes::RepairFactory factory_{script_};
};

TEST_F(RestoreOperationTest, AnIdentityThatMatchesTheFirstRegionLeavesTheCoreConfigurationAlone) {
  const std::string text = R"({"EndpointID": "ep-1", "AgentServiceURL": ")" + kRegion1Agent + R"("})";
  Write("config\\tarvex_agent_core_cfg.json", text);
  // Answers are given in the order of the questions, one for each region asked. An empty or
  // missing answer means that the region does not know this endpoint.
  script_.endpointAnswers = {"ep-1"};
  Repair();
  // Compared byte for byte: a rewrite with the same values would most likely change the layout and
  // be noticed here.
  EXPECT_EQ(Read("config\\tarvex_agent_core_cfg.json"), text);
  EXPECT_THAT(platform_.console.out, Not(HasSubstr("Endpoint ID updated in core config file ")));
  EXPECT_THAT(script_.askedWith, ElementsAre(kRegion1Agent));
  EXPECT_EQ(utils::Run().endpointID, "ep-1");
  EXPECT_EQ(utils::Run().agentServiceURL, kRegion1Agent);
}

// No answers are scripted, so all three regions are asked in turn. The identity in the file then
// stays as it is and is also what the run state takes over.
TEST_F(RestoreOperationTest, WhenNoRegionAnswersTheCoreConfigurationKeepsItsIdentity) {
  const std::string text = R"({"EndpointID": "ep-old", "AgentServiceURL": "https://mine/agent/v1"})";
  Write("config\\tarvex_agent_core_cfg.json", text);
  Repair();
  EXPECT_EQ(Read("config\\tarvex_agent_core_cfg.json"), text);
  EXPECT_THAT(script_.askedWith, ElementsAre(kRegion1Agent, kRegion2Agent, kRegion3Agent));
  EXPECT_EQ(utils::Run().endpointID, "ep-old");
  EXPECT_EQ(utils::Run().agentServiceURL, "https://mine/agent/v1");
}

TEST_F(RestoreOperationTest, TheFirstRegionThatAnswersGivesIdentityAndAddresses) {
  Write("config\\tarvex_agent_core_cfg.json",
        R"({"EndpointID": "ep-old", "AgentServiceURL": "https://mine/agent/v1", "RegistrationToken": "tok"})");
  // The first region has no answer and the second knows the endpoint as ep-2, so the search ends
  // there and the third is never asked.
  script_.endpointAnswers = {"", "ep-2"};
  Repair();
  const auto core = Core();
  EXPECT_EQ(core.EndpointID, "ep-2");
  EXPECT_EQ(core.AgentServiceURL, kRegion2Agent);
  EXPECT_EQ(core.HeartbeatServiceURL, kRegion2Heartbeat);
  // The region's address goes into both heartbeat fields, though the file had neither of them
  // before.
  EXPECT_EQ(core.HeartbeatServiceSecureURL, kRegion2Heartbeat);
  // The token shows that the existing record is changed and written back, not replaced by a
  // default one.
  EXPECT_EQ(core.RegistrationToken, "tok");
  EXPECT_THAT(script_.askedWith, ElementsAre(kRegion1Agent, kRegion2Agent));
  EXPECT_THAT(platform_.console.out, HasSubstr("Endpoint ID updated in core config file  ep-2]"));
  EXPECT_EQ(utils::Run().endpointID, "ep-2");
  EXPECT_EQ(utils::Run().agentServiceURL, kRegion2Agent);
}

TEST_F(RestoreOperationTest, AKnownIdentifierChangesOnlyTheIdentifier) {
  Write("config\\tarvex_agent_core_cfg.json", R"({"EndpointID": "ep-old", "AgentServiceURL": "https://mine/agent/v1"})");
  // An identifier known beforehand makes the questions to the regions needless. As no region was
  // chosen, the addresses in the file stay as they are.
  utils::Run().privateEndpointID = "ep-known";
  Repair();
  const auto core = Core();
  EXPECT_EQ(core.EndpointID, "ep-known");
  EXPECT_EQ(core.AgentServiceURL, "https://mine/agent/v1");
  EXPECT_TRUE(script_.askedWith.empty());
}

TEST_F(RestoreOperationTest, AnUnreadableCoreConfigurationStartsFromTheDefault) {
  Write("config\\tarvex_agent_core_cfg.json", "{not json");
  script_.endpointAnswers = {"ep-1"};
  Repair();
  const auto core = Core();
  EXPECT_EQ(core.EndpointID, "ep-1");
  EXPECT_EQ(core.AgentServiceURL, kRegion1Agent);
  EXPECT_EQ(core.HeartbeatServiceSecureURL, kRegion1Heartbeat);
  // The broker path and the file locations come from no region, so they show that the default
  // record was the starting point.
  EXPECT_EQ(core.HeartbeatBrokerPath, "/heartbeat");
  ASSERT_TRUE(core.OtherFileLocation_.has_value());
  EXPECT_EQ(core.OtherFileLocation_->GlobalManifest, "../config/agent_packages.json");
  EXPECT_EQ(core.OtherFileLocation_->AgentCoreStaticConfig, "./tarvex_agent_core_static_cfg.json");
  EXPECT_EQ(core.OtherFileLocation_->TempFolder, "../tmp");
}

TEST_F(RestoreOperationTest, TheConfiguredRegionsReplaceTheBuiltInList) {
  // Only one of the three addresses in the first entry is plain http, and that is enough to drop
  // the whole entry. The log counts entries from 1.
  Write("plugin\\watchdog\\watchdog_agent_plugin_cfg.json", R"({"RegionURLs": [
      {"HeartbeatServiceURL": "http://plain.example.invalid/agent/v1",
       "HeartbeatServiceSecureURL": "https://hb.a.example.invalid/agent/v1",
       "AgentServiceURL": "https://ag.a.example.invalid/agent/v1"},
      {"HeartbeatServiceURL": "https://hb.b.example.invalid/agent/v1",
       "HeartbeatServiceSecureURL": "https://hb.b.example.invalid/agent/v1",
       "AgentServiceURL": "https://ag.b.example.invalid/agent/v1"}]})");
  Write("config\\tarvex_agent_core_cfg.json", R"({"EndpointID": "ep-1"})");
  // A single answer is enough: the dropped entry must not use one up, or the entry that is left
  // would get none.
  script_.endpointAnswers = {"ep-1"};
  Repair();
  // The entry with a plain http address is refused; the one that is left is tried alone.
  EXPECT_THAT(script_.askedWith, ElementsAre("https://ag.b.example.invalid/agent/v1"));
  EXPECT_THAT(platform_.console.out, HasSubstr("Ignoring entry 1 of RegionURLs in watchdog_agent_plugin_cfg.json"));
  const auto core = Core();
  EXPECT_EQ(core.AgentServiceURL, "https://ag.b.example.invalid/agent/v1");
  EXPECT_EQ(core.HeartbeatServiceURL, "https://hb.b.example.invalid/agent/v1");
}

TEST(RegionURLList, WithoutUsableEntriesTheBuiltInPlaceholdersApply) {
  fakes::FakePlatform platform;
  model::WatchdogPluginConfig config;
  EXPECT_EQ(RegionURLList(config), DefaultRegionURLs());
  // The entry has no agent address and is dropped. That leaves the list as empty as in the first
  // case, so the built-in one applies again.
  config.RegionURLs = {{"https://h/agent/v1", "https://h/agent/v1", ""}};
  EXPECT_EQ(RegionURLList(config), DefaultRegionURLs());
  // Stops the test at another number of regions, and keeps the loop below from passing over an
  // empty list.
  ASSERT_EQ(DefaultRegionURLs().size(), 3u);
  for (const auto& region : DefaultRegionURLs()) {
    for (const std::string* url : {&region.HeartbeatServiceURL, &region.HeartbeatServiceSecureURL, &region.AgentServiceURL}) {
      EXPECT_TRUE(url->starts_with("https://") && url->ends_with(".example.invalid/agent/v1")) << *url;
    }
    EXPECT_EQ(region.HeartbeatServiceURL, region.HeartbeatServiceSecureURL);
  }
}

TEST_F(RestoreOperationTest, AFailedCoreWriteEndsTheSweep) {
  // A folder in the file's place: read fails (default record), and so does the write.
  std::filesystem::create_directories(NativePath(Path("config\\tarvex_agent_core_cfg.json")));
  // An answer gives the repair an identity to write, so that it reaches the write that fails.
  script_.endpointAnswers = {"ep-1"};
  Repair();
  EXPECT_THAT(platform_.console.out,
              HasSubstr("Unabe to write core config file  " + Path("config\\tarvex_agent_core_cfg.json") + "]"));
  // No program was launched, no pause was taken and the state file is still there: the repair
  // ended before the first step of the sweep, leaving the services running.
  EXPECT_TRUE(platform_.launcher.launches.empty());
  EXPECT_TRUE(platform_.clock.Sleeps().empty());
  EXPECT_TRUE(script_.replaced.empty());
  EXPECT_TRUE(Has("db\\agent_packages_status.db"));
}

// Each row breaks at most one file. SetUp wrote sound versions of them, so what the row names is
// the only reason for a rewrite.
struct ConfigCase {
  const char* name;
  const char* file;
  const char* content;  ///< nullptr: no file
  const char* fixText;  ///< nullptr: kept as it is
};

class ConfigFileTest : public RestoreOperationTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigFileTest, IsRewrittenOnlyWhenMissingOrIncomplete) {
  const ConfigCase& c = GetParam();
  if (c.content != nullptr) {
    Write(c.file, c.content);
  } else {
    std::filesystem::remove(NativePath(Path(c.file)));
  }
  Repair();
  if (c.fixText == nullptr) {
    EXPECT_EQ(Read(c.file), c.content);
    // Looks for any fixing message, so it also shows that the other configuration files were left
    // alone.
    EXPECT_THAT(platform_.console.out, Not(HasSubstr("Fixing ")));
  } else {
    EXPECT_THAT(platform_.console.out, HasSubstr(std::string(c.fixText) + " " + Path(c.file) + "]"));
    // A rewritten file must differ from what was there before; for a missing file that means it is
    // no longer empty.
    EXPECT_NE(Read(c.file), c.content == nullptr ? "" : c.content);
  }
}

// What counts as incomplete differs by file: fewer than four plugin locations, an empty broker
// path, an empty schedule list. For the third party file, valid JSON is enough, so "{}" is kept
// while the bare word is replaced.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigFileTest,
    ::testing::Values(
        ConfigCase{"PluginThreeEntries", "config\\tarvex_agent_plugin_cfg.json",
                   R"({"PluginsLocation": {"a": {}, "b": {}, "c": {}}})", "Fixing agent pluin config file "},
        ConfigCase{"PluginFourEntries", "config\\tarvex_agent_plugin_cfg.json",
                   R"({"PluginsLocation": {"a": {}, "b": {}, "c": {}, "d": {}}})", nullptr},
        ConfigCase{"StaticWithoutBrokerPath", "config\\tarvex_agent_core_static_cfg.json", R"({"RegisterBrokerPath": ""})",
                   "Fixing static core config file "},
        ConfigCase{"StaticMissing", "config\\tarvex_agent_core_static_cfg.json", nullptr, "Fixing static core config file "},
        ConfigCase{"ScheduleEmpty", "config\\tarvex_agent_schedule_cfg.json", R"({"schedules": []})",
                   "Fixing agent schedule config file "},
        ConfigCase{"ThirdPartyNotJson", "config\\tarvex_third_party_cfg.json", "gateway", "Fixing agent third party config file "},
        ConfigCase{"ThirdPartyEmptyObject", "config\\tarvex_third_party_cfg.json", "{}", nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(RestoreOperationTest, DefaultContentsOfTheRewrittenFiles) {
  Write("config\\tarvex_agent_schedule_cfg.json", R"({"schedules": []})");
  std::filesystem::remove(NativePath(Path("config\\tarvex_third_party_cfg.json")));
  std::filesystem::remove(NativePath(Path("config\\tarvex_agent_plugin_cfg.json")));
  Repair();
  model::ScheduleConfig schedule;
  ASSERT_TRUE(json::ReadFile(&schedule, Path("config\\tarvex_agent_schedule_cfg.json")).has_value());
  ASSERT_TRUE(schedule.Schedules.has_value());
  // The size is asserted first because the two entries are then taken by index.
  ASSERT_EQ(schedule.Schedules->size(), 2u);
  const auto& version = (*schedule.Schedules)[0];
  const auto& asset = (*schedule.Schedules)[1];
  EXPECT_EQ(version.Name, "Version Schedule");
  EXPECT_EQ(version.Task, "/schedule/version");
  EXPECT_EQ(version.Path, "/version/version");
  // ExecuteNow is text holding "true" or "false", unlike the real booleans checked in the loop
  // below.
  EXPECT_EQ(version.ExecuteNow, "false");
  EXPECT_EQ(asset.Name, "Asset Schedule");
  EXPECT_EQ(asset.Path, "/asset/asset");
  EXPECT_EQ(asset.ExecuteNow, "true");
  for (const auto& s : *schedule.Schedules) {
    EXPECT_EQ(s.Type, "schedule");
    EXPECT_EQ(s.TimestampUTC, "2017-01-11T12:24:53.489110938Z");
    EXPECT_EQ(s.Version, "2.0");
    EXPECT_EQ(s.Schedule_, "@every 24h");
    EXPECT_TRUE(s.ExecuteOnStartup);
    EXPECT_FALSE(s.SkipLastRunCheck);
  }
  // An empty object is also what the cases above accept as sound, so the default is not rewritten
  // by the next repair.
  EXPECT_EQ(Read("config\\tarvex_third_party_cfg.json"), "{}\n");
  model::AgentPluginConfig plugin;
  ASSERT_TRUE(json::ReadFile(&plugin, Path("config\\tarvex_agent_plugin_cfg.json")).has_value());
  ASSERT_TRUE(plugin.PluginsLocation.has_value());
  // Compared with the model's own default instead of a number, so a plugin added there needs no
  // change here.
  EXPECT_EQ(plugin.PluginsLocation->size(), model::NewAgentPluginConfig().PluginsLocation->size());
}

// The sweep runs in five stages: stop, kill, clean, replace, start. The files can be replaced only
// while nothing uses them, so the test takes a snapshot at the first replacement and checks the
// command lines and pauses at the end.
TEST_F(RestoreOperationTest, StopsKillsCleansReplacesAndStartsInOrderWithEveryPause) {
  // The identity already matches the first region, so the core configuration needs no write and
  // the sweep goes ahead.
  Write("config\\tarvex_agent_core_cfg.json", R"({"EndpointID": "ep-1", "AgentServiceURL": ")" + kRegion1Agent + R"("})");
  script_.endpointAnswers = {"ep-1"};
  // One replacement in the middle fails, to show that those after it still run and the services
  // are still started.
  script_.replaceErrors.emplace("ReplaceAsset", Error("open asset: no such file"));
  std::size_t launchesAtFirstReplace = 0;
  bool stateGoneAtFirstReplace = false;
  std::vector<std::string> controlsAtFirstReplace;
  // The state has to be captured at this moment. At the end the services run again, and the order
  // of stop and replacement could no longer be seen from them.
  script_.onReplace = [&](const std::string& name) {
    if (name != "ReplaceAgentCore") return;
    launchesAtFirstReplace = platform_.launcher.launches.size();
    stateGoneAtFirstReplace = !Has("db\\agent_packages_status.db") && !Has("plugin\\version\\version_agent_plugin_status.json");
    controlsAtFirstReplace = platform_.services.calls;
  };
  Repair();

  // Each record also holds a second value, which this test leaves out of the comparison.
  std::vector<std::string> names;
  for (const auto& [name, at] : script_.replaced) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("ReplaceAgentCore", "ReplaceAgentManager", "ReplaceInstallationManager", "ReplaceAsset",
                                 "ReplaceVersion"));
  // A failed replacement is logged with its error; the next one still runs.
  EXPECT_THAT(platform_.console.out, HasSubstr("Unabe to replace asset plugin  open asset: no such file]"));
  EXPECT_THAT(platform_.console.out, HasSubstr("Agent core replaced]"));
  EXPECT_THAT(platform_.console.out, HasSubstr("Version plugin replaced]"));

  const std::string kill = " /T /F";
  // Eleven launches in exact order: two stop commands of the programs themselves, two sc stop,
  // five kills, two sc start. The first nine belong to the stages before the replacements, the
  // number the snapshot must show. The manager comes before the core both when stopping and when
  // starting.
  EXPECT_EQ(Programs(),
            (std::vector<std::string>{
                dir_ + "\\agentmanager\\tarvex-agent-manager.exe stopservice " + dir_ + "\\log\\tarvex_agent_manager.log " +
                    dir_ + "\\config\\tarvex_agent_core_cfg.json",
                dir_ + "\\agentcore\\tarvex-agent-core.exe " + dir_ + "\\config\\tarvex_agent_core_cfg.json " + dir_ +
                    "\\log\\tarvex_agent_core.log stopservice",
                "sc stop KorvalisManager", "sc stop Korvalis",
                // no legacy agent here: its kill program is skipped (with its pause)
                "taskkill /im tarvex-agent-core.exe" + kill, "taskkill /im tarvex-agent-manager.exe" + kill,
                "taskkill /im tarvex-installation-manager.exe" + kill, "taskkill /im tarvex-asset-plugin.exe" + kill,
                "taskkill /im tarvex-version-plugin.exe" + kill, "sc start KorvalisManager", "sc start Korvalis"}));
  // Everything stopped, killed and cleaned before the first replacement; started only after.
  EXPECT_EQ(launchesAtFirstReplace, 9u);
  EXPECT_TRUE(stateGoneAtFirstReplace);
  // rfind with position 0 matches only at the beginning of the text, so it works as a test for the
  // prefix.
  for (const auto& call : controlsAtFirstReplace) EXPECT_EQ(call.rfind("Start ", 0), std::string::npos) << call;
  EXPECT_EQ(platform_.services.Find("Korvalis")->state, platform::kServiceRunning);
  EXPECT_EQ(platform_.services.Find("KorvalisManager")->state, platform::kServiceRunning);

  // The fixed pauses in order; the service polls (3 s each) are left out.
  std::vector<std::chrono::milliseconds> fixed;
  // Polls are recognised by their length alone. A fixed pause of 3 s would be dropped here as well
  // and would have to be told apart in another way.
  for (auto s : platform_.clock.Sleeps()) {
    if (s != 3s) fixed.push_back(s);
  }
  // All 27 entries are equal, 54 s on the fake clock, so the comparison fixes their number and
  // length; which step each belongs to is told only by the notes beside them.
  const std::vector<std::chrono::milliseconds> expected{
      2s,                      // after StopServices
      2s, 2s,                  // manager's own stop command, then the step's pause
      2s, 2s,                  // core's own stop command
      2s, 2s,                  // sc stop KorvalisManager
      2s, 2s,                  // sc stop Korvalis
      2s, 2s, 2s, 2s, 2s,      // five kills: taskkill, then the legacy kill program
      2s, 2s, 2s, 2s, 2s,
      2s, 2s, 2s,              // database removed twice, status file removed twice, then a pause
      2s, 2s,                  // after each StartServices
      2s, 2s,                  // sc start KorvalisManager, then the step's pause
      2s,                      // sc start Korvalis
  };
  EXPECT_EQ(fixed, expected);
}

TEST_F(RestoreOperationTest, WithoutAnInstallationNothingIsTouched) {
  // An empty directory means that no installation was found. The repair then ends before it asks a
  // region, so nothing else of the script or the fakes is used either.
  utils::Run().korvalisDirectory.clear();
  Repair();
  EXPECT_THAT(platform_.console.out, HasSubstr("Unable to locate Korvalis agent, hence cannot proceed.]"));
  EXPECT_TRUE(platform_.launcher.launches.empty());
  EXPECT_TRUE(platform_.clock.Sleeps().empty());
  EXPECT_TRUE(script_.askedWith.empty());
  EXPECT_TRUE(script_.replaced.empty());
}

}  // namespace
}  // namespace wd::services::restoreoperation
