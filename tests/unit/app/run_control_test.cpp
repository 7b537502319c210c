// The action run end to end against a substitute factory and the fake platform: options, the
// single-instance check, the dispatch table, the scheduled-run gate and the on-exit steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "app/execute.h"
#include "unit/app/installation_fixture.h"
#include "unit/case_name.h"
#include "common/json/json.h"
#include "common/json/time.h"
#include "platform/environment.h"
#include "unit/test_data.h"
#include "fakes/substitute_factory.h"
#include "services/userinput/user_input.h"

namespace wd::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Base of the action tests. The installation fixture supplies the folder, the fake platform and
// the reset of the run-wide values; this class adds the substitute factory and the ways to look at
// a finished run. A test prepares files, registry or script first, calls Run once, then compares
// Work, Record, RunLog and the fake console.
class RunControlTest : public testing::InstallationTest {
 protected:
  void SetUp() override {
    // The base has to go first: it empties the test's folder, makes the plugin folder and fills
    // dir_, from which Write forms its path. Written earlier, the file would have no folder to
    // land in.
    InstallationTest::SetUp();
    // No start-up delay unless a test configures one.
    Write("plugin\\watchdog\\watchdog_agent_plugin_cfg.json",
          R"({"minSleepStartupInSeconds": "0", "maxSleepStartupInSeconds": "0", "SendSnapshotInSeconds": 3600})");
    // Two presses of Enter stand ready while the tests expect at most one read, so an extra pause
    // would show as a 2 in readLines.
    platform_.console.input = "\n\n";
  }

  // Takes the options by value because the program's own path is put in front of them, in the
  // place of the first word of a real command line. A test with a factory of its own calls
  // ExecuteAction directly instead, since this one is tied to factory_.
  wd::Status Run(std::vector<std::string> options) {
    options.insert(options.begin(), "C:\\Korvalis\\plugin\\watchdog\\tarvex-watchdog-plugin.exe");
    return ExecuteAction(factory_, options);
  }
  /// The events after the three checks every run makes first.
  std::vector<std::string> Work() const {
    const auto& e = factory_.script.events;
    std::vector<std::string> work;
    for (const auto& event : e) {
      // Matches at the start of the text, and over the whole list rather than its first three
      // entries, so the second process check of a scheduled run drops out too. From "privilege
      // SeDebugPrivilege", "count ...", "health", "report log" the result is "health", "report
      // log", in that order. Tests about the checks themselves must read script.events.
      if (event.rfind("privilege ", 0) == 0 || event.rfind("count ", 0) == 0 || event.rfind("check ", 0) == 0) continue;
      work.push_back(event);
    }
    return work;
  }
  // A reference into the run's context, so it needs a run that got as far as making one. After a
  // run stopped by the single-instance check the context is null and this must not be called.
  const model::SelfhealStatus& Record() const { return utils::Run().context->SelfhealStatus; }
  /// The run log, wherever the run put it.
  std::string RunLog() const {
    // Reads the file from disk on each call, so it works after the run has closed the log; the log
    // object still has to exist, as it gives the path. Binary mode keeps the line ends as they
    // were written.
    std::ifstream in(NativePath(utils::Run().runLog->Path()), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Its script goes both ways: a test sets the verdict, counts and errors before the run, and
  // reads the events and the reported log after it. Events pile up over several runs in one test
  // unless the test clears them.
  fakes::SubstituteFactory factory_;
};

// ---- the dispatch table

struct DispatchCase {
  std::string option;
  // The answer the substituted health check gives; it decides the final status of a health check
  // but, as the two restore rows show, not whether a plain restore goes ahead.
  std::string verdict;
  // Only the events before reporting. The test adds the two report events itself, since every row
  // ends with them.
  std::vector<std::string> work;
  std::string finalStatus;
  std::string action;
  std::vector<std::string> lines;  ///< texts the run log must hold
};

class DispatchTest : public RunControlTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, AnnouncesCallsTheServiceAndSetsTheFinalStatus) {
  const DispatchCase& c = GetParam();
  // The component named here comes back in the event "restore agentcore", which shows that the
  // restore is handed what the health check found.
  factory_.script.verdict = {c.verdict, {{"agentcore", true}}};
  ASSERT_TRUE(Run({c.option, "-display=yes"}));

