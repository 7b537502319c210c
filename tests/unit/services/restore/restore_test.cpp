// The restore orchestration against the fake platform and a real temporary installation: which
// component rows run, the service installations, the fixed sequence of stops and starts with its
// pauses, and the re-check of every triggered finding with the reports it leads to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/dependency_factory.h"
#include "common/fmt/fmt.h"
#include "common/json/json.h"
#include "services/restore/restore_impl.h"
#include "unit/app/installation_fixture.h"
#include "utils/run.h"

namespace wd::services::restore {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Passed both when the context is created and on each Perform call, so the two carry the same id.
constexpr const char* kTid = "0f3c5e1a-7b2d-4c8e-9a61-2d4b6f8e0c13";
// Relative to the installation root: Write() takes it as it stands, Path() turns it into the form
// expected in command lines. The taskkill argument and the event texts carry just the file name at
// its end.
constexpr const char* kCoreExe = "agentcore\\tarvex-agent-core.exe";

// Fixture for the restore tests. SetUp leaves an installation with both services registered and
// running, and each test then removes or alters what it is about. Tests prepare files, marks and
// fakes, call Perform, then read the outcome from four places: the action lists in
// ctx_->SelfhealStatus, the fake event log (Reported), the fake launcher (Timeline) and the
// restore configuration on disk (Saved).
class RestoreTest : public testing::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    // Perform is handed no directory, so the temporary installation is announced through the run
    // state before a test can call it.
    utils::Run().korvalisDirectory = dir_;
    platform_.services.Add("Korvalis", platform::kServiceRunning);
    platform_.services.Add("KorvalisManager", platform::kServiceRunning);
    // Saved() reads this file back after a run. It starts without an event history, so ids found
    // there later come from the restore. Deleting it is also how the last test provokes a failed
    // save.
    Write("plugin\\watchdog\\watchdog_agent_restore_cfg.json", R"({"Value": "1"})");
    Write("plugin\\watchdog\\watchdog_agent_plugin_cfg.json", R"({"eventSourceName": "Korvalis Watchdog"})");
    ctx_ = model::NewWatchdogExecutionContext(kTid);
    // Has to happen before a test calls Mark, which records into this same context.
    ctx_->InitEventTracking();
  }

  // The same ctx_ goes into each call, so a second Perform in one test continues from the status
  // entries and marks the first one left behind.
  Status Perform(const model::ComponentMap& components) {
    return factory_.GetRestoreService()->Perform(kTid, components, *ctx_);
  }
  // Severity, text and source are the same for each id because the reports do not repeat them: the
  // expected messages depend on the id and on what the re-check finds, not on "problem".
  void Mark(std::initializer_list<std::uint32_t> events) {
    for (auto id : events) ctx_->MarkEventTriggered(id, "error", "problem", "HealthCheck");
  }
  /// The events written to the event log, as "id message".
  std::vector<std::string> Reported() const {
    // Keeps the order of the log, which many tests pin, and accumulates over several Perform calls
    // unless the log is cleared in between.
    std::vector<std::string> out;
    for (const auto& e : platform_.eventLog.events) out.push_back(std::to_string(e.eventId) + " " + e.message);
    return out;
  }
  /// Programs started, with their arguments, and how many seconds into the restore each started.
  std::vector<std::string> Timeline() const {
    std::vector<std::string> out;
    for (const auto& launch : platform_.launcher.launches) {
      // The cast drops fractions: a launch 8.9 s after start_ would be listed as "8s".
      std::string line = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(launch.at - start_).count()) +
                         "s " + launch.program;
      for (const auto& a : launch.args) {
        line += ' ';
        line += a;
      }
      out.push_back(line);
    }
    return out;
  }
  std::set<std::string> Saved() const {
    auto json = json::Value::parse(Read("plugin\\watchdog\\watchdog_agent_restore_cfg.json"));
    // Collected into a set, so comparisons with expected ids do not depend on the order in which
    // the marks were saved.
    std::set<std::string> ids;
    for (const auto& [id, info] : json["eventStateHistory"].items()) ids.insert(id);
    return ids;
  }
  void PutVersioned(std::string_view relative) {
    Write(relative, "MZ");
    platform_.versionInfo.AddExecutable(Path(relative), "4.2.0");
  }

  app::watchdogDepFactories factory_;
  // Null until SetUp fills it; Perform and Mark dereference it without a check.
  std::unique_ptr<model::WatchdogExecutionContext> ctx_;
  // Taken from the fake clock while the fixture is constructed, before SetUp; Timeline() measures
  // from this point.
  platform::TimePoint start_ = platform_.clock.Now();
};

