// Process control against the fake process table and launcher: the name matching rule, scans
// that stop or count, the one-walk kill with its per-request errors, and the kill by image name.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dependency_factory.h"
#include "base/paths.h"
#include "common/runtime/logger/logger.h"
#include "fakes/capture_writer.h"
#include "fakes/fake_platform.h"
#include "services/processcontrolmanager/process_control_manager.h"
#include "utils/discovery.h"
#include "utils/processes.h"
#include "utils/run.h"

namespace wd {
namespace {

using namespace std::chrono_literals;
using services::processcontrolmanager::ProcessControlManagerImpl;

// Drives process control through a fake process table, launcher, registry and clock, so no real
// process is touched. The table tests place a failure at a chosen point of the process walk and
// compare the answer, the error code and the processes killed. The kill by image name is judged by
// what was launched, when, and how long the clock slept. Rows that share the fixture's fakes reset
// them or measure from a starting point, since launches and pauses add up.
constexpr const char* kCore = "tarvex-agent-core.exe";
constexpr const char* kManager = "tarvex-agent-manager.exe";

using fakes::CaptureWriter;

// An image matches by its full name or by its name with the first ".exe" cut out, ignoring case.
// For "svc.executor.exe" the cut gives "svccutor.exe", so that request matches and "svc.executor"
// does not. The request is neither trimmed nor shortened, so a blank at either end prevents a
// match.
TEST(ProcessNameMatches, LowerCaseNameOrItsStemIgnoringCase) {
  struct Case {
    const char* image;
    const char* requested;
    bool matches;
  };
  const Case cases[] = {
      {kCore, "tarvex-agent-core.exe", true},
      {kCore, "TARVEX-AGENT-CORE.EXE", true},
      {kCore, "tarvex-agent-core", true},
      {kCore, "Tarvex-Agent-Core", true},
      {"TARVEX-AGENT-CORE.EXE", "tarvex-agent-core", true},
      {kCore, " tarvex-agent-core", false},
      {kCore, "tarvex-agent-core ", false},
      {kCore, "tarvex-agent", false},
      {kCore, "tarvex-agent-core.ex", false},
      {kCore, "", false},
      // Only the first ".exe" goes, wherever it stands.
      {"a.exe.exe", "a.exe", true},
      {"a.exe.exe", "a", false},
      {"svc.executor.exe", "svccutor.exe", true},
      {"svc.executor.exe", "svc.executor", false},
      {"noextension", "noextension", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::ProcessNameMatches(c.image, c.requested), c.matches) << c.image << " / '" << c.requested << "'";
  }
}

class ProcessControlTest : public ::testing::Test {
 protected:
  // The run state is shared by the whole test program, so it is cleared before and after each test
  // to keep one from affecting the next.
  void SetUp() override { utils::ResetRunForTesting(); }
  void TearDown() override { utils::ResetRunForTesting(); }

  // Sends the common log to a new, empty writer and shares it with the caller. A later call
  // replaces it, so each table row reads its own text.
  std::shared_ptr<CaptureWriter> CaptureCommonLog() {
    auto capture = std::make_shared<CaptureWriter>();
    logger::Get()->SetWriter(capture);
    return capture;
  }