  // For the first row this gives "health", "restore agentcore", "report log", "report record
  // Restore action of Korvalis completed.". Comparing whole lists also catches an extra call, a
  // missing one or a changed order.
  std::vector<std::string> expected = c.work;
  expected.push_back("report log");
  expected.push_back("report record " + c.finalStatus);
  EXPECT_EQ(Work(), expected);
  EXPECT_EQ(Record().Action, c.action);
  EXPECT_EQ(Record().FinalAgentStatus, c.finalStatus);
  // Many of the expected texts end in "]", the character that closes a log entry. That pins the
  // end of the entry: "Korvalis is not healthy.]" does not match the longer "Korvalis is not
  // healthy, running restore operations.".
  const std::string log = RunLog();
  for (const auto& line : c.lines) EXPECT_THAT(log, HasSubstr(line));
  EXPECT_TRUE(utils::Run().runCompleted);
  EXPECT_EQ(platform_.console.readLines, 1) << "the Enter pause";
}

const std::string kRestoreDone = "Restore action of Korvalis completed.";
// The row number goes into the name along with the option, because several rows share an option
// and GoogleTest needs distinct names within a suite. The row with "-ACTION=HealthCheck" covers
// mixed case: it is accepted, and the record holds the action in small letters.
INSTANTIATE_TEST_SUITE_P(
    Actions, DispatchTest,
    ::testing::Values(
        DispatchCase{"-action=restore", "repair", {"health", "restore agentcore"}, kRestoreDone, "restore",
                     {"Received restore action for Korvalis.]"}},
        // A healthy installation is restored all the same.
        DispatchCase{"-action=restore", "healthy", {"health", "restore agentcore"}, kRestoreDone, "restore", {}},
        DispatchCase{"-action=uninstall", "healthy", {"clean"}, "Uninstall action of Korvalis completed.", "uninstall",
                     {"Received uninstall action for Korvalis.]"}},
        DispatchCase{"-action=healthcheck", "healthy", {"health"}, "Korvalis is healthy.", "healthcheck",
                     {"Received healthcheck action for Korvalis.]", "Healthcheck action of Korvalis completed.]"}},
        DispatchCase{"-ACTION=HealthCheck", "undetermined", {"health"}, "Unable to determine health status of Korvalis.",
                     "healthcheck", {}},
        DispatchCase{"-action=healthcheck", "repair", {"health"}, "Korvalis is not healthy.", "healthcheck",
                     {"Korvalis is not healthy.]",
                      "Re-run the tarvex watchdog for repair, e.g tarvex-watchdog -action=restore]",
                      "Healthcheck action of Korvalis completed.]"}},
        DispatchCase{"-action=autoupdatecleanup", "healthy", {"autoupdatecleanup"},
                     "Autoupdatecleanup action of Korvalis completed.", "autoupdatecleanup",
                     {"Received autoupdatecleanup action for Korvalis.]"}},
        // The flow sets the final status itself.
        DispatchCase{"-action=healthcheckandrestore", "healthy", {"healthcheckandrestore"}, "Korvalis is healthy.",
                     "healthcheckandrestore",
                     {"Received healthcheckandrestore action for Korvalis.]",
                      "Healthcheckandrestore action of Korvalis completed.]"}}),
    [](const ::testing::TestParamInfo<DispatchCase>& row) { return testing::CaseName({row.param.option}, row.index); });

TEST_F(RunControlTest, NoOptionsRunHealthCheckAndRestoreWithTheDisplayAndEndWithTheEnterPause) {
  ASSERT_TRUE(Run({}));
  EXPECT_EQ(Work(), (std::vector<std::string>{"healthcheckandrestore", "report log", "report record Korvalis is healthy."}));
  EXPECT_THAT(platform_.console.out, HasSubstr("Received healthcheckandrestore action for Korvalis."));
  // The pause comes before the on-exit steps, so the record is logged after Enter.
  const auto pause = platform_.console.out.find(services::userinput::kPressEnter);
  ASSERT_NE(pause, std::string::npos);
  EXPECT_GT(platform_.console.out.find("Complete Self Heal API Model"), pause);
  EXPECT_EQ(platform_.console.readLines, 1);
}

TEST_F(RunControlTest, ScheduledRunThatIsNotHealthyEmptiesTheSummaryAndRestores) {
  // Two components are marked, and both must reach the restore in a single call, seen below as
  // "restore Korvalis config".
  factory_.script.verdict = {"repair", {{"Korvalis", true}, {"config", true}}};
  ASSERT_TRUE(Run({"-action=healthcheckandrestoreviatask", "-display=no"}));
  // The final status stays at the text set before the restore. A restore asked for with
  // -action=restore ends with its "completed" text instead.
  EXPECT_EQ(Work(), (std::vector<std::string>{"health", "restore Korvalis config", "report log",
                                              "report record Korvalis is not healthy, running restore operations."}));
  EXPECT_EQ(utils::Run().runSummary, "");
}

TEST_F(RunControlTest, ScheduledHealthyRunAddsTheEndpointAndVerdictToTheSummary) {
  // Set before the run, and expected back in the summary: the fixture's installation names no
  // endpoint, so the start-up steps have to leave this value alone.
  utils::Run().endpointID = "ep-1";
  ASSERT_TRUE(Run({"-action=healthcheckandrestoreviatask", "-display=no"}));
  EXPECT_EQ(Record().FinalAgentStatus, "Korvalis is healthy.");
  // Just the end of the summary is compared, so what earlier steps add in front is free to change.
  // The space after the verdict and the \r\n line ends are part of the expected text.
  EXPECT_TRUE(utils::Run().runSummary.ends_with("EndpointID is ep-1\r\nKorvalis is healthy. \r\n"))
      << utils::Run().runSummary;
}

TEST_F(RunControlTest, MissingServicesAreSaidPlainlyAndRecordedNotPretended) {
  // Takes the reporting service away. The run must still succeed, with the gap entered in the
  // record's error list.
  factory_.script.withCommunication = false;
  ASSERT_TRUE(Run({"-action=healthcheck", "-display=no"}));
  EXPECT_THAT(Record().LastActionStatusError,
              ::testing::Contains("Reporting to the server is not available in this build"));
}

TEST_F(RunControlTest, TheStatusRecordOfAHealthCheckRunHasItsKeysInOrderAndLeavesOutTheEmptyOnes) {
  // Sources for the record: two registry values here and two configuration files below. The
  // endpoint identifiers "public-9" and "private-8" differ on purpose of the check, so that one
  // read from the wrong place can be told from the other.
  platform_.registry.Put(utils::kKorvalisProductKey, "endpointid", "public-9", platform::RegistryView::k32);
  platform_.registry.Put(utils::kLegacyAgentKey, "InstallationPath", "C:\\Program Files (x86)\\DURVEX\\",
                         platform::RegistryView::k32);
  Write("config\\tarvex_agent_core_cfg.json", R"({"EndpointID": "private-8"})");
  Write("config\\agent_packages.json", R"({"version": "3.2.1"})");
  ASSERT_TRUE(Run({"-action=healthcheck", "-display=no"}));

  auto json = json::Serialize(Record());
  ASSERT_TRUE(json);
  std::string expected = testing::ReadTestData("app/golden/status_after_healthcheck.json");
  // Stops at an empty expected text, so that trouble with the data file is not mistaken for a
  // difference in the record.
  ASSERT_FALSE(expected.empty());
  // Puts a machine-dependent value in place of each occurrence of its token. Marshal gives the
  // value as a quoted JSON string, and the outer quotes are cut off because the token already sits
  // inside a string: the path C:\a becomes C:\\a. The search starts from the front after each
  // replacement, so a value must not contain its own token.
  auto fill = [&](const std::string& token, const std::string& value) {
    auto quoted = json::Marshal(value);
    ASSERT_TRUE(quoted);
    const std::string inner = quoted->substr(1, quoted->size() - 2);
    for (auto at = expected.find(token); at != std::string::npos; at = expected.find(token)) expected.replace(at, token.size(), inner);
  };
  // Has to come after the run, which is what fills in the run-wide command line.
  fill("$CURRENT", utils::GetCurrentDirectory(utils::Run().commandLine));
  fill("$WORKING", PathText(std::filesystem::current_path()));
  fill("$KORVALIS", dir_);
  fill("$EXE", platform::ExecutablePath());
  // Compared as text, not as parsed JSON, because the order of the keys and the absence of empty
  // ones are what is being tested.
  EXPECT_EQ(*json, expected);
}

// ---- the on-exit steps

TEST_F(RunControlTest, OtherActionsLogTheRecordThenReportThenCloseTheRunLog) {
  ASSERT_TRUE(Run({"-action=healthcheck", "-display=no"}));
  // The run log's content as it stood when the report was made; without a report the optional is
  // empty, so this must hold before it is dereferenced below.
  ASSERT_TRUE(factory_.script.reportedLog.has_value());
  // D ran before the report (C), and the report saw an open run log and a stop time.
  EXPECT_THAT(*factory_.script.reportedLog, HasSubstr("Complete Self Heal API Model : {CreateTimeUTC:"));
  EXPECT_EQ(Work().back(), "report record Korvalis is healthy.");
  // The substitute marks a report made after closing with this other event. Together with the next
  // check it places the closing of the log after the report.
  EXPECT_THAT(Work(), Not(::testing::Contains("report log (closed)")));
  EXPECT_FALSE(utils::Run().runLog->IsOpen());
  // D is one value: the timestamp is inside the text, not a value of its own.
  EXPECT_THAT(RunLog(), HasSubstr("\n[02 Jan 26 04:04 CET Complete Self Heal API Model : {"));
}

TEST_F(RunControlTest, ScheduledRunsLogTheRecordThenReportThenStoreTheTimeThenCloseTheRunLog) {
  // An expired snapshot: the healthy result is reported.
  Write("plugin\\watchdog\\watchdog_agent_checksum_cfg.json",
        R"({"Value": "x", "LastSnapshotSentAt": "2020-01-01T00:00:00Z"})");
  // The fake clock stands at 2 January 2026 and SetUp sets a period of 3600 seconds, so a snapshot
  // sent in 2020 is long overdue.
  ASSERT_TRUE(Run({"-action=healthcheckandrestoreviatask", "-display=no"}));
  ASSERT_TRUE(factory_.script.reportedLog.has_value());
  EXPECT_THAT(*factory_.script.reportedLog, HasSubstr("Complete Self Heal API Model"));
  EXPECT_THAT(*factory_.script.reportedLog, HasSubstr("Snapshot Expired, thus sending data to DC"));
  // The captured log must lack this line while the finished log, read below, has it: that proves
  // the time is stored after the report and not before.
  EXPECT_THAT(*factory_.script.reportedLog, Not(HasSubstr("Last execution time")));
  const std::string log = RunLog();
  const auto stored = log.find("Last execution time successfully updated to: " + utils::GetCurrentExecutionTime() + "]");
  EXPECT_NE(stored, std::string::npos) << log;
  EXPECT_GT(stored, log.find("Snapshot Expired"));
  EXPECT_FALSE(utils::Run().runLog->IsOpen());
  EXPECT_THAT(Read("plugin\\watchdog\\watchdog_agent_restore_cfg.json"),
              HasSubstr("\"LastExecutionTime\": \"" + utils::GetCurrentExecutionTime() + "\""));
}

TEST_F(RunControlTest, ScheduledHealthyRunWithinTheSnapshotPeriodReportsNothingButStoresTheTime) {
  // The first healthy scheduled run only creates the snapshot; the period is an hour.
  ASSERT_TRUE(Run({"-action=healthcheckandrestoreviatask", "-display=no"}));
  // No "report log" and no "report record": within the period a healthy scheduled run leaves out
  // both reports, while the time is still stored.
  EXPECT_EQ(Work(), (std::vector<std::string>{"health"}));
  EXPECT_THAT(RunLog(), HasSubstr("Snapshot is not yet Expired, thus unable to send data to DC]"));
  EXPECT_TRUE(Has("plugin\\watchdog\\watchdog_agent_checksum_cfg.json"));
  EXPECT_THAT(RunLog(), HasSubstr("Last execution time successfully updated to:"));
}

TEST_F(RunControlTest, FailingToStoreTheTimeIsACriticalError) {
  // The real store, except that storing the time fails.
  struct FailingStore : model::ConfigService {
    // Owned here, so the real store lives as long as its wrapper. Everything but
    // UpdateLastExecutionTime is passed on to it, which keeps the rest of the run, the gate
    // included, working on real files.
    std::unique_ptr<model::ConfigService> real;
    explicit FailingStore(std::unique_ptr<model::ConfigService> r) : real(std::move(r)) {}
    model::ChecksumConfig GetCheckSumConfig() override { return real->GetCheckSumConfig(); }
    Result<model::RestoreConfig> GetRestoreConfig() override { return real->GetRestoreConfig(); }
    Result<std::map<std::string, json::Any>> GetWatchdogPluginConfMap() override { return real->GetWatchdogPluginConfMap(); }
    ValueWithError<model::WatchdogPluginConfig> GetWatchdogPluginConfig() override { return real->GetWatchdogPluginConfig(); }
    Status SetChecksumConfig(const model::ChecksumConfig& c) override { return real->SetChecksumConfig(c); }
    Status SetRestoreConfig(const model::RestoreConfig& c) override { return real->SetRestoreConfig(c); }
    Status SetWatchdogPluginMap(const std::map<std::string, json::Any>& c) override { return real->SetWatchdogPluginMap(c); }
    Status UpdateLastExecutionTime(std::string_view, const model::WatchdogExecutionContext&) override {
      return Fail("Error while updating last execution time: disk full");
    }
    Status UpdateRestoreCountInCfg(std::string_view v, std::string_view k, std::string_view u) override {
      return real->UpdateRestoreCountInCfg(v, k, u);
    }
  };
  struct WithFailingStore : fakes::SubstituteFactory {
    std::unique_ptr<model::ConfigService> GetConfigService() override {
      // The qualified name calls the base class's version; without it this override would call
      // itself without end. Each request wraps a newly obtained store.
      return std::make_unique<FailingStore>(SubstituteFactory::GetConfigService());
    }
  } factory;
  // The run itself still returns success: a time that could not be stored shows up in the error
  // list and the log, not in the result.
  ASSERT_TRUE(ExecuteAction(factory, {"w.exe", "-action=healthcheckandrestoreviatask", "-display=no"}));
  // The run's own prefix followed by the store's message unchanged, which is why "last execution
  // time" appears twice.
  const std::string text = "CRITICAL ERROR: Failed to update last execution time: Error while updating last execution time: disk full";
  EXPECT_THAT(utils::Run().context->SelfhealStatus.LastActionStatusError, ::testing::Contains(text));
  EXPECT_THAT(RunLog(), HasSubstr("CRITICAL ERROR: Failed to update last execution time: Error while updating last execution time: disk full]"));
}

// ---- the scheduled-run gate

struct GateCase {
  // Used directly as the test's name, so it must be unique in the table and hold only characters
  // GoogleTest allows there.
  std::string name;
  std::optional<std::string> restoreFile;  ///< none: no file
  // Whether the gate lets the run through. It selects which half of the test's checks applies.
  bool runs;
  std::vector<std::string> errors;  ///< entries of the error list, in order
};

class GateTest : public RunControlTest, public ::testing::WithParamInterface<GateCase> {};

// Rounds the clock down to a whole second before subtracting, so the result is never later than
// exactly h hours ago. At 12:00:00.4 six hours ago becomes 06:00:00, which keeps the "exactly six
// hours" row on the side that runs.
std::string HoursAgo(platform::TimePoint now, std::chrono::hours h) {
  return json::Time::FromTimePoint(std::chrono::floor<std::chrono::seconds>(now) - h).Format();
}

TEST_P(GateTest, DecidesFromTheRestoreFile) {
  const GateCase& c = GetParam();
  std::string file = c.restoreFile.value_or("");
  // Worked out before the run, from the same fake clock the gate reads, so the start-up delay
  // cannot shift the times.
  const std::string fiveHoursAgo = HoursAgo(platform_.clock.Now(), 5h);
  const std::string sixHoursAgo = HoursAgo(platform_.clock.Now(), 6h);
  // Replaces $5H and $6H by the real times and leaves other text alone. The restore file and the
  // expected errors both go through it, so a message must quote the very text the file holds.
  auto fill = [&](std::string s) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"$5H", fiveHoursAgo}, {"$6H", sixHoursAgo}}) {
      for (auto at = s.find(from); at != std::string::npos; at = s.find(from)) s.replace(at, from.size(), to);
    }
    return s;
  };
  file = fill(file);
  // Without a restore file nothing is written and `file` stays empty. That row runs, so the
  // comparison with the unchanged file further down is not reached for it.
  if (c.restoreFile) Write("plugin\\watchdog\\watchdog_agent_restore_cfg.json", file);
  // Replaces the zero delay written by SetUp. With the least and greatest delay both 30, the
  // random choice can only be 30 seconds, which makes the sleep predictable.
  Write("plugin\\watchdog\\watchdog_agent_plugin_cfg.json",
        R"({"minSleepStartupInSeconds": "30", "maxSleepStartupInSeconds": "30"})");

  // A skipped run counts as a success too; the difference shows only in what was done and
  // recorded.
  ASSERT_TRUE(Run({"-action=healthcheckandrestoreviatask", "-display=no"}));

  std::vector<std::string> errors;
  for (const auto& e : c.errors) errors.push_back(fill(e));
  EXPECT_EQ(Record().LastActionStatusError, errors);
  const std::string restore = Read("plugin\\watchdog\\watchdog_agent_restore_cfg.json");
  if (c.runs) {
    EXPECT_EQ(Work().front(), "health");
    EXPECT_EQ(platform_.clock.Sleeps(), (std::vector<std::chrono::milliseconds>{30s}));
    EXPECT_THAT(RunLog(), HasSubstr("RandomSleep() : Sleeping For 30 Seconds...!]"));
    EXPECT_THAT(restore, HasSubstr("\"LastExecutionTime\": \"" + utils::GetCurrentExecutionTime() + "\""));
  } else {
    EXPECT_TRUE(Work().empty()) << "no health check, no report";
    // No sleep at all, so the gate is asked before the start-up delay: a run that is to be skipped
    // ends at once.
    EXPECT_TRUE(platform_.clock.Sleeps().empty());
    // Compares the whole file byte for byte, so even a rewrite with the same values in another
    // layout would fail.
    EXPECT_EQ(restore, file) << "the time is not updated";
    // Each row that is skipped lists the skip message last. That message ends in a line break, so
    // the closing bracket stands at the start of the next line in the log.
    EXPECT_THAT(RunLog(), HasSubstr(errors.back() + "]"));
  }
}