// Seven keys go in and five come out as started. The list is in sorted order although the test
// names "plugin\version" ahead of "plugin\filetransfer".
TEST_F(RestoreTest, EveryFlaggedKeyTakesTheFirstRowItMatches) {
  ASSERT_TRUE(Perform({{"agentcore", true},
                       {"agentmanager", false},
                       {"config", true},
                       {"plugin\\asset", true},
                       {"plugin\\version", true},
                       {"plugin\\filetransfer", true},
                       {"db", true}}));

  std::vector<std::string> started;
  for (const auto& text : ctx_->SelfhealStatus.LastActionStatus) {
    // rfind with position 0 is a starts-with test. The prefix is 24 characters long including its
    // final space, so substr(24) leaves the bare key; a reworded prefix needs a new number here.
    if (text.rfind("Restoration Started For ", 0) == 0) started.push_back(text.substr(24));
  }
  // The map is walked in key order here; "db" matches no row, a false flag is skipped.
  EXPECT_THAT(started, ElementsAre("agentcore", "config", "plugin\\asset", "plugin\\filetransfer", "plugin\\version"));
  std::vector<std::string> kills;
  for (const auto& launch : platform_.launcher.launches) {
    // The arguments are "/im", name, "/T", "/F", so index 1 is the process name.
    if (launch.program == "taskkill") kills.push_back(launch.args.at(1));
  }
  // "config" stops no process; "plugin\filetransfer" is a file-transfer key, not the version row.
  EXPECT_THAT(kills, ElementsAre("tarvex-agent-core.exe", "tarvex-asset-plugin.exe", "tarvex-file-transfer-plugin.exe",
                                 "tarvex-version-plugin.exe"));
  // SetUp registers the services without a command line and an installation would fill one in, so
  // an empty string shows that none took place.
  EXPECT_EQ(platform_.services.Find("Korvalis")->config.binaryPathName, "");  // no service work
}

TEST_F(RestoreTest, MissingServicesAreInstalledWithTheirCommandLines) {
  platform_.services.Forget("Korvalis");
  platform_.services.Forget("KorvalisManager");
  ASSERT_TRUE(Perform({{"Korvalis", true}, {"KorvalisManager", true}}));

  // These two are ASSERTs because the lines below dereference what Find returns for the same
  // names.
  ASSERT_TRUE(platform_.services.Installed("Korvalis"));
  ASSERT_TRUE(platform_.services.Installed("KorvalisManager"));
  const auto& core = platform_.services.Find("Korvalis")->config;
  const auto& manager = platform_.services.Find("KorvalisManager")->config;
  // The two command lines differ in order: the core service gets configuration, then log, then an
  // unquoted "install ."; the manager gets the core service's name, then log, then configuration.
  EXPECT_EQ(core.binaryPathName, fmt::Sprintf("\"%s\" \"%s\" \"%s\" install .", Path(kCoreExe),
                                              Path("config\\tarvex_agent_core_cfg.json"), Path("log\\tarvex_agent_core.log")));
  EXPECT_EQ(manager.binaryPathName,
            fmt::Sprintf("\"%s\" \"Korvalis\" \"%s\" \"%s\"", Path("agentmanager\\tarvex-agent-manager.exe"),
                         Path("log\\tarvex_agent_manager.log"), Path("config\\tarvex_agent_core_cfg.json")));
  EXPECT_EQ(core.displayName, "Korvalis Service");
  EXPECT_EQ(manager.displayName, "KorvalisManager Service");
  const auto& status = ctx_->SelfhealStatus;
  EXPECT_THAT(status.LastActionStatus, Contains("Korvalis service installed successfully"));
  EXPECT_THAT(status.LastActionStatus, Contains("KorvalisManager service installed successfully"));
  // Neither service could be asked whether it is disabled: recorded, and installed all the same.
  EXPECT_THAT(status.LastActionStatusError,
              Contains(HasSubstr("Error while checking if Korvalis service is disabled via restore: ")));
  EXPECT_THAT(status.LastActionStatusError,
              Contains(HasSubstr("Error while checking if KorvalisManager service is disabled: ")));
  EXPECT_THAT(status.LastActionStatusError, Contains("Korvalis & KorvalisManager services are not running."));
}