  // Declared first so that the fake platform is in place before the factory and the control object
  // are built, and is destroyed after them.
  fakes::FakePlatform fake_;
  app::watchdogDepFactories dep_;
  ProcessControlManagerImpl control_{dep_};
};

TEST_F(ProcessControlTest, CheckRunningProcessStopsAtTheFirstMatch) {
  struct Case {
    const char* label;
    const char* name;
    bool snapshotFails;
    int failAfterExtra;  // the walk fails this many entries after the fake's own; -1: it does not fail
    bool running;
    std::int64_t code;  // -1: no error
  };
  const Case cases[] = {
      {"UpperCaseWithoutExe", "TARVEX-AGENT-CORE", false, -1, true, -1},
      {"FullName", kCore, false, -1, true, -1},
      {"NotRunning", "tarvex-agent-manager", false, -1, false, -1},
      {"SnapshotFails", kCore, true, -1, false, 5},
      {"WalkFailsAfterTheMatch", kCore, false, 1, true, -1},
      {"WalkFailsBeforeTheMatch", kCore, false, 0, false, 31},
      {"WalkFailsWithoutAMatch", "tarvex-agent-manager", false, 1, false, 31},
  };
  // The fake has entries of its own. Counting them first puts the core at index own and the asset
  // plugin at own + 1, whatever the fake starts with.
  const std::size_t own = fake_.processes.processes.size();
  fake_.processes.Start(kCore);
  fake_.processes.Start("tarvex-asset-plugin.exe");
  for (const auto& c : cases) {
    // The fake is shared by all rows, so the errors of the row before have to be removed first.
    fake_.processes.snapshotError.reset();
    fake_.processes.walkError.reset();
    if (c.snapshotFails) fake_.processes.snapshotError = Error("Access is denied.", 5);
    if (c.failAfterExtra >= 0) {
      fake_.processes.walkError = Error("A device attached to the system is not functioning.", 31);
      // With 0 extra the walk fails before it reaches the core, and the answer is error 31. With 1
      // the core has already been read, so the scan has stopped with true and never meets the
      // failure.
      fake_.processes.failAfter = own + static_cast<std::size_t>(c.failAfterExtra);
    }
    auto running = control_.CheckRunningProcess(c.name);
    EXPECT_EQ(running ? -1 : running.error().Code(), c.code) << c.label;
    EXPECT_EQ(running.value_or(false), c.running) << c.label;
  }
}

TEST_F(ProcessControlTest, CountRunningProcessCountsEveryMatchUpToAFailure) {
  const std::size_t own = fake_.processes.processes.size();
  fake_.processes.Start(kCore);
  fake_.processes.Start(kManager);
  fake_.processes.Start("TARVEX-AGENT-CORE.EXE");

  struct Case {
    const char* label;
    const char* name;
    bool snapshotFails;
    // Counts as in the test above, with -1 for no failure. The row that fails at the first entry
    // uses -own to bring the sum to 0, so own must not be 1.
    int failAfterExtra;
    int count;
    std::int64_t code;
  };
  const Case cases[] = {
      {"All", "tarvex-agent-core", false, -1, 2, -1},
      {"TheCallerItself", "unit_tests.exe", false, -1, 1, -1},
      {"None", "tarvex-watchdog-plugin.exe", false, -1, 0, -1},
      {"CountSoFar", "tarvex-agent-core", false, 2, 1, 31},
      {"FirstEntryFails", "tarvex-agent-core", false, -static_cast<int>(own), 0, 31},
      {"SnapshotFails", "tarvex-agent-core", true, -1, 0, 5},
  };
  for (const auto& c : cases) {
    fake_.processes.snapshotError.reset();
    fake_.processes.walkError.reset();
    if (c.snapshotFails) fake_.processes.snapshotError = Error("Access is denied.", 5);
    if (c.failAfterExtra != -1) {
      fake_.processes.walkError = Error("A device attached to the system is not functioning.", 31);
      // The matches stand at own and own + 2 with the manager between them. With 2 extra the walk
      // reads the core and the manager and then fails, so the count so far is 1.
      fake_.processes.failAfter = static_cast<std::size_t>(static_cast<int>(own) + c.failAfterExtra);
    }
    auto counted = control_.CountRunningProcess(c.name);
    // Count and error are returned side by side: after a failure the number is what was counted up
    // to then, so a caller has to look at the error before trusting it.
    EXPECT_EQ(counted.value, c.count) << c.label;
    EXPECT_EQ(counted.error ? counted.error->Code() : -1, c.code) << c.label;
  }
}

TEST_F(ProcessControlTest, LikelyProcessesThatAnswerEveryNameSpareTheWalk) {
  const std::uint32_t core = fake_.processes.Start(kCore);
  const std::uint32_t manager = fake_.processes.Start("TARVEX-AGENT-MANAGER.EXE");
  const std::uint32_t asset = fake_.processes.Start("tarvex-asset-plugin.exe");
  const std::uint32_t gone = 9000;  // no such process
  const std::string_view names[] = {kCore, "tarvex-agent-manager"};
  struct Case {
    const char* label;
    std::vector<std::uint32_t> likely;
    int snapshots;
  };
  const Case cases[] = {
      {"BothAnswer", {manager, core}, 0},
      {"OneHasNoProcess", {core, 0}, 1},
      {"OneIsAnotherProgram", {core, asset}, 1},
      {"OneIsGone", {gone, manager}, 1},
      {"NoneGiven", {}, 1},
  };
  for (const auto& c : cases) {
    fake_.processes.snapshots = 0;
    auto answers = control_.CheckRunningProcessesAmong(names, c.likely);
    ASSERT_EQ(answers.size(), 2u) << c.label;
    EXPECT_TRUE(answers[0] && *answers[0]) << c.label;
    EXPECT_TRUE(answers[1] && *answers[1]) << c.label;
    EXPECT_EQ(fake_.processes.snapshots, c.snapshots) << c.label;
  }
  // Without a match the walk decides, as CheckRunningProcesses does: here the core has ended.
  ASSERT_TRUE(fake_.processes.Terminate(core, 0));
  const std::uint32_t stale[] = {core, manager};
  fake_.processes.snapshots = 0;
  auto answers = control_.CheckRunningProcessesAmong(names, stale);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0] && !*answers[0]);
  EXPECT_TRUE(answers[1] && *answers[1]);
  EXPECT_EQ(fake_.processes.snapshots, 1);
}