// Holds the $5H token, which the test fills in before comparing. The line break at the end belongs
// to the message.
const std::string kSkip6 = "Skipping execution: Less than 6 hours have passed since last execution at $5H\n";
const std::string kInvalidWindow = "Warning: Invalid TimeWindowInHours, using default 6 hours";
// The rows sit around the edge of the window. Five hours are 18000 seconds, less than the 21600 of
// a six-hour window, so the run is skipped; exactly 21600 is no longer less, so it runs; against
// four hours, 14400, five hours are enough. A window of "0" or "six" falls back to six hours with
// a warning. A missing, empty or unreadable last time lets the run go ahead.
INSTANTIATE_TEST_SUITE_P(
    Windows, GateTest,
    ::testing::Values(
        GateCase{"FiveHoursOfSix", R"({"Value": "2", "LastExecutionTime": "$5H", "TimeWindowInHours": "6"})", false, {kSkip6}},
        GateCase{"ExactlySixHours", R"({"Value": "2", "LastExecutionTime": "$6H", "TimeWindowInHours": "6"})", true, {}},
        GateCase{"FirstRun", R"({"Value": "0", "LastExecutionTime": "", "TimeWindowInHours": "6"})", true, {}},
        GateCase{"NoFile", std::nullopt, true, {}},
        GateCase{"FourHourWindow", R"({"LastExecutionTime": "$5H", "TimeWindowInHours": "4"})", true, {}},
        GateCase{"ZeroWindowIsSix", R"({"LastExecutionTime": "$5H", "TimeWindowInHours": "0"})", false,
                 {kInvalidWindow, kSkip6}},
        GateCase{"WordWindowIsSix", R"({"LastExecutionTime": "$5H", "TimeWindowInHours": "six"})", false,
                 {kInvalidWindow, "strconv.Atoi: parsing \"six\": invalid syntax", kSkip6}},
        // The window in seconds stays as large as it can be instead of wrapping round.
        GateCase{"LargestWindowNeverEnds", R"({"LastExecutionTime": "$5H", "TimeWindowInHours": "9223372036854775807"})",
                 false,
                 {"Skipping execution: Less than 9223372036854775807 hours have passed since last execution at $5H\n"}},
        GateCase{"UnparsableTimeRuns", R"({"LastExecutionTime": "yesterday", "TimeWindowInHours": "6"})", true,
                 {"Warning: Error parsing last execution time, allowing execution: ShouldExecute :: failed to parse last "
                  "execution time: parsing time \"yesterday\" as \"2006-01-02T15:04:05Z07:00\": cannot parse"}}),
    [](const auto& param) { return param.param.name; });