TEST_F(RestoreTest, ADisabledServiceIsLeftAloneAndTheOtherKeyStaysUnused) {
  platform_.services.Find("KorvalisManager")->config.startType = platform::kServiceDisabled;
  // A copy, not a reference: a reference into the fake would change along with it, and the
  // comparison after Perform would hold whatever happened.
  const std::string before = platform_.services.Find("KorvalisManager")->config.binaryPathName;
  ASSERT_TRUE(Perform({{"KorvalisManager", true}}));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus, Contains("KorvalisManager service is disabled, unable to Install it"));
  EXPECT_EQ(platform_.services.Find("KorvalisManager")->config.binaryPathName, before);
  // "KorvalisManager service" does not contain the substring "Korvalis service", so the manager's
  // own message passes and just text about the core service would fail.
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus, Not(Contains(HasSubstr("Korvalis service"))));
  // Both services ran at the start: nothing to say about that.
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError,
              Not(Contains("Korvalis & KorvalisManager services are not running.")));
}

TEST_F(RestoreTest, StopsKillsCleansAndStartsInTheFixedOrderWithItsPauses) {
  // Put in place so that its absence after the run proves the clean-up step deleted it.
  Write("db\\agent_packages_status.db", "");
  ASSERT_TRUE(Perform({{"agentcore", true}}));
  // The times are cumulative, so one altered pause shifts each later entry: 2 s less before the
  // first stop would turn 8s, 24s and 54s into 6s, 22s and 52s.
  EXPECT_EQ(Timeline(),
            (std::vector<std::string>{
                // stopped by the service list first (polls 3 s each), then every other way, 2 s apart
                fmt::Sprintf("8s %s stopservice %s %s", Path("agentmanager\\tarvex-agent-manager.exe"),
                             Path("log\\tarvex_agent_manager.log"), Path("config\\tarvex_agent_core_cfg.json")),
                fmt::Sprintf("12s %s %s %s stopservice", Path(kCoreExe), Path("config\\tarvex_agent_core_cfg.json"),
                             Path("log\\tarvex_agent_core.log")),
                "16s sc stop KorvalisManager", "20s sc stop Korvalis",
                // the component's process (no legacy agent here, so no legacy kill; its pause stays)
                "24s taskkill /im tarvex-agent-core.exe /T /F",
                // the update state takes 6 s; the service list is started twice (polls 3 s each), then by sc
                "50s sc start KorvalisManager", "54s sc start Korvalis"}));
  EXPECT_FALSE(Has("db\\agent_packages_status.db"));
  // Both services were stopped along the way, so this checks the end state and not merely that
  // start commands were issued.
  EXPECT_EQ(platform_.services.Find("Korvalis")->state, platform::kServiceRunning);
  EXPECT_EQ(platform_.services.Find("KorvalisManager")->state, platform::kServiceRunning);
  std::chrono::milliseconds fixed{0};
  for (auto s : platform_.clock.Sleeps()) {
    // Sleeps of 3 s are taken for service polls and left out of the sum. A fixed pause of exactly
    // 3 s would vanish with them; the remaining sleeps must add up to 38 s.
    if (s != 3s) fixed += s;
  }
  EXPECT_EQ(fixed, 34s + 4s);  // the sequence's own pauses, and the kill's two
}

// The map does hold a key, but its false flag selects no row, so the stops and starts run without
// any component work. The numbers show how a resolved finding is reported: mark 5003 pairs with
// 5004 and is logged as 9004, the mark plus 4001. With nothing left unresolved, the saved history
// is empty.
TEST_F(RestoreTest, AnEmptyMapStillCyclesTheAgentAndRechecksTheMarks) {
  Mark({5003});
  ASSERT_TRUE(Perform({{"agentcore", false}}));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus, Not(Contains(HasSubstr("Restoration Started"))));
  EXPECT_THAT(Timeline(), Contains(HasSubstr("sc start Korvalis")));
  EXPECT_THAT(Reported(), ElementsAre("9004 KorvalisManager service is running : Event identified & resolved at the "
                                      "same time : 5003 & 5004"));
  EXPECT_THAT(Saved(), IsEmpty());
}