TEST_F(ProcessControlTest, CountRunningProcessesCountsEachNameFromOneWalk) {
  const std::size_t own = fake_.processes.processes.size();
  fake_.processes.Start(kCore);
  fake_.processes.Start(kManager);
  fake_.processes.Start("TARVEX-AGENT-CORE.EXE");
  const std::string_view names[] = {"tarvex-agent-core", "tarvex-installation-manager.exe", kManager};
  auto counted = control_.CountRunningProcesses(names);
  EXPECT_EQ(counted.value, (std::vector<int>{2, 0, 1}));
  EXPECT_FALSE(counted.error);
  EXPECT_EQ(fake_.processes.snapshots, 1);

  // A walk cut short gives each name its count so far, with the walk's error.
  fake_.processes.walkError = Error("A device attached to the system is not functioning.", 31);
  fake_.processes.failAfter = own + 2;
  counted = control_.CountRunningProcesses(names);
  EXPECT_EQ(counted.value, (std::vector<int>{1, 0, 1}));
  ASSERT_TRUE(counted.error);
  EXPECT_EQ(counted.error->Code(), 31);
}

TEST_F(ProcessControlTest, KillCommaSepProcessKillsEveryMatchInOneWalk) {
  const std::uint32_t core1 = fake_.processes.Start(kCore);
  fake_.processes.Start(kManager);
  const std::uint32_t core2 = fake_.processes.Start("TARVEX-AGENT-CORE.EXE");
  const std::uint32_t asset = fake_.processes.Start("tarvex-asset-plugin.exe");

  // The blank after the comma stays part of the next name, which then matches nothing.
  ASSERT_TRUE(control_.KillCommaSepProcess("tarvex-agent-core.exe, tarvex-agent-manager,tarvex-asset-plugin"));
  // Three requested names cost one snapshot, because each entry is compared with all the names
  // during the same walk.
  EXPECT_EQ(fake_.processes.snapshots, 1);
  // Kills follow the order of the process table, not the order of the names.
  EXPECT_EQ(fake_.processes.terminated, (std::vector<std::uint32_t>{core1, core2, asset}));
  EXPECT_TRUE(fake_.processes.Running(kManager));

  // Names that match nothing, and an empty list, are successes that kill nothing; the total below
  // stays at 3.
  EXPECT_TRUE(control_.KillCommaSepProcess("no-such-process,another-one"));
  EXPECT_TRUE(control_.KillCommaSepProcess(""));
  EXPECT_EQ(fake_.processes.terminated.size(), 3u);
}