TEST_F(RunControlTest, TheGateKeepsTheEventStateWhenStoringTheTime) {
  const std::string history = R"({"5111": {"eventId": 5111, "eventType": "Error", "triggeredAt": "2026-01-01T00:00:00Z", "triggerCount": 3}})";
  Write("plugin\\watchdog\\watchdog_agent_restore_cfg.json",
        R"({"Value": "4", "LastExecutionTime": "", "TimeWindowInHours": "6", "eventStateHistory": )" + history + "}");
  // The empty last time opens the gate, and the healthy run then rewrites this file to store the
  // new time, which is the moment the event history could be lost.
  ASSERT_TRUE(Run({"-action=healthcheckandrestoreviatask", "-display=no"}));
  // A new context, loaded from the file, so that the count of 3 is known to come from disk and not
  // from the memory of the run.
  auto ctx = model::NewWatchdogExecutionContext("check");
  ASSERT_TRUE(ctx->LoadEventStateFromDisk(Path("plugin\\watchdog\\watchdog_agent_restore_cfg.json")));
  auto event = ctx->GetEventInfo(5111);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->TriggerCount, 3);
}

// ---- runs that end early

TEST_F(RunControlTest, ASecondInstanceEndsSilentlyAndTouchesNothing) {
  // The count takes in the running process itself, so 2 means that another instance is there.
  factory_.script.watchdogCount = 2;
  ASSERT_TRUE(Run({"-action=restore"}));
  // The unfiltered list, because Work would drop both of these entries and could not show that the
  // run stopped right after the count.
  EXPECT_EQ(factory_.script.events, (std::vector<std::string>{
                                        "privilege SeDebugPrivilege",
                                        "count tarvex-watchdog-plugin.exe tarvex-installation-manager.exe"}));
  EXPECT_EQ(platform_.console.out, "");
  EXPECT_EQ(platform_.console.readLines, 0);
  EXPECT_FALSE(Has("log\\watchdog_agent_plugin.log"));
  EXPECT_EQ(utils::Run().context, nullptr);
}

