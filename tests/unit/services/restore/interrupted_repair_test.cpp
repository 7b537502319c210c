// What a run finishes of a repair or a backup that an earlier run was stopped in, on real temporary
// files: each case is a folder state such a stop leaves, and what one more run must make of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/dependency_factory.h"
#include "common/json/json.h"
#include "platform/fault_plan.h"
#include "services/backup/backup.h"
#include "services/config/config_service.h"
#include "services/backup/backup_state.h"
#include "services/restore/install_journal.h"
#include "services/restore/package_install.h"
#include "services/restore/restore_impl.h"
#include "unit/app/installation_fixture.h"
#include "utils/files.h"
#include "utils/run.h"

namespace wd::services::restore {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kTid = "3b8f2a61-0c4d-4e7a-9b15-7f6e2d1c0a94";
constexpr const char* kSaved = "plugin\\watchdog\\backup\\";

/// Names of the program's own working files anywhere below `folder`.
std::vector<std::string> OwnNames(const fs::path& folder) {
  std::vector<std::string> found;
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (utils::IsOwnWorkingName(name)) found.push_back(entry.path().string());
  }
  return found;
}

class InterruptedRepairTest : public testing::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    utils::Run().korvalisDirectory = dir_;
    ctx_ = model::NewWatchdogExecutionContext(kTid);
  }
  std::vector<std::string> Errors() const { return ctx_->SelfhealStatus.LastActionStatusError; }
  std::vector<std::string> Done() const { return ctx_->SelfhealStatus.LastActionStatus; }

  app::watchdogDepFactories factory_;
  std::unique_ptr<model::WatchdogExecutionContext> ctx_;
};

// ---- the journal, finished by the next run

constexpr const char* kCoreAside = "agentcore\\~tarvex-agent-core.exe.00112233445566aa.old";
constexpr const char* kCoreStaged = "agentcore\\~tarvex-agent-core.exe.00112233445566bb.new";
constexpr const char* kDllAside = "agentcore\\lib\\~helper.dll.00112233445566cc.old";
constexpr const char* kDllStaged = "agentcore\\lib\\~helper.dll.00112233445566dd.new";
constexpr const char* kAddedStaged = "agentcore\\~added.dll.00112233445566ff.new";

struct JournalCase {
  const char* name;
  const char* phase;
  std::map<std::string, std::string> before;  ///< files as the stop left them
  std::map<std::string, std::optional<std::string>> after;  ///< nullopt: must not exist
};

void PrintTo(const JournalCase& c, std::ostream* os) { *os << c.name; }

class JournalTest : public InterruptedRepairTest, public ::testing::WithParamInterface<JournalCase> {};

TEST_P(JournalTest, TheNextRunFinishesTheInstallAndLeavesNoneOfItsNames) {
  const JournalCase& c = GetParam();
  fs::remove_all(dirPath_ / "agentcore");
  for (const auto& [file, content] : c.before) Put(file, content);
  InstallJournal journal{"agentcore", c.phase,
                         {{Path("agentcore\\tarvex-agent-core.exe"), Path(kCoreAside), Path(kCoreStaged), true},
                          {Path("agentcore\\lib\\helper.dll"), Path(kDllAside), Path(kDllStaged), true},
                          {Path("agentcore\\added.dll"), Path("agentcore\\~added.dll.00112233445566ee.old"),
                           Path(kAddedStaged), false}},
                         {}};
  ASSERT_TRUE(WriteInstallJournal(journal));

  FinishInterruptedRepair(*ctx_);

  for (const auto& [file, content] : c.after) {
    SCOPED_TRACE(file);
    if (content) {
      EXPECT_EQ(Read(file), *content);
    } else {
      EXPECT_FALSE(Has(file));
    }
  }
  EXPECT_THAT(OwnNames(dirPath_), IsEmpty());
  EXPECT_FALSE(Has("plugin\\watchdog\\watchdog_agent_install_journal.json"));
  EXPECT_THAT(Errors(), IsEmpty());
  EXPECT_THAT(Done(), Contains(HasSubstr("Finished the install of agentcore stopped part way: ")));
}