// Each requested name keeps its own error: a later failure replaces an earlier one, and a later
// success does not clear it. The answer is the error of the first name in the request that has
// one. For "asset,manager" with the manager failing with 87 and the asset with 5, the result is 5,
// although the manager comes first in the table.
TEST_F(ProcessControlTest, KillCommaSepProcessReportsTheFirstRequestThatFailed) {
  struct Case {
    const char* label;
    const char* names;
    std::vector<std::pair<int, std::int64_t>> failures;  // index of the started process, error code
    std::int64_t code;                                   // -1: no error
    std::vector<int> killed;                             // indexes of the started processes
  };
  // Started in this order: core, manager, core, asset.
  const Case cases[] = {
      {"FailureAfterASuccess", "tarvex-agent-core", {{2, 5}}, 5, {0}},
      {"LaterFailureReplacesEarlier", "tarvex-agent-core", {{0, 5}, {2, 87}}, 87, {}},
      {"LaterSuccessKeepsTheFailure", "tarvex-agent-core", {{0, 5}}, 5, {2}},
      {"FirstRequestWins", "tarvex-asset-plugin,tarvex-agent-manager", {{1, 87}, {3, 5}}, 5, {}},
      {"RequestOrderNotListOrder", "tarvex-agent-manager,tarvex-asset-plugin", {{1, 87}, {3, 5}}, 87, {}},
      {"NoFailure", "tarvex-agent-manager,tarvex-asset-plugin", {}, -1, {1, 3}},
  };
  for (const auto& c : cases) {
    // A table of its own for each row, so killed processes and snapshot counts start from nothing.
    // It is declared before the scope that points to it and so outlives it.
    fakes::FakeProcessTable table;
    platform::Platform view = fake_.View();
    view.processes = &table;
    platform::ScopedPlatform scope(view);
    const std::vector<std::uint32_t> pids = {table.Start(kCore), table.Start(kManager), table.Start(kCore),
                                             table.Start("tarvex-asset-plugin.exe")};
    // Rows name processes by starting order because the process numbers are known only once they
    // have started.
    for (const auto& [index, code] : c.failures) table.terminateErrors.emplace(pids[index], Error("refused", code));

    auto killed = control_.KillCommaSepProcess(c.names);
    EXPECT_EQ(killed ? -1 : killed.error().Code(), c.code) << c.label;
    std::vector<std::uint32_t> expected;
    for (int index : c.killed) expected.push_back(pids[index]);
    EXPECT_EQ(table.terminated, expected) << c.label;
    EXPECT_EQ(table.snapshots, 1) << c.label;
  }
}

TEST_F(ProcessControlTest, KillCommaSepProcessReturnsTheWalkFailureAfterKillingWhatItRead) {
  const std::size_t own = fake_.processes.processes.size();
  const std::uint32_t first = fake_.processes.Start(kCore);
  fake_.processes.Start(kCore);
  fake_.processes.walkError = Error("A device attached to the system is not functioning.", 31);
  // The walk reads the first core and fails before the second, which is therefore never considered
  // for a kill.
  fake_.processes.failAfter = own + 1;
  // A failed kill does not outrank the walk's own failure.
  fake_.processes.terminateErrors.emplace(first, Error("refused", 5));

  auto killed = control_.KillCommaSepProcess(kCore);
  ASSERT_FALSE(killed);
  // The refused kill had code 5, but an incomplete walk is the more serious news and its 31 is
  // returned.
  EXPECT_EQ(killed.error().Code(), 31);
  EXPECT_TRUE(fake_.processes.terminated.empty());

  fake_.processes.terminateErrors.clear();
  killed = control_.KillCommaSepProcess(kCore);
  ASSERT_FALSE(killed);
  // With the refusal lifted the first core is killed, and the call still fails: an error here does
  // not mean that nothing was killed.
  EXPECT_EQ(fake_.processes.terminated, std::vector<std::uint32_t>{first});
}

TEST_F(ProcessControlTest, EnableCurrentProcessPrivilegePassesTheNameAndTheAnswer) {
  EXPECT_TRUE(control_.EnableCurrentProcessPrivilege("SeDebugPrivilege"));
  auto missing = control_.EnableCurrentProcessPrivilege("SeNoSuchPrivilege");
  ASSERT_FALSE(missing);
  // The platform's own code comes through unchanged, and the list below shows that the name was
  // passed on even when the request failed.
  EXPECT_EQ(missing.error().Code(), 1313);
  EXPECT_EQ(fake_.processes.privileges, (std::vector<std::string>{"SeDebugPrivilege", "SeNoSuchPrivilege"}));
}