TEST_F(RunControlTest, AFailedProcessCountEndsTheRunWithTheErrorShownByTheEntry) {
  factory_.script.countError = Error("snapshot refused", 5);
  // Goes through ProcessEntry rather than Run, as it is the entry that turns a returned error into
  // console text. The error's code, 5, is not part of that text.
  ProcessEntry(factory_, {"w.exe", "-action=healthcheck"});
  EXPECT_EQ(platform_.console.out, "[02 Jan 26 04:04 CET Unable to process Request snapshot refused]\n");
  EXPECT_FALSE(Has("log\\watchdog_agent_plugin.log"));
}

TEST_F(RunControlTest, WithoutTheKorvalisServiceTheConsoleShowsTheDiscoveryErrorAndNoRunLogIsMade) {
  // Removes the key the fixture wrote. The installation folder is found through it, and the run
  // log lies in that folder, so the console is the one place left for the errors.
  ASSERT_TRUE(platform_.registry.DeleteKey(utils::kKorvalisServiceKey, platform::RegistryView::kDefault));
  ProcessEntry(factory_, {"w.exe", "-action=healthcheck"});
  EXPECT_THAT(platform_.console.out, HasSubstr("Error Received While Getting model.KorvalisPath &errors.errorString{s:"));
  EXPECT_THAT(platform_.console.out, HasSubstr("Error Received While PreliminarySteps() "));
  EXPECT_THAT(platform_.console.out, HasSubstr("Unable to process Request "));
  EXPECT_FALSE(Has("log\\watchdog_agent_plugin.log"));
  EXPECT_TRUE(Work().empty());
}