INSTANTIATE_TEST_SUITE_P(
    States, JournalTest,
    ::testing::Values(
        // Stopped while staging: the copies go, nothing else was touched.
        JournalCase{"StoppedWhileStaging",
                    "swapping",
                    {{"agentcore\\tarvex-agent-core.exe", "old core"},
                     {"agentcore\\lib\\helper.dll", "old helper"},
                     {kCoreStaged, "new core"},
                     {std::string(kDllStaged) + ".copy.tmp", "new hel"}},
                    {{"agentcore\\tarvex-agent-core.exe", "old core"}, {"agentcore\\lib\\helper.dll", "old helper"}}},
        // Between the two renames of the program: it is missing, its original set aside.
        JournalCase{"TargetMissingWithItsSetAsideCopy",
                    "swapping",
                    {{kCoreAside, "old core"},
                     {kCoreStaged, "new core"},
                     {"agentcore\\lib\\helper.dll", "old helper"},
                     {kDllStaged, "new helper"}},
                    {{"agentcore\\tarvex-agent-core.exe", "old core"}, {"agentcore\\lib\\helper.dll", "old helper"}}},
        // A new program beside an old DLL, and a file the package adds already in: a mixed build.
        JournalCase{"NewTargetWithSetAsideCopy",
                    "swapping",
                    {{"agentcore\\tarvex-agent-core.exe", "new core"},
                     {kCoreAside, "old core"},
                     {"agentcore\\lib\\helper.dll", "new helper"},
                     {kDllAside, "old helper"},
                     {"agentcore\\added.dll", "added"}},
                    {{"agentcore\\tarvex-agent-core.exe", "old core"},
                     {"agentcore\\lib\\helper.dll", "old helper"},
                     {"agentcore\\added.dll", std::nullopt}}},
        // Every file in, stopped before the originals were deleted.
        JournalCase{"CommittedWithSetAsideFilesLeft",
                    "committed",
                    {{"agentcore\\tarvex-agent-core.exe", "new core"},
                     {kCoreAside, "old core"},
                     {"agentcore\\lib\\helper.dll", "new helper"},
                     {kDllAside, "old helper"},
                     {"agentcore\\added.dll", "added"}},
                    {{"agentcore\\tarvex-agent-core.exe", "new core"},
                     {"agentcore\\lib\\helper.dll", "new helper"},
                     {"agentcore\\added.dll", "added"}}},
        // Committed as the system saw it, a rename not: the staged copy still goes in.
        JournalCase{"CommittedWithAStagedFileNotMovedIn",
                    "committed",
                    {{kCoreAside, "old core"},
                     {kCoreStaged, "new core"},
                     {"agentcore\\lib\\helper.dll", "new helper"},
                     {"agentcore\\added.dll", "added"}},
                    {{"agentcore\\tarvex-agent-core.exe", "new core"},
                     {"agentcore\\lib\\helper.dll", "new helper"},
                     {"agentcore\\added.dll", "added"}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(InterruptedRepairTest, AJournalThatCannotBeFinishedStaysAndTheFailureIsNamed) {
  // Where the original must go back, a folder stands: the original is kept under its own name.
  fs::remove_all(dirPath_ / "agentcore");
  Put(kCoreAside, "old core");
  Put("agentcore\\tarvex-agent-core.exe\\inside.txt", "someone's");
  const InstallJournal journal{"agentcore",
                               "swapping",
                               {{Path("agentcore\\tarvex-agent-core.exe"), Path(kCoreAside), Path(kCoreStaged), true}},
                               {}};
  ASSERT_TRUE(WriteInstallJournal(journal));

  FinishInterruptedRepair(*ctx_);
  EXPECT_EQ(Read(kCoreAside), "old core");
  EXPECT_TRUE(Has("agentcore\\tarvex-agent-core.exe\\inside.txt"));
  EXPECT_TRUE(Has("plugin\\watchdog\\watchdog_agent_install_journal.json")) << "tried again by the next run";
  EXPECT_THAT(Errors(), Contains(HasSubstr("Could not put back the original file " +
                                           Path("agentcore\\tarvex-agent-core.exe") + " (kept as " + Path(kCoreAside))));
  // No install starts over an unfinished one.
  Put("tmp\\pkg\\tarvex-agent-core.exe", "new core");
  auto installed = copyFolderContents(Path("tmp\\pkg"), Path("agentcore"), *ctx_);
  ASSERT_FALSE(installed);
  EXPECT_THAT(installed.error().Message(), HasSubstr("an earlier install stopped part way is not finished"));
}

TEST_F(InterruptedRepairTest, AJournalNamingFilesOutsideItsOwnNamesIsNotActedOn) {
  Put("agentcore\\tarvex-agent-core.exe", "core");
  Put("config\\keep.json", "{}");
  const InstallJournal journal{
      "agentcore", "swapping", {{Path("agentcore\\tarvex-agent-core.exe"), Path("config\\keep.json"), Path(kCoreStaged), true}}, {}};
  ASSERT_TRUE(WriteInstallJournal(journal));
  FinishInterruptedRepair(*ctx_);
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "core");
  EXPECT_EQ(Read("config\\keep.json"), "{}");
  EXPECT_THAT(Errors(), Contains(HasSubstr("outside the install's own names")));
}

// ---- an install over what a stop without a journal left

TEST_F(InterruptedRepairTest, TheSweepPutsBackASetAsideFileWhoseTargetIsMissingAndRemovesStrayStagedNames) {
  Put("agentcore\\tarvex-agent-core.exe", "old core");
  Put("agentcore\\~other.dll.0123456789abcdef.old", "the only copy of other.dll");
  Put("agentcore\\~tarvex-agent-core.exe.0123456789abcdef.old", "an older core");
  Put("agentcore\\~stale.dll.fedcba9876543210.new", "staged by a stopped install");
  Put("tmp\\pkg\\tarvex-agent-core.exe", "new core");
  ASSERT_TRUE(copyFolderContents(Path("tmp\\pkg"), Path("agentcore"), *ctx_)) << ::testing::PrintToString(Errors());
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "new core");
  EXPECT_EQ(Read("agentcore\\other.dll"), "the only copy of other.dll");
  EXPECT_THAT(OwnNames(dirPath_ / "agentcore"), IsEmpty());
  EXPECT_FALSE(Has("plugin\\watchdog\\watchdog_agent_install_journal.json"));
}

// ---- state writes cut short

TEST_F(InterruptedRepairTest, TheTemporaryFilesOfStateWritesCutShortAreRemovedOrTakeTheirPlace) {
  struct Case {
    const char* state;      ///< the state file, or null when it is gone
    const char* temporary;  ///< what the cut write left
    const char* after;      ///< the state file after the run; null: still none
  };
  const Case cases[] = {
      {R"({"a": 1})", R"({"a": 2)", R"({"a": 1})"},  // the write was cut: the old content stays
      {R"({"a": 1})", R"({"a": 2})", R"({"a": 1})"},  // whole, but not moved: the old content stays
      {nullptr, R"({"a": 2})", R"({"a": 2})"},        // its only copy: moved into place
      {nullptr, R"({"a": )", nullptr},                 // cut, and nothing to keep
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temporary);
    const std::string state = "plugin\\watchdog\\watchdog_agent_checksum_cfg.json";
    fs::remove(NativePath(Path(state)));
    if (c.state != nullptr) Put(state, c.state);
    Put("plugin\\watchdog\\.watchdog_agent_checksum_cfg.json.1234-5.tmp", c.temporary);
    FinishInterruptedRepair(*ctx_);
    EXPECT_FALSE(Has("plugin\\watchdog\\.watchdog_agent_checksum_cfg.json.1234-5.tmp"));
    if (c.after != nullptr) {
      EXPECT_EQ(Read(state), c.after);
    } else {
      EXPECT_FALSE(Has(state));
    }
  }
  EXPECT_THAT(OwnNames(dirPath_ / "plugin" / "watchdog"), IsEmpty());
}

// ---- component backups

class BackupWholenessTest : public InterruptedRepairTest {
 protected:
  /// Locations without backslashes, which JSON would need escaped.
  void Configure(const std::vector<std::string>& locations) {
    std::string list;
    for (const auto& l : locations) list += (list.empty() ? "\"" : ", \"") + l + "\"";
    Write("plugin\\watchdog\\watchdog_agent_plugin_cfg.json", "{\"BackupLocation\": [" + list + "]}");
    services::config::ResetConfigCacheForTesting();
  }
  Status Backup() { return backup::BackupImpl(factory_).Perform(kTid, *ctx_); }
  Status Restore(const char* component) { return RestoreImpl(factory_).performBackupRestore(kTid, component, *ctx_); }
};

TEST_F(BackupWholenessTest, AnIncompleteComponentBackupIsNeverRestored) {
  Put(std::string(kSaved) + "plugin\\asset\\tarvex-asset-plugin.exe", "saved asset");
  ASSERT_TRUE(backup::MarkIncomplete("plugin\\asset"));
  const Status restored = Restore("plugin\\asset");
  ASSERT_FALSE(restored);
  EXPECT_THAT(restored.error().Message(), HasSubstr("is not used: the backup of plugin\\asset was stopped part way"));
  EXPECT_THAT(Errors(), Contains("Restoration Issue" + restored.error().Message()));
  EXPECT_FALSE(Has("plugin\\asset\\tarvex-asset-plugin.exe"));
  // A component below or above a marked location is just as doubtful; another one is not.
  EXPECT_TRUE(backup::IncompleteCovering("plugin"));
  EXPECT_FALSE(backup::IncompleteCovering("agentcore"));
}

TEST_F(BackupWholenessTest, ABackupStoppedPartWayIsWholeAgainAfterTheNextBackup) {
  Put("agentcore\\tarvex-agent-core.exe", "core");
  Put("agentcore\\a.dll", "a");
  Configure({"agentcore"});
  ASSERT_TRUE(Backup());
  EXPECT_FALSE(Has("plugin\\watchdog\\watchdog_agent_backup_state.json")) << "no state file while all is whole";

  // A stop while a changed file was being saved: its location marked, its copy cut short.
  Put("agentcore\\a.dll", "a changed");
  ASSERT_TRUE(backup::MarkIncomplete("agentcore"));
  Put(std::string(kSaved) + "agentcore\\a.dll.copy.tmp", "a cha");
  EXPECT_TRUE(backup::IncompleteCovering("agentcore"));

  ASSERT_TRUE(Backup());
  EXPECT_FALSE(backup::IncompleteCovering("agentcore"));
  EXPECT_FALSE(Has("plugin\\watchdog\\watchdog_agent_backup_state.json"));
  EXPECT_EQ(Read(std::string(kSaved) + "agentcore\\a.dll"), "a changed");
  EXPECT_THAT(OwnNames(dirPath_ / "plugin" / "watchdog" / "backup"), IsEmpty());
}

TEST_F(BackupWholenessTest, AFirstBackupMarksItsLocationsInOneWriteAndEachIsWholeOnlyOnceSaved) {
  for (const char* file : {"agentcore\\core.exe", "config\\a.json", "db\\b.dat"}) Put(file, file);
  Configure({"agentcore", "missing", "config", "db"});
  const auto stateCalls = [] {
    std::vector<std::string> calls;
    for (const auto& call : platform::FaultPointLog()) {
      if (call.find("watchdog_agent_backup_state.json") != std::string::npos) calls.push_back(call.substr(0, call.find(' ')));
    }
    return calls;
  };

  // Whole: the marks are written once, before anything is saved, and removed once at the end.
  platform::SetFaultPlanForTesting(platform::FaultPlan{platform::FaultMode::kCount, 0, {}});
  const Status saved = Backup();
  const std::vector<std::string> whole = stateCalls();
  platform::SetFaultPlanForTesting(std::nullopt);
  ASSERT_TRUE(saved);
  EXPECT_THAT(Errors(), ::testing::ElementsAre(::testing::EndsWith("missing does not exist")));
  // Written into place once, removed once.
  EXPECT_EQ(std::count(whole.begin(), whole.end(), "rename"), 1) << ::testing::PrintToString(whole);
  EXPECT_EQ(std::count(whole.begin(), whole.end(), "remove"), 1) << ::testing::PrintToString(whole);
  EXPECT_EQ(whole.back(), "remove");
  EXPECT_FALSE(Has("plugin\\watchdog\\watchdog_agent_backup_state.json"));
  EXPECT_EQ(Read(std::string(kSaved) + "db\\b.dat"), "db\\b.dat");

  // Stopped in the third location: the one saved before is whole, the stopped one is not, and
  // the one not begun has not changed.
  fs::remove_all(dirPath_ / "plugin" / "watchdog" / "backup");
  platform::SetFaultPlanForTesting(platform::FaultPlan{
      platform::FaultMode::kFail, 0, "write " + PathText(NativePath(Path(std::string(kSaved) + "config\\a.json.copy.tmp")))});
  EXPECT_FALSE(Backup());
  platform::SetFaultPlanForTesting(std::nullopt);
  EXPECT_FALSE(backup::IncompleteCovering("agentcore"));
  EXPECT_THAT(backup::IncompleteCovering("config"), ::testing::Optional(HasSubstr("the backup of config was stopped part way")));
  EXPECT_FALSE(backup::IncompleteCovering("db"));
  EXPECT_FALSE(backup::IncompleteCovering("missing"));

  // The next backup makes it whole.
  ASSERT_TRUE(Backup());
  EXPECT_FALSE(Has("plugin\\watchdog\\watchdog_agent_backup_state.json"));
  EXPECT_EQ(Read(std::string(kSaved) + "config\\a.json"), "config\\a.json");
}

TEST_F(BackupWholenessTest, TheProgramsOwnNamesAreNeitherSavedNorRestored) {
  Put("agentcore\\tarvex-agent-core.exe", "core");
  Put("agentcore\\~tarvex-agent-core.exe.0123456789abcdef.old", "waits for the restart");
  Put("agentcore\\helper.dll.copy.tmp", "a copy cut short");
  Configure({"agentcore"});
  ASSERT_TRUE(Backup());
  EXPECT_TRUE(Has(std::string(kSaved) + "agentcore\\tarvex-agent-core.exe"));
  EXPECT_THAT(OwnNames(dirPath_ / "plugin" / "watchdog" / "backup"), IsEmpty());

  // A backup of an earlier version saved such names: the restore removes them from the backup.
  Put(std::string(kSaved) + "agentcore\\helper.dll.copy.tmp", "MZ cut");
  Put(std::string(kSaved) + "agentcore\\~helper.dll.fedcba9876543210.old", "old");
  fs::remove_all(dirPath_ / "agentcore");
  ASSERT_TRUE(Restore("agentcore")) << ::testing::PrintToString(Errors());
  EXPECT_EQ(Read("agentcore\\tarvex-agent-core.exe"), "core");
  EXPECT_THAT(OwnNames(dirPath_), IsEmpty());
}

TEST_F(BackupWholenessTest, ARestoreThatCannotGoInWholeChangesNothingOfTheComponent) {
  // The second saved file cannot be read (a folder where a file is expected of the install).
  Put(std::string(kSaved) + "agentcore\\a.dll", "saved a");
  Put(std::string(kSaved) + "agentcore\\tarvex-agent-core.exe", "saved core");
  Put("agentcore\\a.dll", "installed a");
  Put("agentcore\\tarvex-agent-core.exe\\x", "a folder in the way");
  const Status restored = Restore("agentcore");
  ASSERT_FALSE(restored);
  EXPECT_EQ(Read("agentcore\\a.dll"), "installed a");
  EXPECT_THAT(Errors(), Contains(HasSubstr("Restoration Issue")));
  EXPECT_THAT(Done(), Not(Contains(HasSubstr("File restoration from "))));
  EXPECT_THAT(OwnNames(dirPath_), IsEmpty());
}

}  // namespace
}  // namespace wd::services::restore