TEST_F(ProcessControlTest, KillProcessByNameStartsTaskkillThenTheLegacyKillProgramOnlyFromItsFolder) {
  // A legacy folder that holds the kill program, named as the registry would (the program reads
  // it in upper case, so the row runs only where the file system ignores case, as Windows does).
  const std::filesystem::path legacyDir =
      std::filesystem::temp_directory_path() / ("wd-legacy-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed())) / "DURVEX";
  std::filesystem::create_directories(legacyDir);
  { std::ofstream(legacyDir / "DURVKill.exe") << "MZ"; }
  std::string upper = PathText(legacyDir) + "\\DURVKill.exe";
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold in a path with non-ASCII letters.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Finding the file by its upper-case name proves that the file system ignores case; otherwise
  // the row that needs the program is left out.
  const bool foldsCase = std::filesystem::exists(NativePath(upper));

  struct Case {
    const char* label;
    std::string legacyInstallation;  // "InstallationPath" of the legacy agent; empty: none
    bool legacyRun;
  };
  const Case cases[] = {
      // Without a legacy folder the program would be "\DURVKill.exe" on the current drive.
      {"NoLegacyAgent", "", false},
      {"LegacyFolderWithoutTheProgram", PathText(legacyDir.parent_path() / "missing" / "DURVEX"), false},
      {"LegacyFolderHoldingTheProgram", PathText(legacyDir) + "\\", true},
  };
  for (const auto& c : cases) {
    if (c.legacyRun && !foldsCase) continue;
    fakes::FakeRegistry registry;
    if (!c.legacyInstallation.empty()) {
      // Stored in the 32-bit view of the registry, where the lookup has to search for it.
      registry.Put(utils::kLegacyAgentKey, "InstallationPath", c.legacyInstallation, platform::RegistryView::k32);
    }
    platform::Platform view = fake_.View();
    view.registry = &registry;
    platform::ScopedPlatform scope(view);
    fake_.launcher.launches.clear();
    // The clock keeps the pauses of all rows, so the number so far marks where this row's own
    // begin.
    const auto sleptBefore = fake_.clock.Sleeps().size();
    const platform::TimePoint start = fake_.clock.Now();
    auto log = CaptureCommonLog();

    utils::KillProcessByName(kCore);

    const auto& launches = fake_.launcher.launches;
    // An assertion, not an expectation, because the lines below index into the list.
    ASSERT_EQ(launches.size(), c.legacyRun ? 2u : 1u) << c.label;
    EXPECT_EQ(launches[0].program, "taskkill") << c.label;
    EXPECT_TRUE(launches[0].systemTool) << c.label;
    EXPECT_EQ(launches[0].args, (std::vector<std::string>{"/im", kCore, "/T", "/F"})) << c.label;
    EXPECT_EQ(launches[0].at, start) << c.label;
    if (c.legacyRun) {
      EXPECT_EQ(launches[1].program, utils::LegacyKillProgram()) << c.label;
      EXPECT_FALSE(launches[1].systemTool) << c.label;
      EXPECT_TRUE(launches[1].args.empty()) << c.label;
      // The kill program starts after the first pause of two seconds, which gives taskkill time to
      // take effect.
      EXPECT_EQ(launches[1].at, start + 2s) << c.label;
    } else {
      // When the program is left out the log has to say so and name the path that was tried.
      EXPECT_NE(log->Text().find("legacy kill program " + utils::LegacyKillProgram() + " skipped"), std::string::npos)
          << c.label << log->Text();
    }
    const std::vector<std::chrono::milliseconds> pauses(fake_.clock.Sleeps().begin() + static_cast<std::ptrdiff_t>(sleptBefore),
                                                        fake_.clock.Sleeps().end());
    // Both pauses happen in every row, including those where no second program was started.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{2s, 2s})) << c.label;
  }
  std::error_code ec;
  // Removes the folder made for this run. The error code form keeps a failed clean-up from
  // throwing and failing the test.
  std::filesystem::remove_all(legacyDir.parent_path(), ec);
}

TEST_F(ProcessControlTest, KillProcessByNameGoesOnWhenAProgramCannotStart) {
  fake_.launcher.startErrors.emplace("taskkill", Error("not found", 2));
  utils::KillProcessByName(kCore);
  EXPECT_EQ(fake_.launcher.launches.size(), 1u);
  // Two pauses of two seconds, the same as after a normal start: a program that cannot start
  // shortens nothing.
  EXPECT_EQ(fake_.clock.TotalSlept(), 4s);
}

TEST_F(ProcessControlTest, KillProcessByNameNotesAProcessThatOutlivedTaskkill) {
  // The fake launcher kills nothing, as Wine's taskkill does when asked for a process tree.
  struct Case {
    const char* running;  // null: nothing of that name runs
    bool noted;
  };
  // The order matters: a process started for one row stays in the table, so the row with nothing
  // running has to come first.
  const Case cases[] = {{nullptr, false}, {"TARVEX-AGENT-CORE.EXE", true}};
  for (const auto& c : cases) {
    if (c.running != nullptr) fake_.processes.Start(c.running);
    auto log = CaptureCommonLog();
    utils::KillProcessByName("tarvex-agent-core");
    // The request has no ".exe" and the process is in upper case, so the check afterwards has to
    // use the same name rule as the scans. The log repeats the name as it was requested.
    const bool noted = log->Text().find("taskkill /im tarvex-agent-core /T /F left 1 process(es) running") !=
                       std::string::npos;
    EXPECT_EQ(noted, c.noted) << log->Text();
  }
}

}  // namespace
}  // namespace wd