TEST_F(RunControlTest, WhileTheInstallationManagerRunsNothingIsDoneButTheStatusIsReported) {
  factory_.script.installationManagerRunning = true;
  ASSERT_TRUE(Run({"-action=restore", "-display=no"}));
  // The final status was never set, so the record event ends right after its space. No "health" or
  // "restore" stands before it although a restore was asked for.
  EXPECT_EQ(Work(), (std::vector<std::string>{"report log", "report record "}));
  // Goes into the status list, not the error list: a running installation manager is a reason to
  // stand back, not a failure.
  EXPECT_EQ(Record().LastActionStatus, (std::vector<std::string>{"Installation manager is running"}));
  EXPECT_THAT(RunLog(), HasSubstr("Installation manager is running]"));
}

TEST_F(RunControlTest, OneLookAtTheProcessListAnswersBothQuestionsUnlessTheStartUpDelayPassedSince) {
  // The two kinds of run differ in how often they look. One listing can count both programs at
  // once, so the plain run needs no second question; a scheduled run asks again after its delay,
  // even when, as here, that delay is zero.
  const struct {
    const char* action;
    std::vector<std::string> processQuestions;
  } cases[] = {
      {"-action=healthcheck", {"count tarvex-watchdog-plugin.exe tarvex-installation-manager.exe"}},
      {"-action=healthcheckandrestoreviatask",
       {"count tarvex-watchdog-plugin.exe tarvex-installation-manager.exe", "check tarvex-installation-manager.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // Both cases share one factory, so the first run's events would otherwise be counted for the
    // second.
    factory_.script.events.clear();
    ASSERT_TRUE(Run({c.action, "-display=no"}));
    std::vector<std::string> questions;
    // Picks out just the entries that Work filters away.
    for (const auto& event : factory_.script.events) {
      if (event.rfind("count ", 0) == 0 || event.rfind("check ", 0) == 0) questions.push_back(event);
    }
    EXPECT_EQ(questions, c.processQuestions);
    EXPECT_EQ(Work().front(), "health");
  }
}

TEST_F(RunControlTest, AFailedInstallationManagerQueryIsRecordedReturnedAndStillReported) {
  // Only a scheduled run asks on its own, after its start-up delay.
  factory_.script.installationManagerError = Error("walk failed", 31);
  auto result = Run({"-action=healthcheckandrestoreviatask", "-display=no"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "walk failed");
  EXPECT_EQ(Record().LastActionStatusError,
            (std::vector<std::string>{"Error Received While CheckRunningProcess() ", "walk failed"}));
  // The error ends the run before any health check, yet both reports are made, with the final
  // status still empty.
  EXPECT_EQ(Work(), (std::vector<std::string>{"report log", "report record "}));
}

TEST_F(RunControlTest, TheLocalSystemAccountStopsTheConsoleFromTheDispatchOnWithoutAPause) {
  // S-1-5-18 is the well-known identifier of the Local System account, under which nobody sits at
  // the console to press Enter.
  platform_.identity.user = {"S-1-5-18", "NT AUTHORITY\\SYSTEM"};
  ASSERT_TRUE(Run({"-action=healthcheck", "-display=yes"}));
  // This line is printed before the account is looked at, so it still reaches the console. The
  // dispatch's own line comes later and is found in the log alone.
  EXPECT_THAT(platform_.console.out, HasSubstr("Tarvex watchdog started on"));
  EXPECT_THAT(platform_.console.out, Not(HasSubstr("Received healthcheck action")));
  EXPECT_THAT(RunLog(), HasSubstr("Received healthcheck action for Korvalis.]"));
  EXPECT_EQ(platform_.console.readLines, 0);
  // The console goes quiet here without being hidden; hiding belongs to -display=no.
  EXPECT_EQ(platform_.console.hideCalls, 0);
}

TEST_F(RunControlTest, AFailedAccountTestStillRunsTheActionAndIsReturnedAtTheEnd) {
  platform_.identity.userError = Error("token closed", 6);
  auto result = Run({"-action=healthcheck", "-display=no"});
  ASSERT_FALSE(result);
  // The message gains a prefix on its way up. The error is held back until the action is done, so
  // the health check below still took place.
  EXPECT_EQ(result.error().Message(), "failed to get current user: token closed");
  EXPECT_EQ(Work().front(), "health");
}

TEST_F(RunControlTest, DisplayNoWritesNothingToTheConsoleHidesItAndLogsEverything) {
  ASSERT_TRUE(Run({"-action=healthcheck", "-display=no"}));
  EXPECT_EQ(platform_.console.out, "");
  EXPECT_EQ(platform_.console.hideCalls, 1);
  EXPECT_EQ(platform_.console.readLines, 0);
  const std::string log = RunLog();
  // Texts from the start, the dispatch, the verdict and the on-exit steps, so that a stage that
  // skips the log along with the console is noticed.
  for (const char* text : {"Tarvex watchdog started on workstation with MAC address [02:fc:00:00:00:01 0a:1b:2c:3d:4e:5f]",
                           "Received healthcheck action for Korvalis.", "Korvalis is healthy.",
                           "Complete Self Heal API Model"}) {
    EXPECT_THAT(log, HasSubstr(text));
  }
}

// ---- options

struct InvalidCase {
  std::vector<std::string> options;
  bool invalid;  ///< "Invalid arguments" before the usage (not for a usage request)
};

class OptionErrorTest : public RunControlTest, public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(OptionErrorTest, ShowsTheUsageWaitsForEnterAndLogsTheParsingError) {
  // Options that cannot be used do not make the run fail: the result is still success, and the
  // error is found in the log.
  ASSERT_TRUE(Run(GetParam().options));
  std::string expected = GetParam().invalid ? "Invalid arguments\n" : "";
  expected += services::userinput::UsageText();
  expected += "Press 'Enter' to continue...";
  const std::string& out = platform_.console.out;
  // Finds where the block begins and then compares exactly as many characters as are expected, so
  // start-up lines printed before it do not matter. A plain usage request has no "Invalid
  // arguments" line and begins with the usage itself.
  const auto usageAt = out.find(GetParam().invalid ? "Invalid arguments\n" : "Usage of tarvex-watchdog\n");
  ASSERT_NE(usageAt, std::string::npos) << out;
  EXPECT_EQ(out.substr(usageAt, expected.size()), expected);
  EXPECT_EQ(platform_.console.readLines, 1);
  EXPECT_THAT(RunLog(), HasSubstr(" Error Received While ParseArguments()  ErrParsingArgumentsFromCommand]\n"));
  EXPECT_TRUE(Work().empty()) << "nothing reported";
  EXPECT_FALSE(utils::Run().runLog->IsOpen());
}

// An unusable last action spoils an earlier good one, and an empty value is as invalid as an
// unknown word. A usage request wins over a valid action given with it, in any case of letters.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionErrorTest,
    ::testing::Values(InvalidCase{{"-action=bogus"}, true}, InvalidCase{{"-action=healthcheck", "-action=bogus"}, true},
                      InvalidCase{{"-display=maybe"}, true}, InvalidCase{{"-action="}, true},
                      InvalidCase{{"-usage"}, false}, InvalidCase{{"-help"}, false}, InvalidCase{{"?"}, false},
                      InvalidCase{{"/?"}, false}, InvalidCase{{"-action=healthcheck", "-HELP"}, false}),
    [](const ::testing::TestParamInfo<InvalidCase>& row) {
      std::string words;
      for (const auto& option : row.param.options) words += option + " ";
      return testing::CaseName({words}, row.index);
    });

TEST(UsageText, IsFifteenLinesWithTabs) {
  const std::string usage = services::userinput::UsageText();
  // Built from the action table: the whole text, byte for byte, as operators and scripts know it.
  EXPECT_EQ(usage,
            "Usage of tarvex-watchdog\n"
            "-action=healthcheck|restore|healthcheckandrestore|uninstall|autoupdatecleanup\n"
            "\tSupports agent 'healthcheck', 'restore', 'healthcheckandrestore', 'uninstall' or 'autoupdatecleanup'.  "
            "(default is 'healthcheck')\n"
            "\t\thealthcheck: Checks the health of the agent.\n"
            "\t\trestore: Restores the agent.\n"
            "\t\thealthcheckandrestore: Checks the health of the agent and restores it.\n"
            "\t\tuninstall: Uninstalls the agent.\n"
            "\t\tautoupdatecleanup: Cleans up the auto update local db files.\n"
            "-display=yes|no\n"
            "\tSupports 'yes' or 'no'. Used to show results on the screen.  (default is 'yes')\n"
            "\t\tyes: Shows the results on the screen.\n"
            "\t\tno: Does not show the results on the screen.\n"
            "-usage|-help|?|/?\n"
            "\tDisplays the usage of the tarvex-watchdog.\n"
            "e.g. tarvex-watchdog -action=healthcheck -display=yes\n");
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 15);
  // These parts follow from the full comparison above; when that fails, they help to show whether
  // the tabs, the default or the ending is at fault.
  EXPECT_THAT(usage, HasSubstr("\n\tSupports agent 'healthcheck', 'restore', 'healthcheckandrestore', 'uninstall' or "
                               "'autoupdatecleanup'.  (default is 'healthcheck')\n\t\thealthcheck: Checks the health of "
                               "the agent.\n"));
  EXPECT_TRUE(usage.ends_with("\n\tDisplays the usage of the tarvex-watchdog.\ne.g. tarvex-watchdog -action=healthcheck -display=yes\n"));
}

struct ParseCase {
  std::vector<std::string> options;
  std::string action;
  std::string display;
};

class ParseTest : public RunControlTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseTest, ReadsTheOptionsLeftToRight) {
  // Fills the run-wide command line by hand, since the parser reads it from there. The first word
  // takes the place of the program path and is not read as an option.
  utils::Run().commandLine = {"w.exe"};
  for (const auto& o : GetParam().options) utils::Run().commandLine.push_back(o);
  EXPECT_TRUE(factory_.GetUserInputService()->ParseArguments());
  EXPECT_EQ(utils::Run().actionOption, GetParam().action);
  EXPECT_EQ(utils::Run().displayOption, GetParam().display);
  EXPECT_EQ(platform_.console.out, "");
}