// One row of the re-check table: the marks set beforehand, the state of the core executable, and
// the exact reports and saved marks expected afterwards.
struct RecheckCase {
  // Becomes part of the test's name, so it must be unique in the suite and hold just letters,
  // digits or underscores.
  const char* name;
  std::vector<std::uint32_t> marked;
  bool coreExists;
  // Whether the fake knows a version for the file. A file that exists without one is judged
  // corrupted.
  bool coreVersioned;
  std::vector<std::string> reported;
  std::set<std::string> kept;  ///< marks saved afterwards
};

// Uses WithParamInterface because RestoreTest already derives from the test base class;
// TestWithParam would bring in a second one.
class RecheckTest : public RestoreTest, public ::testing::WithParamInterface<RecheckCase> {};

TEST_P(RecheckTest, ReportsWhatIsResolvedAndKeepsTheRest) {
  const RecheckCase& c = GetParam();
  for (auto id : c.marked) Mark({id});
  if (c.coreExists) Write(kCoreExe, "MZ");
  if (c.coreVersioned) platform_.versionInfo.AddExecutable(Path(kCoreExe), "4.2.0");
  ASSERT_TRUE(Perform({}));
  // Compares the whole log in order, so an extra report fails the test just as a missing one does.
  EXPECT_EQ(Reported(), c.reported);
  EXPECT_EQ(Saved(), c.kept);
}

