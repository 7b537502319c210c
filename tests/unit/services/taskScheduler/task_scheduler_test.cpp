// The self-heal task: the XML definition byte for byte, the lines typed into the command
// interpreter with their pauses, the start-time substitution and the documented failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/dependency_factory.h"
#include "platform/environment.h"
#include "services/taskScheduler/task_scheduler.h"
#include "unit/app/installation_fixture.h"
#include "utils/event_source.h"

namespace wd::services::taskScheduler {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Reads in binary mode so that line endings reach the comparison unchanged. A file that cannot be
// opened gives an empty string, not an error, so callers must check for that.
std::string Golden(const char* name) {
  std::ifstream in(std::filesystem::path(WD_UNIT_TEST_DIR) / "services" / "taskScheduler" / "golden" / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Ends in /TR with no argument because the run text is appended after a space. The 00:00 after /ST
// is what gets replaced by the current local time, and /RI 360 repeats the task every 360 minutes,
// six hours.
constexpr const char* kCreate =
    "schtasks /Create /SC DAILY /TN \"Korvalis Self-heal Utility\" /ST 00:00 /RI 360 /DU 24:00 /RU SYSTEM /F /TR";

// Sets up an installation, a clock and a complete configuration, then lets tests read back what a
// service call did: programs launched directly, text typed into the command interpreter, and the
// sleeps between them. Typing times and sleeps are two views of one timeline, so a changed pause
// shifts every later typing time too. Tests that need another configuration must change config_
// after SetUp and before calling Service().
class TaskSchedulerTest : public testing::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    config_.TaskCreateParameter = kCreate;
    config_.TaskDeleteParameter = "schtasks /Delete /TN \"Korvalis Self-heal Utility\" /F";
    config_.TaskQueryParameter = "Get-ScheduledTask -TaskName \"Korvalis Self-heal Utility\"";
    config_.TaskDescription = "Runs \"self heal\".";
    config_.EventSourceName = "Korvalis Watchdog";
    // 07:05 local time, one hour east of UTC.
    platform_.clock.Set(platform::TimePoint(std::chrono::sys_days(std::chrono::year(2026) / 3 / 4) + 6h + 5min));
    platform_.clock.SetZone(3600, "CET");
    // Taken after the clock is set, because typing times are measured from it. An earlier reading
    // would put an offset into every expected time.
    start_ = platform_.clock.Now();
  }
  // Builds a new service on each call from the config_ of that moment, so a test edits config_
  // first.
  taskSchedulerFactoryImpl Service() { return taskSchedulerFactoryImpl(factory_, config_); }
  std::string Exe() const { return dir_ + "\\plugin\\watchdog\\tarvex-watchdog-plugin.exe"; }
  std::string XmlPath() const { return dir_ + "\\plugin\\watchdog\\KorvalisSelf-healUtilityUTF-8.xml"; }
  /// Each text typed into the command interpreter, with the seconds since the start.
  std::vector<std::pair<std::string, long long>> Typed() const {
    std::vector<std::pair<std::string, long long>> out;
    for (const auto& w : platform_.launcher.commandWrites) {
      // Whole seconds only: the cast drops any fraction.
      out.emplace_back(w.text, std::chrono::duration_cast<std::chrono::seconds>(w.at - start_).count());
    }
    return out;
  }
  std::vector<long long> Pauses() const {
    std::vector<long long> out;
    // The sleeps are counted in milliseconds; the division turns them into whole seconds, so 15000
    // becomes 15.
    for (auto s : platform_.clock.Sleeps()) out.push_back(s.count() / 1000);
    return out;
  }
  std::vector<std::string> Launches() const {
    std::vector<std::string> out;
    for (const auto& l : platform_.launcher.launches) {
      std::string line = l.program;
      // Joins program and arguments with single spaces and adds no quotes, so the result shows
      // order and content but not where one argument ends.
      for (const auto& a : l.args) line += " " + a;
      out.push_back(line);
    }
    return out;
  }

  app::watchdogDepFactories factory_;
  model::WatchdogPluginConfig config_;
  platform::TimePoint start_;
};

TEST_F(TaskSchedulerTest, TheDefinitionIsExactWithThePathEscaped) {
  const std::string path = "C:\\Tools & More\\<Korvalis>\\plugin\\watchdog\\tarvex-watchdog-plugin.exe";
  const std::string golden = Golden("task_path_with_ampersand.xml");
  // Without this, a missing golden file would show up below as a mismatch against an empty string.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(TaskXML(path), golden);

  ASSERT_TRUE(createRequiredXMLFile(XmlPath(), path));
  std::ifstream in(NativePath(XmlPath()), std::ios::binary);
  std::ostringstream written;
  written << in.rdbuf();
  EXPECT_EQ(written.str(), golden);  // no declaration, no byte-order mark, LF only
}

TEST_F(TaskSchedulerTest, AnUnwritableDefinitionIsAnError) {
  // The parent folder does not exist and is not created on the way; the call reports failure
  // instead.
  EXPECT_FALSE(createRequiredXMLFile(dir_ + "\\no-such-folder\\task.xml", Exe()));
}

TEST_F(TaskSchedulerTest, TheStartTimeIsSubstitutedEverywhereOrNowhere) {
  // Both occurrences change, and hour and minute are padded to two digits: 7 and 5 become 07:05.
  EXPECT_EQ(SubstituteStartTime("a /ST 00:00 b /ST 00:00", 7, 5), "a /ST 07:05 b /ST 07:05");
  // Only a start time of 00:00 is replaced; one configured on purpose, such as 12:00, stays as it
  // is.
  EXPECT_EQ(SubstituteStartTime("schtasks /Create /ST 12:00", 7, 5), "schtasks /Create /ST 12:00");
  EXPECT_EQ(SubstituteStartTime("/ST 00:00", 23, 59), "/ST 23:59");
}

TEST_F(TaskSchedulerTest, TheRunTextKeepsInterpreterOperatorsInThePath) {
  // Spaces and parentheses pass through unchanged, held together by the escaped inner quotes that
  // schtasks receives as part of the /TR value.
  EXPECT_EQ(TaskRunText("C:\\Program Files (x86)\\Korvalis\\plugin\\watchdog\\tarvex-watchdog-plugin.exe"),
            "\"\\\"C:\\Program Files (x86)\\Korvalis\\plugin\\watchdog\\tarvex-watchdog-plugin.exe\\\" "
            "-action=healthcheckandrestoreviatask -display=no\"");
  // The interpreter does not treat a backslash as escaping a quote, so the inner quote closes the
  // outer one and the path lies outside quotes for it. There & and | would split the command,
  // hence the caret before each.
  EXPECT_EQ(TaskRunText("C:\\R&D|x\\w.exe"), "\"\\\"C:\\R^&D^|x\\w.exe\\\" -action=healthcheckandrestoreviatask -display=no\"");
}

TEST_F(TaskSchedulerTest, CreationTypesEveryLineWithItsPauses) {
  ASSERT_TRUE(Service().CreateTaskScheduler("tx-1"));

  // Every expected line carries its own newline, since that is what makes the interpreter run it.
  const std::string l1 = "schtasks /Create /TN \"Korvalis Self-heal Utility\" /XML \"" + XmlPath() + "\" /F\n";
  const std::string runText = TaskRunText(Exe());
  // The configured command with 07:05 in place of 00:00 and the run text appended. It is typed
  // twice, at 53 and 73 seconds; /F lets the second creation replace the task without a prompt.
  const std::string l2 = "schtasks /Create /SC DAILY /TN \"Korvalis Self-heal Utility\" /ST 07:05 /RI 360 /DU 24:00 "
                         "/RU SYSTEM /F /TR " + runText + "\n";
  EXPECT_EQ(Launches(), std::vector<std::string>{"schtasks /Delete /TN KorvalisSelfHealUtility /F"});
  // The times are running sums of the pauses checked below: 3 + 15 = 18 for the first line, then
  // 10 more for the newline at 28. The next three pauses, 10 + 10 + 15, pass with nothing typed,
  // which puts the second command at 53. The first exit leaves PowerShell, the second the
  // interpreter.
  const std::vector<std::pair<std::string, long long>> typed{
      {l1, 18}, {"\n", 28}, {l2, 53}, {"\n", 63}, {"\n", 68}, {l2, 73}, {"\n", 78}, {"\n", 83},
      {"\"C:\\Windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe\"\n", 88}, {"\n", 103}, {"$task = Get-ScheduledTask -TaskName \"Korvalis Self-heal Utility\"\n", 108},
      {"$task.Description = \"Runs \"self heal\".\"\n", 113}, {"$task | Set-ScheduledTask\n", 118}, {"exit\n", 123},
      {"exit\n", 128}};
  EXPECT_EQ(Typed(), typed);
  // The last 5 follows the final exit at 128, so the whole call takes 133 seconds of clock time.
  EXPECT_EQ(Pauses(), (std::vector<long long>{3, 15, 10, 10, 15, 10, 5, 5, 5, 5, 5, 15, 5, 5, 5, 5, 5, 5}));
  EXPECT_TRUE(platform_.launcher.commandClosed);
  EXPECT_EQ(Read("plugin\\watchdog\\KorvalisSelf-healUtilityUTF-8.xml"), TaskXML(Exe()));
  // Fixes the order of the steps as well: the old task goes first, then the interpreter starts,
  // and only then is the XML file written. Empty lines appear after the logged commands because
  // they already end in a newline.
  EXPECT_EQ(Read("log\\watchdogtaskScheduler.log"),
            "Started task.\nEvent source \"Korvalis Watchdog\" registered in the Application log with message file " +
                platform::ExecutablePath() +
                "\nDeleting old task.\nOld task deleted.\ncmd executed successfully\ncmd starting\n"
            "XML file created successfully.\nKorvalis task create parameter " + l1 + "\nKorvalis Directory " + dir_ +
                "\nKorvalis plugin path " + runText + "\nKorvalis task create parameter " + l2 + "\nWriting command " + l2 +
                "\n");
}

TEST_F(TaskSchedulerTest, CreationRegistersTheEventSourceOrSaysWhyNot) {
  const std::string key = std::string(utils::kApplicationEventLogKey) + "\\Korvalis Watchdog";
  const auto view = platform::RegistryView::kDefault;
  ASSERT_TRUE(Service().CreateTaskScheduler("tx-1"));
  EXPECT_EQ(platform_.registry.ReadString(key, "EventMessageFile", view, platform::kKeyRead).value_or("<none>"),
            platform::ExecutablePath());
  auto values = platform_.registry.ListValues(key, view);
  ASSERT_TRUE(values.has_value());
  // Registry types 2 and 4 are an expandable string and a DWORD. Matching exactly two values also
  // proves that nothing else is written under the key.
  EXPECT_THAT(*values, ::testing::UnorderedElementsAre(
                           ::testing::Field(&platform::RegistryValueInfo::type, 2u),
                           ::testing::Field(&platform::RegistryValueInfo::type, 4u)));
  // 7 is 1 + 2 + 4, the error, warning and information event types together.
  EXPECT_EQ(platform_.registry.ReadDword(key, "TypesSupported", view).value_or(0), 7u);
  // The later checks expect no source at all, so the one just registered must be gone first.
  ASSERT_TRUE(platform_.registry.DeleteKey(key, view));
  const auto sources = [&] {
    // If the Application key cannot be listed, the placeholder makes the list non-empty, so the
    // emptiness checks fail instead of passing by accident.
    return platform_.registry.ListSubkeys(utils::kApplicationEventLogKey, view)
        .value_or(std::vector<std::string>{"<no Application key>"});
  };

  // A name that would make another key registers nothing; the task is created all the same.
  TearDown();
  // Calling TearDown and SetUp by hand keeps them paired with the framework's own calls. SetUp
  // also restores config_, so the source name has to be changed after it.
  SetUp();
  config_.EventSourceName = "Application\\Korvalis";
  ASSERT_TRUE(Service().CreateTaskScheduler("tx-1"));
  EXPECT_THAT(sources(), ::testing::IsEmpty());
  EXPECT_THAT(Read("log\\watchdogtaskScheduler.log"),
              ::testing::StartsWith("Started task.\nEvent source not registered: the event source name "
                                    "\"Application\\Korvalis\" holds a backslash or a NUL\nDeleting old task.\n"));
  EXPECT_FALSE(platform_.launcher.commandWrites.empty());

  // Without an installation nothing is created, and no source either.
  TearDown();
  SetUp();
  (void)platform_.registry.DeleteKey(utils::kKorvalisServiceKey, view);
  ASSERT_FALSE(Service().CreateTaskScheduler("tx-1"));
  EXPECT_THAT(sources(), ::testing::IsEmpty());
}

TEST_F(TaskSchedulerTest, AnEmptyCreateParameterStopsAfterTheDefinitionIsRegistered) {
  config_.TaskCreateParameter.clear();
  auto result = Service().CreateTaskScheduler("tx-1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "Korvalis task create parameter is empty");
  // Stops the test here if the count is wrong, since the next lines index both entries.
  ASSERT_EQ(Typed().size(), 2u);
  EXPECT_EQ(Typed()[0].first, "schtasks /Create /TN \"Korvalis Self-heal Utility\" /XML \"" + XmlPath() + "\" /F\n");
  EXPECT_EQ(Typed()[1].first, "\n");
  EXPECT_TRUE(platform_.launcher.commandClosed);
  // The failed call leaves the definition file in place, and the command that registers it has
  // already been typed.
  EXPECT_TRUE(Has("plugin\\watchdog\\KorvalisSelf-healUtilityUTF-8.xml"));
  // The log wording differs from the returned error, which also has the word "task"; both texts
  // are checked.
  EXPECT_THAT(Read("log\\watchdogtaskScheduler.log"), ::testing::EndsWith("Korvalis create parameter is empty\n"));
}

TEST_F(TaskSchedulerTest, CreationFailuresGiveTheirDocumentedErrors) {
  enum Arrange { kNoInstallation, kNoPipe, kNoInterpreter };
  struct Case {
    const char* name;
    Arrange arrange;
    const char* error;
  };
  const Case cases[] = {
      {"no installation", kNoInstallation, "Korvalis directory path is empty"},
      {"no pipe", kNoPipe, "Korvalis unable to execute command line"},
      {"no interpreter", kNoInterpreter, "Korvalis unable to start command line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Clears the injected errors and the recorded activity, so that each case is judged by its own
    // run alone.
    platform_.launcher.pipeError.reset();
    platform_.launcher.commandStartError.reset();
    platform_.launcher.commandStarted = false;
    platform_.launcher.commandWrites.clear();
    switch (c.arrange) {
      case kNoInstallation:
        (void)platform_.registry.DeleteKey(utils::kKorvalisServiceKey, platform::RegistryView::kDefault);
        break;
      case kNoPipe:
        // The injected text and code differ from the expected message, which shows that the
        // service returns its own fixed text here.
        platform_.launcher.pipeError = Error("The pipe could not be made.", 231);
        break;
      case kNoInterpreter:
        platform_.launcher.commandStartError = Error("The system cannot find the file.", 2);
        break;
    }
    auto result = Service().CreateTaskScheduler("tx-1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Message(), c.error);
    EXPECT_FALSE(platform_.launcher.commandStarted);
    EXPECT_TRUE(platform_.launcher.commandWrites.empty());
    // The definition is written only once the interpreter runs, so none of these failures leaves a
    // file behind.
    EXPECT_FALSE(Has("plugin\\watchdog\\KorvalisSelf-healUtilityUTF-8.xml"));
  }
}

TEST_F(TaskSchedulerTest, DeletionRemovesTheOldTaskThenTypesTheDeleteCommand) {
  ASSERT_TRUE(Service().DeleteTaskScheduler("tx-2"));
  EXPECT_EQ(Launches(), std::vector<std::string>{"schtasks /Delete /TN KorvalisSelfHealUtility /F"});
  const std::vector<std::pair<std::string, long long>> typed{
      {"schtasks /Delete /TN \"Korvalis Self-heal Utility\" /F\n", 18}, {"exit\n", 23}};
  EXPECT_EQ(Typed(), typed);
  // Sums to 18 for the delete command and 23 for exit, with a last pause of 5 after it.
  EXPECT_EQ(Pauses(), (std::vector<long long>{3, 15, 5, 5}));
  EXPECT_TRUE(platform_.launcher.commandClosed);
}

TEST_F(TaskSchedulerTest, DeletionWithoutADeleteParameterStillRemovesTheOldTask) {
  config_.TaskDeleteParameter.clear();
  auto result = Service().DeleteTaskScheduler("tx-2");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "Korvalis task delete parameter is empty");
  // The old task is removed before the parameter is checked, so this launch happens even though
  // the call fails.
  EXPECT_EQ(Launches(), std::vector<std::string>{"schtasks /Delete /TN KorvalisSelfHealUtility /F"});
  EXPECT_FALSE(platform_.launcher.commandStarted);
}

TEST_F(TaskSchedulerTest, AnOldTaskDeleteThatCannotStartIsReported) {
  platform_.launcher.startErrors.emplace("schtasks", Error("file not found", 2));
  auto result = Service().DeleteOldTaskScheduler("tx-3");
  ASSERT_FALSE(result);
  // Unlike the interpreter failures, the launch error's code comes through to the caller.
  EXPECT_EQ(result.error().Code(), 2);
  // No pause is taken when the launch fails.
  EXPECT_TRUE(Pauses().empty());
}

TEST_F(TaskSchedulerTest, TheFactoryReadsTheParametersFromTheWatchdogConfiguration) {
  Write("plugin\\watchdog\\watchdog_agent_plugin_cfg.json", R"({"TaskDeleteParameter": "schtasks /Delete /TN X /F"})");
  ASSERT_TRUE(factory_.GetTaskSchedulerService()->DeleteTaskScheduler("tx-4"));
  // Two entries: the configured command and the closing exit.
  ASSERT_EQ(Typed().size(), 2u);
  EXPECT_EQ(Typed()[0].first, "schtasks /Delete /TN X /F\n");

  // Unreadable: empty parameters, reported as such.
  services::config::ResetConfigCacheForTesting();
  // The cache reset above makes the next call read this file again. Its broken JSON ends in the
  // same error as a missing delete parameter.
  Write("plugin\\watchdog\\watchdog_agent_plugin_cfg.json", "{");
  auto result = factory_.GetTaskSchedulerService()->DeleteTaskScheduler("tx-5");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "Korvalis task delete parameter is empty");
}

}  // namespace
}  // namespace wd::services::taskScheduler