// Unknown words and options are passed over, and so is an action with a second "=", which leaves
// the defaults standing. The last action counts, so "bogus" followed by "Uninstall" is accepted.
// The scheduled action is accepted although the usage text does not list it.
INSTANTIATE_TEST_SUITE_P(
    Options, ParseTest,
    ::testing::Values(ParseCase{{}, "healthcheckandrestore", "yes"},
                      ParseCase{{"version"}, "healthcheckandrestore", "yes"},
                      ParseCase{{"createselfhealtask"}, "healthcheckandrestore", "yes"},
                      ParseCase{{"-action=restore=now"}, "healthcheckandrestore", "yes"},
                      ParseCase{{"-other=x", "-DISPLAY=NO"}, "healthcheckandrestore", "no"},
                      ParseCase{{"-action=bogus", "-action=Uninstall"}, "uninstall", "yes"},
                      ParseCase{{"-action=healthcheckandrestoreviatask"}, "healthcheckandrestoreviatask", "yes"}),
    [](const ::testing::TestParamInfo<ParseCase>& row) {
      std::string words;
      for (const auto& option : row.param.options) words += option + " ";
      return testing::CaseName({words}, row.index);
    });

// ---- the special first words

TEST_F(RunControlTest, VersionPrintsTheRecordAndRunsNothingElse) {
  // The capital letter shows that case does not matter. The word works here because the entry
  // looks at it first; given straight to the option parser, as in the table above, "version" is
  // merely passed over.
  ProcessEntry(factory_, {"w.exe", "Version"});
  EXPECT_THAT(platform_.console.out, ::testing::StartsWith("{\"name\":\"tarvex-watchdog-plugin.exe\",\"file_version\":"));
  // The raw list is empty, so not even the privilege and process checks were made.
  EXPECT_TRUE(factory_.script.events.empty());
  EXPECT_FALSE(Has("log\\watchdog_agent_plugin.log"));
}