// The corruption check (5127) depends on the missing-file mark (5111). Without 5111 it is not
// made, so 5127 stays saved and unreported even for a sound file. With 5111 and the file still
// absent, 5111 alone is reported and both stay. Once the file is back, 5111 resolves as 9112 and
// 5127 is judged: kept when no version is found, resolved as 9128 otherwise.
INSTANTIATE_TEST_SUITE_P(
    CoreExecutable, RecheckTest,
    ::testing::Values(
        RecheckCase{"CorruptionMarkedAloneIsNotLookedAt", {5127}, true, true, {}, {"5127"}},
        RecheckCase{"StillMissingSkipsTheCorruptionRow",
                    {5111, 5127},
                    false,
                    false,
                    {"5111 tarvex-agent-core.exe does not exists"},
                    {"5111", "5127"}},
        RecheckCase{"BackButCorrupted",
                    {5111, 5127},
                    true,
                    false,
                    {"9112 tarvex-agent-core.exe exists : Event identified & resolved at the same time : 5111 & 5112",
                     "5127 tarvex-agent-core.exe is corrupted"},
                    {"5127"}},
        RecheckCase{"BackAndSound",
                    {5111, 5127},
                    true,
                    true,
                    {"9112 tarvex-agent-core.exe exists : Event identified & resolved at the same time : 5111 & 5112",
                     "9128 tarvex-agent-core.exe is not corrupted : Event identified & resolved at the same time : "
                     "5127 & 5128"},
                    {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RestoreTest, ACorruptedExecutableIsRecordedWithTheCheckFailure) {
  Mark({5111, 5127});
  Write(kCoreExe, "MZ");  // no version resource
  ASSERT_TRUE(Perform({}));
  // The outcome is split: the finding goes to the status list, while the reason the version check
  // failed goes to the error list.
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus, Contains("tarvex-agent-core.exe is corrupted"));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError,
              Contains(HasSubstr("Restore - Error while checking agent core corruption: ")));
  // The closing bracket is part of the match, which pins the end of the message: text added after
  // it would fail the test.
  EXPECT_THAT(platform_.console.out, HasSubstr("Restore :: Unable to Resolve Event 5127 : tarvex-agent-core.exe is corrupted]"));
  EXPECT_THAT(platform_.console.out, HasSubstr("Restore :: Resolved Event 5111]"));
}

// Each file holds just enough to settle or leave its finding. The core configuration has a
// heartbeat URL, which resolves 5137, but no EndpointID, so 5009 stays. One static entry resolves
// 5121 and the single named schedule resolves 5125, while three plugin entries are too few for
// 5123. Resolved and unresolved reports can share the same wording, so the event id and the suffix
// tell them apart.
TEST_F(RestoreTest, ConfigurationFindingsAreJudgedOnTheFilesAsTheyAreNow) {
  Mark({5009, 5137, 5121, 5123, 5125});
  Write("config\\tarvex_agent_core_cfg.json", R"({"HeartbeatServiceSecureURL": "https://hb.example.invalid/agent/v1"})");
  Write("config\\tarvex_agent_core_static_cfg.json", R"({"RegisterBrokerPath": "/register"})");
  Write("config\\tarvex_agent_plugin_cfg.json", R"({"PluginsLocation": {"a": {}, "b": {}, "c": {}}})");
  Write("config\\tarvex_agent_schedule_cfg.json", R"({"schedules": [{"name": "Asset Schedule"}]})");
  ASSERT_TRUE(Perform({}));
  EXPECT_THAT(Reported(),
              ElementsAre("5009 EndpointID does not exists",
                          "9138 CommunicationURL exists : Event identified & resolved at the same time : 5137 & 5138",
                          "9122 Missing config entries found, in static core config file : Event identified & resolved "
                          "at the same time : 5121 & 5122",
                          "5123 Missing entries found, in agent pluin config file",
                          "9126 Missing entries found, in agent schedule config file : Event identified & resolved at "
                          "the same time : 5125 & 5126"));
  EXPECT_EQ(Saved(), (std::set<std::string>{"5009", "5123"}));

  // A fourth plugin entry is what the finding asked for.
  Write("config\\tarvex_agent_plugin_cfg.json", R"({"PluginsLocation": {"a": {}, "b": {}, "c": {}, "d": {}}})");
  // Drops the first run's reports so that the check below sees the second run alone. It uses
  // Contains because 5009 is still marked and its EndpointID still absent.
  platform_.eventLog.events.clear();
  ASSERT_TRUE(Perform({}));
  EXPECT_THAT(Reported(), Contains(HasSubstr("9124 Missing entries found, in agent pluin config file : Event "
                                             "identified & resolved at the same time : 5123 & 5124")));
}

TEST_F(RestoreTest, ServicesAndProcessesAreCheckedLast) {
  Mark({5005, 5001, 5139, 5141});
  // Just the core process is started, so 5139 resolves as 9140 and 5141 stays open. The empty
  // component map kills no process, which leaves this one running until the check.
  platform_.processes.Start("tarvex-agent-core.exe");
  ASSERT_TRUE(Perform({}));
  EXPECT_THAT(Reported(),
              ElementsAre("9006 Korvalis service exists : Event identified & resolved at the same time : 5005 & 5006",
                          "9002 Korvalis service is running : Event identified & resolved at the same time : 5001 & 5002",
                          "9140 tarvex-agent-core.exe process is running : Event identified & resolved at the same "
                          "time : 5139 & 5140",
                          "5141 tarvex-agent-manager.exe process is not running"));
}

TEST_F(RestoreTest, AFailedReportStillClearsTheMarkAndAFailedSaveOnlyWarns) {
  Mark({5001});
  // Makes reporting to the event log fail, while the deletion on the next line makes saving the
  // marks fail; one run covers both.
  platform_.eventLog.reportError = Error("The event log file is full.", 1502);
  fs::remove(NativePath(Path("plugin\\watchdog\\watchdog_agent_restore_cfg.json")));
  // Neither failure reaches the returned status; both show up in the console output alone.
  EXPECT_TRUE(Perform({}));
  EXPECT_THAT(platform_.console.out, HasSubstr("Error while reporting event 9002: "));
  // Asked of the context, since Saved() would read the file deleted above. The mark goes because
  // the service was found running, whether or not 9002 could be logged.
  EXPECT_FALSE(ctx_->IsEventTriggered(5001));
  EXPECT_THAT(platform_.console.out, HasSubstr("Warning: Could not save event state:"));
}

}  // namespace
}  // namespace wd::services::restore