TEST_F(RunControlTest, TaskWordsGoToTheTaskServiceWithAFreshTransaction) {
  struct Tasks : model::TaskSchedulerService {
    // Points to the list in the factory, which outlives the service: the service belongs to
    // whoever asked for it, while the test reads the calls afterwards.
    std::vector<std::string>* calls;
    explicit Tasks(std::vector<std::string>* c) : calls(c) {}
    Status CreateTaskScheduler(std::string_view id) override {
      calls->push_back("create " + std::string(id));
      // Fails on purpose, so that the empty console at the end proves that the entry drops the
      // result.
      return Fail("ignored");
    }
    Status DeleteTaskScheduler(std::string_view id) override {
      calls->push_back("delete " + std::string(id));
      return Ok();
    }
  };
  struct WithTasks : fakes::SubstituteFactory {
    std::vector<std::string> calls;
    std::unique_ptr<model::TaskSchedulerService> GetTaskSchedulerService() override {
      return std::make_unique<Tasks>(&calls);
    }
  } factory;
  ProcessEntry(factory, {"w.exe", "createselfhealtask"});
  // The first word decides alone: the uninstall option after it must not start an action.
  ProcessEntry(factory, {"w.exe", "deleteselfhealtask", "-action=uninstall"});
  ASSERT_EQ(factory.calls.size(), 2u);
  // "create " and a random UUID in canonical form.
  const std::string id = factory.calls[0].substr(std::string("create ").size());
  ASSERT_EQ(id.size(), 36u) << factory.calls[0];
  for (std::size_t i = 0; i < id.size(); ++i) {
    // A UUID in text is 32 hex digits in groups of 8, 4, 4, 4 and 12, which puts the hyphens at 8,
    // 13, 18 and 23 and makes 36 characters.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-') << id;
    } else {
      // isxdigit also accepts A to F, so capitals are ruled out separately. The casts keep a
      // negative char from reaching these functions, for which that is undefined.
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) && !std::isupper(static_cast<unsigned char>(id[i]))) << id;
    }
  }
  EXPECT_EQ(id[14], '4') << "version 4";
  // The first digit of the fourth group has the variant in its top two bits, 10, which leaves 8,
  // 9, a or b.
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << "RFC 4122 variant";
  EXPECT_THAT(factory.calls[1], ::testing::StartsWith("delete "));
  // "create " and "delete " are both seven characters long, so this compares the identifiers
  // alone: each entry must make a new one.
  EXPECT_NE(factory.calls[0].substr(7), factory.calls[1].substr(7));
  EXPECT_TRUE(factory.script.events.empty()) << "no action run";
  EXPECT_EQ(platform_.console.out, "") << "the result is ignored";
}

}  // namespace
}  // namespace wd::app
