// The backup store and the backup-based restore on real temporary folders (natively and under
// Wine): what is saved, what is skipped, what a repeated backup leaves alone, how a component comes
// back, and the file helpers underneath with their failure texts.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(__unix__)
#include <sys/stat.h>
#endif

#include "app/dependency_factory.h"
#include "base/paths.h"
#include "platform/fault_plan.h"
#include "fakes/digests.h"
#include "model/execution_context.h"
#include "services/backup/backup.h"
#include "services/restore/backup_restore.h"
#include "unit/app/installation_fixture.h"
#include "utils/files.h"
#include "utils/run.h"
#include "utils/versioninfo.h"

namespace wd {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::string_literals;

// The id handed to each backup and restore in these tests. It comes first in most expected
// operator lines, after the timestamp where there is one, so a line logged under another id would
// not match.
constexpr const char* kTid = "4b1e7c52-0d7f-4a39-9d55-1f0c2e8a6b13";
// Relative to the installation folder and ending in a separator, so a file's relative path can be
// appended as it stands: "agentcore\a.exe" is saved as "plugin\watchdog\backup\agentcore\a.exe".
constexpr const char* kBackup = "plugin\\watchdog\\backup\\";

/// Makes a named pipe; false where the build's platform cannot put one inside a folder.
bool MakeNamedPipe(const fs::path& path) {
#if defined(__unix__)
  // mkfifo needs an existing parent folder and a free name, so callers put an ordinary file into
  // the folder first. A false result makes a test skip itself or leave out its pipe case.
  return ::mkfifo(path.c_str(), 0600) == 0;
#else
  (void)path;
  return false;
#endif
}

// Windows keeps named pipes under \\.\pipe\, never inside a folder, and Wine's stat does not know
// the device names either (C:\dir\NUL is "not found" there), so the Windows build has no special
// object to offer.
constexpr const char* kNoSpecialObject =
    "no special object (named pipe, device) can be made inside a folder on this platform";

// Fixture shared by the tests that need a folder on disk. A test puts files in place, names the
// locations with Configure, runs Backup or Restore, and then compares the disk, the two status
// lists in ctx_ and the captured console text with what it expects.
class BackupTest : public testing::InstallationTest {
 protected:
  void SetUp() override {
    // The base set-up runs first because dir_ is inherited from it; the next step then makes that
    // temporary folder the root the services under test work in.
    InstallationTest::SetUp();
    utils::Run().korvalisDirectory = dir_;
    // Some tests use the context without going through Backup or Restore, for example the one on
    // path details, so it must already be there when the test body starts.
    ctx_ = model::NewWatchdogExecutionContext(kTid);
  }

  // Path gives the backslash text that services take and messages show; this gives the form
  // std::filesystem can open on the running platform, where a backslash may be an ordinary
  // character. Use Path for expected texts and Native for direct file checks.
  fs::path Native(std::string_view relative) const { return NativePath(Path(relative)); }
  /// The path text of a file's saved copy.
  std::string SavedPath(std::string_view relative) const { return Path(std::string(kBackup) + std::string(relative)); }

  // Writes the plugin's configuration with the given locations as a JSON array, in the order
  // given, since that order decides the order of the backup. The quoting covers backslashes alone,
  // so locations passed here must hold no quotes or control characters.
  void Configure(std::initializer_list<std::string_view> locations) const {
    std::string list;
    for (std::string_view location : locations) {
      if (!list.empty()) list += ", ";
      list += '"';
      for (char c : location) {
        // JSON reads a backslash as the start of an escape, so each one is written twice: the
        // location plugin\asset goes into the file as "plugin\\asset" and is parsed back to the
        // original.
        if (c == '\\') list += '\\';
        list += c;
      }
      list += '"';
    }
    Write("plugin\\watchdog\\watchdog_agent_plugin_cfg.json", "{\"BackupLocation\": [" + list + "]}");
    // Configure may be called several times in one test. Without the reset, a configuration read
    // by an earlier run could be served again and the new locations would not take effect.
    services::config::ResetConfigCacheForTesting();
  }

  /// One backup with a fresh context (the status lists then hold this run only).
  Status Backup() {
    ctx_ = model::NewWatchdogExecutionContext(kTid);
    // The captured console text would otherwise add up over runs, and a check that a line is
    // present, or absent, could be decided by an earlier backup in the same test.
    platform_.console.out.clear();
    return services::backup::GetBackupService(factory_)->Perform(kTid, *ctx_);
  }
  // Resets the context and console as Backup does, so status lists and output belong to this
  // restore alone. A component is a path relative to the installation folder, such as
  // "plugin\asset".
  Status Restore(std::string_view component) {
    ctx_ = model::NewWatchdogExecutionContext(kTid);
    platform_.console.out.clear();
    services::restore::RestoreImpl restore(factory_);
    return restore.performBackupRestore(kTid, component, *ctx_);
  }

  // The status list entry for a saved file, without timestamp, id or brackets. The console shows
  // the same words as separate items, which tests build with Line when they need to check the
  // order of output.
  std::string Completed(std::string_view relative) const {
    return "File backup from " + Path(relative) + " to " + SavedPath(relative) + " is completed.";
  }
  // The reverse direction of Completed: the saved copy is the source and the installed path the
  // destination.
  std::string Restored(std::string_view relative) const {
    return "File restoration from " + SavedPath(relative) + " to " + Path(relative) + " is completed.";
  }
  /// One operator line as LogAndDisplay writes it now: the timestamp first, then the items.
  static std::string Line(std::initializer_list<std::string_view> items) {
    // The timestamp is taken when the expectation is built, after the run has logged its lines.
    // The two agree only if the test's clock reads the same at both moments, so a test that moves
    // time must build its lines with care.
    std::string line = utils::Timestamp();
    for (std::string_view item : items) {
      line += ' ';
      line += item;
    }
    // The joined text goes on as one item, so the brackets and the line end are added in a single
    // place.
    return BareLine({line});
  }
  /// A line of items alone (the messages written without a timestamp).
  static std::string BareLine(std::initializer_list<std::string_view> items) {
    std::string line = "[";
    for (std::string_view item : items) {
      // A length of 1 means that only the opening bracket is there, so the first item gets no
      // space before it. Items keep their own blanks: "BackupPath :: " followed by a path gives
      // two spaces between them, one from the item and one from the join, and expected lines must
      // keep both.
      if (line.size() > 1) line += ' ';
      line += item;
    }
    line += "]\n";
    return line;
  }

  // The services under test are all built from this one factory object, so it has to live as long
  // as they do; as a fixture member it outlasts the test body.
  app::watchdogDepFactories factory_;
  std::unique_ptr<model::WatchdogExecutionContext> ctx_;
};

// ---- what the backup saves

TEST_F(BackupTest, SavesTheFilesDirectlyInsideEachConfiguredFolderAndNamedFiles) {
  struct Case {
    const char* relative;
    bool saved;
  };
  const Case cases[] = {
      {"agentcore\\tarvex-agent-core.exe", true},
      {"agentcore\\a-first.dll", true},
      {"agentcore\\lib\\deep.dll", false},  // in a sub-folder: one level only
      {"agentcore\\lib\\more\\deeper.dll", false},
      {"config\\tarvex_agent_core_cfg.json", true},  // a single configured file
      {"config\\tarvex_agent_plugin_cfg.json", false},
      {"plugin\\asset\\icon.png", true},  // a component two levels down
      {"plugin\\asset\\sub\\inner.png", false},
      {"agentmanager\\tarvex-agent-manager.exe", false},  // not configured
  };
  // Each file holds its own path as content, so a copy that landed under another file's name would
  // show up in the content check and not merely in the existence check.
  for (const auto& c : cases) Put(c.relative, std::string("content of ") + c.relative);
  // One folder, one single file and one nested folder, the three shapes a location can take here.
  // The other file in config and the agentmanager folder are left out, to show that being
  // installed is not enough to be saved.
  Configure({"agentcore", "config\\tarvex_agent_core_cfg.json", "plugin\\asset"});

  Status done = Backup();
  ASSERT_TRUE(done.has_value()) << done.error().Message();

  for (const auto& c : cases) {
    // Compared with the flag in both directions: a listed file must be there and an unlisted one
    // must not.
    EXPECT_EQ(fs::exists(NativePath(SavedPath(c.relative))), c.saved) << c.relative;
    if (c.saved) {
      EXPECT_EQ(Read(std::string(kBackup) + c.relative), std::string("content of ") + c.relative);
    }
  }
  // The missing deep.dll would not reveal a lib folder created and left empty, so the folder
  // itself is checked as well.
  EXPECT_FALSE(fs::exists(NativePath(SavedPath("agentcore\\lib"))));
  // Locations in configured order, the files of a folder by name.
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus,
              ElementsAreArray({std::string("Configuration Read Successfully"), Completed("agentcore\\a-first.dll"),
                                Completed("agentcore\\tarvex-agent-core.exe"),
                                Completed("config\\tarvex_agent_core_cfg.json"), Completed("plugin\\asset\\icon.png")}));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError, IsEmpty());
  EXPECT_THAT(platform_.console.out, HasSubstr(Line({kTid, "configPath :: ", Path("plugin\\asset")})));
  EXPECT_THAT(platform_.console.out,
              HasSubstr(Line({kTid, "Attempting to create full path to copy file : ", SavedPath("plugin\\asset\\icon.png")})));
}

// The rule is a search for ".log" anywhere in the name, not a test of the extension: "x.logfile"
// and "a.log.zip" are skipped, while "changelog" and "catalog.json" hold "log" without the dot
// before it and are saved.
TEST_F(BackupTest, NamesHoldingDotLogAreSkippedCaseSensitively) {
  struct Case {
    const char* name;
    bool saved;
  };
  const Case cases[] = {
      {"agent.log", false},  {"agent.log.1", false}, {"x.logfile", false}, {"a.log.zip", false},
      // Stems of their own: Windows would take "AGENT.LOG" for "agent.log".
      {"UPPER.LOG", true},   {"Mixed.Log", true},    {"catalog.json", true}, {"changelog", true},
  };
  for (const auto& c : cases) Put(std::string("log\\") + c.name, c.name);
  Configure({"log"});

  ASSERT_TRUE(Backup().has_value());
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(NativePath(SavedPath(std::string("log\\") + c.name))), c.saved) << c.name;
    const std::string skipped = Line({kTid, "Skipping backup for log file : ", c.name});
    // Both sides are booleans, so this asserts that the skip line is shown exactly when the file
    // was not saved; a file that is saved but also reported as skipped fails here.
    EXPECT_EQ(platform_.console.out.find(skipped) != std::string::npos, !c.saved) << c.name;
  }
}

// Three backups in a row: the first saves everything, the second must leave the copies untouched,
// and the third must copy the one file that changed. Aged file times reveal a rewrite that content
// checks could not, since a rewrite would give the same bytes.
TEST_F(BackupTest, RepeatedBackupOfUnchangedFilesWritesNothingAndAChangedFileIsCopiedAgain) {
  const std::vector<std::string> files = {"agentcore\\a.exe", "agentcore\\b.dll", "config\\c.json"};
  for (const auto& f : files) Put(f, "original " + f);
  Configure({"agentcore", "config"});
  ASSERT_TRUE(Backup().has_value());

  // Age every saved copy: a rewrite, however quick, would give it a new time.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const auto& f : files) fs::last_write_time(NativePath(SavedPath(f)), old);
  std::map<std::string, fs::file_time_type> before;
  // The times are read back instead of being compared with old, because a file system may store a
  // coarser time than the one it was given.
  for (const auto& f : files) before[f] = fs::last_write_time(NativePath(SavedPath(f)));

  ASSERT_TRUE(Backup().has_value());
  for (const auto& f : files) {
    EXPECT_EQ(fs::last_write_time(NativePath(SavedPath(f))), before[f]) << f;
    EXPECT_THAT(platform_.console.out, HasSubstr(Line({kTid, "Skipping file as checksum matches ", Path(f)})));
  }
  // The configuration line alone means no file was reported as copied; a skipped file appears on
  // the console but not in the status list.
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus, ElementsAreArray({"Configuration Read Successfully"}));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError, IsEmpty());

  // Same length, other bytes: only the digest tells.
  Put("agentcore\\b.dll", "ORIGINAL agentcore\\b.dll");
  ASSERT_TRUE(Backup().has_value());
  EXPECT_EQ(Read(std::string(kBackup) + "agentcore\\b.dll"), "ORIGINAL agentcore\\b.dll");
  // These copies must still carry the aged time, which shows that one changed file does not cause
  // its neighbour in the folder, or another location, to be written again.
  EXPECT_EQ(fs::last_write_time(NativePath(SavedPath("agentcore\\a.exe"))), before["agentcore\\a.exe"]);
  EXPECT_EQ(fs::last_write_time(NativePath(SavedPath("config\\c.json"))), before["config\\c.json"]);
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus,
              ElementsAreArray({std::string("Configuration Read Successfully"), Completed("agentcore\\b.dll")}));
  // A mismatch comes back from the comparison as a failure, which is recorded before the copy.
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError,
              ElementsAreArray({"Issue observed while calculating checksum for " + Path("agentcore\\b.dll")}));
}

/// Digests that cannot be computed: a backup that still took one would fail with them.
class UnavailableDigest final : public platform::Digest {
 public:
  // Refuses every algorithm, so no hasher is handed out and code that asks for one gets a failure.
  // Tests put it in place with ScopedDigest to prove that a backup reaches its decisions without
  // digests.
  Result<std::unique_ptr<platform::Hasher>> Create(platform::DigestAlgorithm) override {
    return Fail("provider not available", 0x80090030);
  }
};

TEST_F(BackupTest, ASavedCopyThatCannotBeReadIsCopiedAgain) {
  Put("agentcore\\a.exe", "good bytes");
  Configure({"agentcore"});
  ASSERT_TRUE(Backup().has_value());
  // The saved copy becomes a link to itself: there, but no open gets through it. Windows offers no
  // such object to a test without rights of its own (and Wine cannot plant a link at all).
  const fs::path saved = Native(std::string(kBackup) + "agentcore\\a.exe");
  // The regular copy has to go first, because a link cannot be created under a name that is
  // already taken.
  fs::remove(saved);
  std::error_code linked;
  // The overload with an error code keeps a refusal from throwing, so a platform or account that
  // cannot make links ends in a skipped test, not a failed one.
  fs::create_symlink(saved, saved, linked);
  if (linked) GTEST_SKIP() << "no link can be made here: " << linked.message();

  ASSERT_TRUE(Backup().has_value());
  // symlink_status looks at the entry itself without following it. This shows that the link was
  // replaced by a real file; following a link that points to itself would just end in an error.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(saved)));
  EXPECT_EQ(Read(std::string(kBackup) + "agentcore\\a.exe"), "good bytes");
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus,
              ElementsAreArray({std::string("Configuration Read Successfully"), Completed("agentcore\\a.exe")}));
  // The path named here is the saved copy's, as that is the side that could not be read. When both
  // sides can be read but differ, the same text names the installed file instead.
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError,
              ElementsAreArray({"Issue observed while calculating checksum for " + SavedPath("agentcore\\a.exe")}));
  EXPECT_THAT(platform_.console.out, HasSubstr("ErrReadingFile ::  FileSystem | FileNotFound | ErrChecksumValidationError : "
                                               "UnableToReadFile : Error Occurred while reading the file : " +
                                               SavedPath("agentcore\\a.exe")));
  EXPECT_THAT(platform_.console.out,
              HasSubstr(Line({kTid, "Saved copy cannot be read, copying again : ", SavedPath("agentcore\\a.exe")})));
}

TEST_F(BackupTest, AByteChangedAnywhereInALongFileIsCopiedAndTheRestSkippedWithoutADigest) {
  constexpr std::size_t kBlock = utils::ComparisonBlocks::kSize;
  const std::size_t size = 3 * kBlock + 777;  // three whole blocks and a part
  std::string bytes(size, '\0');
  // The product alone repeats every 256 bytes, which could make different blocks equal and hide a
  // comparison of the wrong offsets. The quotient shifts the pattern: at i = 1024 the product ends
  // in 0, but 1024 / 1021 adds 1, so the byte is 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + i / 1021) & 0xff);
  struct Case {
    const char* file;
    std::optional<std::size_t> changedAt;
  };
  // The offsets cover the first byte, the middle of the second block and the last byte of the
  // trailing part block, where a loop that stops early or forgets the remainder would go wrong.
  // The letter prefixes make name order equal to table order, which the status list checks below
  // rely on.
  const Case cases[] = {
      {"agentcore\\a-start.dll", 0},
      {"agentcore\\b-middle.dll", kBlock + kBlock / 2},
      {"agentcore\\c-last-block.dll", size - 1},
      {"agentcore\\d-unchanged.dll", std::nullopt},
  };
  for (const auto& c : cases) Put(c.file, bytes);
  Configure({"agentcore"});
  ASSERT_TRUE(Backup().has_value());
  for (const auto& c : cases) {
    if (!c.changedAt) continue;
    std::string changed = bytes;
    // Flipping the lowest bit is certain to change the byte and keeps the length, so the sizes
    // still agree and the content has to be read to find the difference.
    changed[*c.changedAt] = static_cast<char>(changed[*c.changedAt] ^ 1);
    Put(c.file, changed);
  }

  // No digest is needed any more: with none to be had, the backup decides as before.
  UnavailableDigest broken;
  // Declared after the digest it refers to, so it is destroyed first and the digest outlives its
  // use. Keep this order when adding to the test.
  fakes::ScopedDigest scope(broken);
  ASSERT_TRUE(Backup().has_value());
  const std::string mismatch =
      "Download | ChecksumValidationFailed | ErrChecksumValidationError : Checksum cannot be verified or Failed to "
      "download the checksum with Error : Checksum validation failed";
  std::vector<std::string> completed = {"Configuration Read Successfully"};
  std::vector<std::string> issues;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Holds for changed and unchanged files alike: after the run each copy equals what is
    // installed now, not what the first backup saw.
    EXPECT_EQ(Read(std::string(kBackup) + c.file), Read(c.file));
    if (c.changedAt) {
      EXPECT_THAT(platform_.console.out,
                  HasSubstr(Line({kTid, "Issue observed while calculating checksum for ", Path(c.file), ":: due to ", mismatch})));
      completed.push_back(Completed(c.file));
      issues.push_back("Issue observed while calculating checksum for " + Path(c.file));
    } else {
      EXPECT_THAT(platform_.console.out, HasSubstr(Line({kTid, "Skipping file as checksum matches ", Path(c.file)})));
    }
  }
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus, ElementsAreArray(completed));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError, ElementsAreArray(issues));
}

// A file that vanishes after its folder was listed cannot be arranged through Perform, which lists
// and copies in one go. The test therefore calls the per-file step directly with the path of a
// file it has just removed.
TEST_F(BackupTest, AnInstalledFileThatCannotBeReadIsReportedAndItsCopyFailsAsTheCopySays) {
  Put("agentcore\\a.exe", "good bytes");
  Configure({"agentcore"});
  ASSERT_TRUE(Backup().has_value());
  // Gone between the folder's listing and its turn.
  fs::remove(Native("agentcore\\a.exe"));
  // The per-file step is called without the Backup helper, so the context and console are renewed
  // by hand; otherwise the lists would still hold the first backup's entries.
  ctx_ = model::NewWatchdogExecutionContext(kTid);
  platform_.console.out.clear();
  services::backup::BackupImpl backup(factory_);
  const Status done = backup.ProcessFileOpration(kTid, Path("agentcore\\a.exe"), *ctx_);

  ASSERT_FALSE(done.has_value());
  const std::string source = Path("agentcore\\a.exe");
  const std::string target = SavedPath("agentcore\\a.exe");
  EXPECT_THAT(done.error().Message(), StartsWith("ErrCopyBackupFileError: failed File copy from " + source + " to " +
                                                 target + "; error FileSystem | FileNotFound | ErrFileCopyError : "
                                                 "Unable to open source file " + source));
  EXPECT_THAT(platform_.console.out, HasSubstr(BareLine({kTid, "File already exists : ", "a.exe"})));
  std::string issue = Line({kTid, "Issue observed while calculating checksum for ", source, ":: due to ",
                            "FileSystem | FileNotFound | ErrChecksumValidationError : UnableToReadFile : Error Occurred "
                            "while reading the file : " + source + " & Error : open " + source + ": "});
  // Line ends in "]" and a newline, two characters that come after the system's reason in the real
  // output. Cutting them leaves a prefix ending in ": ", which matches whatever the platform says
  // next.
  issue.resize(issue.size() - 2);  // the line goes on with the system's reason
  EXPECT_THAT(platform_.console.out, HasSubstr(issue));
  // The order tells the path taken: the comparison fails first and is recorded, the copy is tried
  // all the same, and its own failure follows and becomes the result.
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError,
              ElementsAreArray({"Issue observed while calculating checksum for " + source,
                                "Failed File copy from " + source + " to " + target}));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus, IsEmpty());
  EXPECT_EQ(Read(std::string(kBackup) + "agentcore\\a.exe"), "good bytes") << "the saved copy is kept";
}

TEST_F(BackupTest, EntriesOutsideTheInstallationAreRefusedAndTheOthersSaved) {
  Put("config\\a.json", "a");
  Put("agentcore\\x.exe", "x");
  // Something outside the installation that an entry could reach.
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret.txt") << "s";
  // Ways for an entry to leave the installation or to name something other than a plain relative
  // path: climbing with "..", also after an existing folder, both slash styles, absolute and
  // drive-relative paths, network shares, a leading separator, and a stream name after a colon.
  const std::vector<std::string> refused = {"..\\outside", "config\\..\\..\\outside", "../outside", "C:\\Windows",
                                            "C:config", "\\\\host\\share", "//host/share", "\\config",
                                            "config:stream"};
  std::vector<std::string_view> entries(refused.begin(), refused.end());
  // Good entries are put between the refused ones and at the very end, so the test would notice if
  // a refusal ended the backup. The views point into the strings of refused, which must stay
  // unchanged while they are in use.
  entries.insert(entries.begin() + 2, "config");
  entries.push_back("agentcore");
  // Same quoting as in Configure, repeated because Configure takes an initializer_list, which
  // cannot be made from a list assembled at run time.
  std::string list;
  for (std::string_view e : entries) {
    if (!list.empty()) list += ", ";
    list += '"';
    for (char c : e) {
      if (c == '\\') list += '\\';
      list += c;
    }
    list += '"';
  }
  Write("plugin\\watchdog\\watchdog_agent_plugin_cfg.json", "{\"BackupLocation\": [" + list + "]}");
  services::config::ResetConfigCacheForTesting();

  ASSERT_TRUE(Backup().has_value());
  EXPECT_EQ(Read(std::string(kBackup) + "config\\a.json"), "a");
  EXPECT_EQ(Read(std::string(kBackup) + "agentcore\\x.exe"), "x");
  std::vector<std::string> errors;
  for (const auto& e : refused) {
    const std::string text = "BackupLocation entry " + e + " is not a relative path inside the installation folder; skipped";
    errors.push_back(text);
    EXPECT_THAT(platform_.console.out, HasSubstr(Line({kTid, "ErrBackupLocationError", text}))) << e;
  }
  // One error per refused entry, in configured order and with the entry spelled as it was written,
  // so an operator can find it in the configuration. The two good entries add nothing.
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError, ElementsAreArray(errors));
  // Nothing from outside reached the backup, wherever it would have landed.
  for (fs::recursive_directory_iterator it(Native(kBackup)), end; it != end; ++it) {
    EXPECT_NE(it->path().filename(), "secret.txt") << it->path();
  }
}

TEST_F(BackupTest, AMissingEntryIsRecordedAndTheOthersAreStillSaved) {
  Put("config\\a.json", "a");
  Put("agentcore\\x.exe", "x");
  // Missing entries alternate with present ones, a folder and a single file among them. In
  // contrast to a special object, a missing path is recorded as an error while the backup goes on
  // and still succeeds.
  Configure({"agentmanager", "config", "plugin\\missing.json", "agentcore"});

  Status done = Backup();
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_EQ(Read(std::string(kBackup) + "config\\a.json"), "a");
  EXPECT_EQ(Read(std::string(kBackup) + "agentcore\\x.exe"), "x");
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError,
              ElementsAreArray({"Path " + Path("agentmanager") + " does not exist",
                                "Path " + Path("plugin\\missing.json") + " does not exist"}));
  EXPECT_THAT(platform_.console.out,
              HasSubstr(Line({kTid, "ErrBackupFileTypeError", " Path ", Path("agentmanager"), " does not exist"})));
}

TEST_F(BackupTest, AnUnreadableConfigurationStopsTheBackup) {
  Put("config\\a.json", "a");
  // Clearing the cache matters even though nothing was written here: a configuration kept from
  // before would let the backup run.
  services::config::ResetConfigCacheForTesting();  // no configuration file at all

  Status done = Backup();
  ASSERT_FALSE(done.has_value());
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError, ElementsAreArray({"Error Reading Configuration"}));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus, IsEmpty());
  // A plain substring instead of Line, because the reason that follows differs with the cause and
  // the platform.
  EXPECT_THAT(platform_.console.out, HasSubstr(std::string(kTid) + " Error Reading Configuration :: "));
  EXPECT_FALSE(fs::exists(NativePath(SavedPath("config\\a.json"))));
}

TEST_F(BackupTest, ASpecialObjectFailsWithTheOtherTypeTextAndStopsTheBackup) {
  Put("config\\a.json", "a");
  Put("config\\z.json", "z");
  Put("agentcore\\x.exe", "x");
  // Both pipes are made up front, one inside a folder and one as a location of its own, and stay
  // for both cases.
  if (!MakeNamedPipe(Native("config\\m-pipe")) || !MakeNamedPipe(Native("pipe-entry"))) GTEST_SKIP() << kNoSpecialObject;

  struct Case {
    const char* location;  // configured entry
    const char* object;    // the special object met
    std::vector<std::string> errors;
  };
  // A location that is itself the object gives two errors, the cause and the closing "Backup
  // Issue". Met inside a folder, it gives three, since the folder adds its own line in between.
  // The config case must stay last, because the checks after the loop look at what it saved.
  const Case cases[] = {
      {"pipe-entry", "pipe-entry", {"Unable to perform backup opration on " + Path("pipe-entry"), "Backup Issue"}},
      {"config", "config\\m-pipe",
       {"Unable to perform backup opration on " + Path("config\\m-pipe"),
        "Error while ProcessDirectory Path ::  " + Path("config"), "Backup Issue"}},
  };
  for (const auto& c : cases) {
    // agentcore comes after the failing location, so its file shows whether the backup carried on.
    Configure({c.location, "agentcore"});
    Status done = Backup();
    ASSERT_FALSE(done.has_value()) << c.location;
    EXPECT_EQ(done.error().Message(), "Internal | Operational | ErrBackupError: Unable to perform backup opration on " +
                                          Path(c.object) + " : Error : ");
    EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError, ElementsAreArray(c.errors)) << c.location;
    // The failure ends the backup: later entries are not saved.
    EXPECT_FALSE(fs::exists(NativePath(SavedPath("agentcore\\x.exe")))) << c.location;
  }
  // Files before the object in name order were saved, the ones after were not.
  EXPECT_TRUE(fs::exists(NativePath(SavedPath("config\\a.json"))));
  EXPECT_FALSE(fs::exists(NativePath(SavedPath("config\\z.json"))));
}

// ---- the backup-based restore

TEST_F(BackupTest, RestoreRecreatesAComponentsNestedFolders) {
  struct Case {
    const char* component;
    std::vector<std::string> files;  // relative to the Korvalis directory, in restore order
  };
  // The files stand in the order the restore visits them, by name at each level with a sub-folder
  // finished before the next name: bin\x\deep.dll, then bin\y.dll, then z.log. The z.log entry
  // also shows that the ".log" rule of the backup does not apply when restoring.
  const Case cases[] = {
      {"agentcore", {"agentcore\\a.exe", "agentcore\\bin\\x\\deep.dll", "agentcore\\bin\\y.dll", "agentcore\\z.log"}},
      {"plugin\\asset", {"plugin\\asset\\icons\\big\\i.png", "plugin\\asset\\theme.css"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected;
    for (const auto& f : c.files) {
      // The saved copies are put straight into the backup folder, because a backup takes one level
      // of a folder and would not produce these nested ones.
      Put(std::string(kBackup) + f, "saved " + f);
      expected.push_back(Restored(f));
    }
    // One file exists already with longer content; it is overwritten.
    Put(c.files.front(), "a much longer local content that must disappear entirely " + c.files.front());

    Status done = Restore(c.component);
    ASSERT_TRUE(done.has_value()) << c.component << ": " << done.error().Message();
    for (const auto& f : c.files) EXPECT_EQ(Read(f), "saved " + f) << f;
    EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus, ElementsAreArray(expected)) << c.component;
    EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError, IsEmpty()) << c.component;
    // This line goes out without the id, so kTid is deliberately missing from the items.
    EXPECT_THAT(platform_.console.out,
                HasSubstr(Line({"Performing backup-based restore for component: ", c.component})));
    EXPECT_THAT(platform_.console.out,
                HasSubstr(BareLine({kTid, "BackupPath :: ", Path(std::string(kBackup) + c.component)})));
  }
}

TEST_F(BackupTest, WhatTheBackupSavedTheRestoreBringsBack) {
  const std::vector<std::string> files = {"agentcore\\tarvex-agent-core.exe", "agentcore\\z.dll"};
  for (const auto& f : files) Put(f, "agent file " + f);
  Configure({"agentcore"});
  ASSERT_TRUE(Backup().has_value());
  // The whole component is removed, folder included, so the restore has to recreate the folder as
  // well as the files.
  fs::remove_all(Native("agentcore"));

  ASSERT_TRUE(Restore("agentcore").has_value());
  for (const auto& f : files) EXPECT_EQ(Read(f), "agent file " + f);
}

TEST_F(BackupTest, RestoreOfAComponentWithoutABackupFolderFailsAtTheTypeCheck) {
  const std::string path = Path(std::string(kBackup) + "agentmanager");
  Status done = Restore("agentmanager");
  ASSERT_FALSE(done.has_value());
  const std::string prefix =
      "FileSystem | FileNotFound | ErrBackupFileTypeError: Provided " + path + " is not file or directory : Error : ";
  EXPECT_THAT(done.error().Message(), StartsWith(prefix + "ErrCheckFileTypeError : "));
  // The size is asserted before the entries are indexed; going on with fewer than two would read
  // past the end of the list.
  ASSERT_EQ(ctx_->SelfhealStatus.LastActionStatusError.size(), 2u);
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError[0],
              StartsWith("Provided " + path + ": is not file or directory : Error : ErrCheckFileTypeError : "));
  // In the status list the error text follows "Restoration Issue" without a space, whereas the
  // console line has them as separate items with blanks between. Both forms are pinned.
  EXPECT_EQ(ctx_->SelfhealStatus.LastActionStatusError[1], "Restoration Issue" + done.error().Message());
  EXPECT_THAT(platform_.console.out, HasSubstr(BareLine({kTid, "Restoration Issue ", done.error().Message()})));
  EXPECT_FALSE(fs::exists(Native("agentmanager")));
}

TEST_F(BackupTest, RestoreMeetingASpecialObjectFailsWithTheOtherTypeText) {
  Put(std::string(kBackup) + "config\\a.json", "a");
  Put(std::string(kBackup) + "config\\z.json", "z");
  if (!MakeNamedPipe(Native(std::string(kBackup) + "config\\m-pipe"))) GTEST_SKIP() << kNoSpecialObject;

  Status done = Restore("config");
  ASSERT_FALSE(done.has_value());
  const std::string pipe = SavedPath("config\\m-pipe");
  EXPECT_EQ(done.error().Message(),
            "Internal | Operational | ErrBackupError: Unable to perform backup opration on " + pipe + " : Error : ");
  // The errors run from the inside out: the object, the folder that held it, then the restore as a
  // whole, the last two carrying the returned message. The first text has no space after "on",
  // unlike the returned error, and is matched as it is.
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError,
              ElementsAreArray({"Unable to perform backup opration on" + pipe + ": Error : ",
                                ", failed to read directory " + SavedPath("config") + ": error : " + done.error().Message(),
                                "Restoration Issue" + done.error().Message()}));
  // Nothing of the component goes in when one of its saved entries cannot be restored.
  EXPECT_FALSE(Has("config\\a.json"));
  EXPECT_FALSE(Has("config\\z.json"));
}

// ---- path texts

TEST(BackupPathTexts, CleanJoinBaseAndDirFollowWindowsRules) {
  struct Case {
    const char* fn;
    std::string in;
    std::string out;
  };
  // A few results traced: in a\..\..\b the first ".." cancels a and the second has nothing left to
  // cancel, so it stays and gives ..\b. In \..\a the path is rooted, so the ".." is dropped. For a
  // share, host and share count as the root and survive cleaning.
  const Case cases[] = {
      {"clean", "C:\\a\\\\b\\.\\c\\..\\d\\", "C:\\a\\b\\d"},
      {"clean", "C:/a/b", "C:\\a\\b"},
      {"clean", "\\\\host\\share\\x\\..\\y", "\\\\host\\share\\y"},
      {"clean", "\\\\host\\share", "\\\\host\\share"},
      {"clean", "a\\..\\..\\b", "..\\b"},
      {"clean", "\\..\\a", "\\a"},
      {"clean", "", "."},
      {"clean", "C:", "C:."},
      {"clean", "\\", "\\"},
      {"base", "C:\\a\\b.txt", "b.txt"},
      {"base", "C:\\a\\dir\\\\", "dir"},
      {"base", "\\\\", "\\"},
      {"base", "", "."},
      {"base", "C:", "\\"},
      {"dir", "C:\\a\\b\\c.txt", "C:\\a\\b"},
      {"dir", "C:\\a.txt", "C:\\"},
      {"dir", "a.txt", "."},
      {"dir", "\\\\host\\share\\f", "\\\\host\\share\\"},
      {"dir", "C:\\x\\\\\\y\\\\z", "C:\\x\\y"},
  };
  for (const auto& c : cases) {
    const std::string fn = c.fn;
    // Any name other than "clean" and "base" is taken as "dir", so a misspelled entry in the table
    // would silently test DirName.
    const std::string got = fn == "clean" ? services::backup::CleanPath(c.in)
                            : fn == "base" ? services::backup::BaseName(c.in)
                                           : services::backup::DirName(c.in);
    EXPECT_EQ(got, c.out) << fn << "(" << c.in << ")";
  }
  // Separators at the seams are merged and a part made only of a separator adds nothing, so the
  // result has single backslashes throughout.
  EXPECT_EQ(services::backup::JoinPath({"C:\\K", "\\plugin\\watchdog\\backup\\", "", "\\", "f.txt"}),
            "C:\\K\\plugin\\watchdog\\backup\\f.txt");
  EXPECT_EQ(services::backup::JoinPath({"", ""}), "");
}

TEST_F(BackupTest, DetailsOfAFullPathAreItsNameAndItsFolderBelowTheKorvalisDirectory) {
  struct Case {
    std::string fullPath;
    std::string fileName;
    std::string fileLoc;
  };
  std::string upper = dir_;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes in a folder name.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The installation prefix is cut off and what remains is not tidied, so a doubled separator
  // after the prefix is still there in the folder part. A path that does not start with the prefix
  // keeps its full folder, as the one on drive D: does.
  const Case cases[] = {
      {dir_ + "\\agentcore\\a.exe", "a.exe", "\\agentcore"},
      {dir_ + "\\\\config\\x.json", "x.json", "\\\\config"},
      {dir_ + "\\plugin\\asset\\i.png", "i.png", "\\plugin\\asset"},
      {dir_ + "\\top.json", "top.json", ""},
      {"D:\\elsewhere\\f.txt", "f.txt", "D:\\elsewhere"},
      {upper + "\\agentcore\\a.exe", "a.exe", upper + "\\agentcore"},  // the prefix test is case-sensitive
  };
  services::backup::BackupImpl backup(factory_);
  for (const auto& c : cases) {
    const auto details = backup.getDetailsFromFullPath(kTid, c.fullPath);
    EXPECT_EQ(details.fileName, c.fileName) << c.fullPath;
    EXPECT_EQ(details.fileLoc, c.fileLoc) << c.fullPath;
  }
  // The restore's version also removes the backup folder, so a saved copy yields the place it
  // belongs to in the installation, ready to be joined to the root.
  const auto saved = services::restore::getDetailsFromFullPathToRestore(kTid, SavedPath("plugin\\asset\\i.png"), *ctx_);
  EXPECT_EQ(saved.fileName, "i.png");
  EXPECT_EQ(saved.fileLoc, "\\plugin\\asset");
  EXPECT_THAT(platform_.console.out,
              HasSubstr(Line({kTid, "getDetailsFromFullPath() path :: ", dir_ + "\\agentcore\\a.exe",
                              ", strWithoutFileName :: ", "\\agentcore\\a.exe", ", fileName :: ", "a.exe",
                              ", fileLoc :: ", "\\agentcore"})));
}

TEST_F(BackupTest, ASavedCopyOfAnotherSizeIsChangedAndSaysSoAsAMismatchDoes) {
  Put("agentcore\\same-size.exe", "version one");
  Put("agentcore\\other-size.exe", "version one");
  Configure({"agentcore"});
  ASSERT_TRUE(Backup().has_value());
  // "VERSION TWO" has 11 characters just like "version one", so only its bytes differ; the other
  // file goes from 11 to 19 and differs in size already. Both must be reported with the same
  // words.
  Put("agentcore\\same-size.exe", "VERSION TWO");
  Put("agentcore\\other-size.exe", "version two, longer");

  // With the digests working, both are copied again with the same lines: the mismatch's.
  ASSERT_TRUE(Backup().has_value());
  const std::string mismatch =
      "Download | ChecksumValidationFailed | ErrChecksumValidationError : Checksum cannot be verified or Failed to "
      "download the checksum with Error : Checksum validation failed";
  // other-size sorts before same-size, and the status lists below depend on that order.
  for (const char* f : {"agentcore\\other-size.exe", "agentcore\\same-size.exe"}) {
    EXPECT_THAT(platform_.console.out,
                HasSubstr(Line({kTid, "Issue observed while calculating checksum for ", Path(f), ":: due to ", mismatch})))
        << f;
  }
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError,
              ElementsAreArray({"Issue observed while calculating checksum for " + Path("agentcore\\other-size.exe"),
                                "Issue observed while calculating checksum for " + Path("agentcore\\same-size.exe")}));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus,
              ElementsAreArray({std::string("Configuration Read Successfully"), Completed("agentcore\\other-size.exe"),
                                Completed("agentcore\\same-size.exe")}));

  // Without any digest to be had, the same: no digest is taken.
  Put("agentcore\\other-size.exe", "version three, longer still");
  // In this third run one file has a new size and the other is unchanged, so the copy and the skip
  // are both decided while no digest can be computed.
  UnavailableDigest broken;
  fakes::ScopedDigest scope(broken);
  ASSERT_TRUE(Backup().has_value());
  EXPECT_EQ(Read(std::string(kBackup) + "agentcore\\other-size.exe"), "version three, longer still");
  EXPECT_THAT(platform_.console.out,
              HasSubstr(Line({kTid, "Issue observed while calculating checksum for ", Path("agentcore\\other-size.exe"),
                              ":: due to ", mismatch})));
  EXPECT_THAT(platform_.console.out,
              HasSubstr(Line({kTid, "Skipping file as checksum matches ", Path("agentcore\\same-size.exe")})));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError,
              ElementsAreArray({"Issue observed while calculating checksum for " + Path("agentcore\\other-size.exe")}));
}

TEST_F(BackupTest, AFoldersFilesComparedOnTwoThreadsAreLoggedAndCopiedInTheFoldersOrder) {
  // Enough files that the two threads' comparisons overlap; names in byte order.
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back("agentcore\\f" + std::to_string(100 + i) + ".dll");
    // Sizes grow by 97 bytes per file and the letter changes too, so no two files have the same
    // content: file 0 is 1000 times 'a', file 39 is 4783 times 'n'. The numbers 100 to 139 all
    // have three digits, which makes byte order equal to numeric order.
    Put(files.back(), std::string(1000 + 97 * i, static_cast<char>('a' + i % 26)));
  }
  Put("agentcore\\run.log", "skipped");
  Put("agentcore\\sub\\deeper.dll", "one level only");
  Configure({"agentcore"});
  ASSERT_TRUE(Backup().has_value());
  const std::string sameSize = files[7];
  const std::string otherSize = files[31];
  // File 7 keeps its length of 1679 bytes and changes only in content; file 31 shrinks from 4007
  // bytes to 11. Together they cover a difference found by reading and one visible from the size.
  Put(sameSize, std::string(1000 + 97 * 7, '#'));
  Put(otherSize, "shorter now");
  Put("agentcore\\f999-new.dll", "new");

  fakes::RecordingDigest recording;
  fakes::ScopedDigest scope(recording);
  ASSERT_TRUE(Backup().has_value());
  // The recording digest notes the threads that use it, so an empty record means that neither the
  // main thread nor the helper took one.
  EXPECT_TRUE(recording.Threads().empty()) << "no digest is taken";

  // The lines come in the folder's order, as when one file was done after the other.
  std::size_t at = 0;
  for (const auto& f : files) {
    const bool changed = f == sameSize || f == otherSize;
    const std::string expected = changed ? Line({kTid, "File backup from ", Path(f), " to ", SavedPath(f), " is completed."})
                                         : Line({kTid, "Skipping file as checksum matches ", Path(f)});
    // Searching from the end of the previous match is what checks the order: a line written too
    // early lies before the starting point and is not found.
    const std::size_t found = platform_.console.out.find(expected, at);
    ASSERT_NE(found, std::string::npos) << f;
    at = found + expected.size();
  }
  const std::string added = "agentcore\\f999-new.dll";
  EXPECT_THAT(platform_.console.out.substr(at),
              HasSubstr(Line({kTid, "File backup from ", Path(added), " to ", SavedPath(added), " is completed."})));
  EXPECT_EQ(Read(std::string(kBackup) + sameSize), std::string(1000 + 97 * 7, '#'));
  EXPECT_EQ(Read(std::string(kBackup) + otherSize), "shorter now");
  EXPECT_FALSE(fs::exists(Native(std::string(kBackup) + "agentcore\\run.log")));
  EXPECT_FALSE(fs::exists(Native(std::string(kBackup) + "agentcore\\sub")));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus,
              ElementsAreArray({std::string("Configuration Read Successfully"), Completed(sameSize), Completed(otherSize),
                                Completed("agentcore\\f999-new.dll")}));
}

/// The other files of a folder: a failed copy leaves no temporary file behind.
std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(PathText(e.path().filename()));
  // directory_iterator gives entries in no defined order, so they are sorted to be comparable with
  // a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(BackupTest, AFirstBackupCopiedOnTwoThreadsSaysAndLeavesWhatOneFileAfterTheOtherDoes) {
  // Enough files that the other thread copies from the folder's end while this one goes in order;
  // names in byte order. Where a file fails, the copies already made of later files are taken back.
  struct Case {
    // One row for each way the folder can go; the checks after the backup are shared and depend on
    // stop and failing, which each row sets below.
    const char* name;
    std::vector<std::string> ownNames;  // put among the files, skipped
    std::string failing;                // what fails, if anything: "pipe", "full disk" or "state"
  };
  const Case cases[] = {
      {"every file saved", {}, ""},
      {"the program's own names skipped", {"f110.dll.copy.tmp", "~f111.dll.0123456789abcdef.old"}, ""},
      {"a special object stops the folder where it lies", {}, "pipe"},
      {"a copy failing as on a full disk stops the folder there", {}, "full disk"},
      // The mark is not written at the start: the folder goes on one thread, and stops at its first file.
      {"a backup state that cannot be written stops the folder before anything is saved", {}, "state"},
  };
  for (const auto& c : cases) {
    // The cases share one installation, so the installed files, the saved copies and the state
    // file of the previous case are removed first. A saved copy left behind would turn a first
    // backup into a repeated one, with skips instead of copies.
    fs::remove_all(Native("agentcore"));
    fs::remove_all(Native("plugin\\watchdog\\backup"));
    fs::remove(Native("plugin\\watchdog\\watchdog_agent_backup_state.json"));
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) {
      files.push_back("agentcore\\f" + std::to_string(100 + i) + ".dll");
      Put(files.back(), std::string(1000 + 97 * i, static_cast<char>('a' + i % 26)));
    }
    for (const auto& own : c.ownNames) Put("agentcore\\" + own, "the program's own");
    Put("agentcore\\f105.log", "skipped");
    // Index of the first file that must not be saved. It starts at 40, meaning all of them, and a
    // failing case lowers it.
    std::size_t stop = files.size();  // the files from here on are not saved
    std::optional<std::string> failing;
    if (c.failing == "pipe") {
      // '-' sorts before '.', so the pipe has its turn after f118.dll, which is files[18]; 19
      // files are saved and f119.dll is the first that is not.
      stop = 19;  // "f119-pipe" comes before "f119.dll"
      failing = "agentcore\\f119-pipe";
      if (!MakeNamedPipe(Native(*failing))) continue;  // no special object here (see kNoSpecialObject)
    } else if (c.failing == "full disk") {
      stop = 25;
      failing = files[stop];
      // Each write of its copy fails, whichever thread makes it and however often.
      platform::SetFaultPlanForTesting(platform::FaultPlan{
          platform::FaultMode::kFail, 0, "write " + PathText(NativePath(SavedPath(*failing) + ".copy.tmp"))});
    } else if (c.failing == "state") {
      stop = 0;
      failing = files[stop];
      // The mark's rename into place (its temporary file's name is drawn at random).
      platform::SetFaultPlanForTesting(platform::FaultPlan{
          platform::FaultMode::kFail, 0,
          "rename " + PathText(Native("plugin\\watchdog\\.watchdog_agent_backup_state.json.")) + "*"});
    } else {
      // Nothing is made to fail here, but the file operations are still logged, and the order of
      // renames is read from that log below.
      platform::SetFaultPlanForTesting(platform::FaultPlan{platform::FaultMode::kCount, 0, {}});
    }
    Configure({"agentcore"});
    const Status done = Backup();
    // Whichever thread copies, no saved file takes its place before the location is marked.
    const std::vector<std::string> calls = platform::FaultPointLog();
    // The log is fetched before the plan is taken away, and the plan goes before the checks, so no
    // later file operation of this test or the next case can run into the fault.
    platform::SetFaultPlanForTesting(std::nullopt);
    if (!failing) {
      const auto named = [&](std::string_view what) {
        return std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
          return call.starts_with("rename ") && call.find(what) != std::string::npos;
        });
      };
      const auto marked = named(".watchdog_agent_backup_state.json.");
      ASSERT_NE(marked, calls.end()) << c.name;
      // Compares positions in the log: the first rename of the state file has to come before the
      // first rename of a finished copy. If a backup were cut off between the two the other way
      // round, a partly saved folder would carry no mark.
      EXPECT_LT(marked - calls.begin(), named(".copy.tmp") - calls.begin()) << c.name;
      // One rename per file, 40 in all, shows that no file is copied twice, even where the two
      // threads meet in the middle.
      EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                              [](const std::string& call) { return call.starts_with("rename ") && call.find(".copy.tmp") != std::string::npos; }),
                static_cast<std::ptrdiff_t>(files.size()))
          << c.name;
    } else if (c.failing == "state") {
      // Without the mark no copy takes its place, not even for a while.
      EXPECT_THAT(calls, Not(Contains(AllOf(StartsWith("rename "), HasSubstr(".copy.tmp"))))) << c.name;
    }

    EXPECT_EQ(done.has_value(), !failing) << c.name;
    std::vector<std::string> completed = {"Configuration Read Successfully"};
    std::size_t at = 0;
    // Walks the saved files in order, advancing through the output as it goes, so lines must come
    // in folder order whichever thread made the copy. At the end, at points behind the last
    // completed file, and the failure line is searched from there.
    for (std::size_t i = 0; i < stop; ++i) {
      const std::string expected =
          Line({kTid, "File backup from ", Path(files[i]), " to ", SavedPath(files[i]), " is completed."});
      const std::size_t found = platform_.console.out.find(expected, at);
      ASSERT_NE(found, std::string::npos) << c.name << ": " << files[i] << " in its turn";
      at = found + expected.size();
      completed.push_back(Completed(files[i]));
      EXPECT_EQ(Read(std::string(kBackup) + files[i]), Read(files[i])) << c.name << ": " << files[i];
    }
    for (std::size_t i = stop; i < files.size(); ++i) {
      // The second thread works from the folder's end, so some of these may have been copied
      // before the failure was known. They have to be gone again, and the output must not mention
      // them.
      EXPECT_FALSE(fs::exists(Native(std::string(kBackup) + files[i]))) << c.name << ": " << files[i] << " is saved";
      // The file that fails is named in the lines of its own failure.
      if (!failing || *failing != files[i]) {
        EXPECT_THAT(platform_.console.out, Not(HasSubstr(Path(files[i])))) << c.name << ": " << files[i] << " is named";
      }
    }
    for (const auto& own : c.ownNames) {
      // Names like the program's own working files are skipped even though they lie in a
      // configured folder, and each skip is announced by name.
      EXPECT_THAT(platform_.console.out, HasSubstr(Line({kTid, "Skipping the watchdog's own working file : ", own})))
          << c.name;
      EXPECT_FALSE(fs::exists(Native(std::string(kBackup) + "agentcore\\" + own))) << c.name << ": " << own;
    }
    EXPECT_FALSE(fs::exists(Native(std::string(kBackup) + "agentcore\\f105.log"))) << c.name;
    EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus, ElementsAreArray(completed)) << c.name;
    const fs::path statePath = Native("plugin\\watchdog\\watchdog_agent_backup_state.json");
    if (!failing) {
      EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatusError, IsEmpty()) << c.name;
      // The state file exists while a location is incomplete, so a finished backup must have
      // removed it.
      EXPECT_FALSE(fs::exists(statePath)) << c.name << ": the location is left marked incomplete";
      continue;
    }
    const std::string failed = Path(*failing);
    const std::string first = c.failing == "pipe"    ? "Unable to perform backup opration on " + failed
                              : c.failing == "state" ? "Backup state could not be written: "
                                                     : "Failed File copy from " + failed + " to " + SavedPath(*failing);
    const auto& errors = ctx_->SelfhealStatus.LastActionStatusError;
    // Three errors from the inside out: the cause, the folder, the backup as a whole. The count is
    // asserted first because the entries are indexed below.
    ASSERT_EQ(errors.size(), 3u) << c.name;
    EXPECT_THAT(errors[0], StartsWith(first)) << c.name;
    // For the state case the system's reason follows the fixed text, so only its beginning can be
    // compared; the other two are complete texts.
    if (c.failing != "state") {
      EXPECT_EQ(errors[0], first) << c.name;
    }
    EXPECT_EQ(errors[1], "Error while ProcessDirectory Path ::  " + Path("agentcore")) << c.name;
    EXPECT_EQ(errors[2], "Backup Issue") << c.name;
    EXPECT_THAT(platform_.console.out.substr(at),
                HasSubstr("Error while ProcessDirectory Path ::  " + Path("agentcore") + " ,  Filename ::  " +
                          services::backup::BaseName(*failing) + " , Error :: "))
        << c.name;
    // When the mark's own rename fails there is no state file at all. In the other failures it
    // must remain and name the folder, so that it stays known as incomplete.
    if (c.failing == "state") {
      EXPECT_FALSE(fs::exists(statePath)) << c.name;
    } else {
      ASSERT_TRUE(fs::exists(statePath)) << c.name;
      EXPECT_THAT(Read("plugin\\watchdog\\watchdog_agent_backup_state.json"), HasSubstr("agentcore"))
          << c.name << ": the location is marked incomplete";
    }
    std::vector<std::string> savedNames;
    for (std::size_t i = 0; i < stop; ++i) savedNames.push_back(services::backup::BaseName(files[i]));
    // An exact listing, so temporary files, the log file and taken-back copies would all show up
    // as extra names. The iterator throws on a missing folder, so for the state case, with stop at
    // 0, the saved folder must exist and be empty.
    EXPECT_THAT(FolderNames(Native(std::string(kBackup) + "agentcore")), ElementsAreArray(savedNames))
        << c.name << ": the saved folder holds what one file after the other leaves";
  }
}

TEST_F(BackupTest, TheRunLogHoldsEveryLineOfTheBackupWhenItEnds) {
  for (const char* f : {"agentcore\\a.exe", "agentcore\\b.dll", "config\\c.json"}) Put(f, f);
  Configure({"agentcore", "config"});
  // The log is opened before the backup and stays in the run's shared state, so that lines written
  // during the backup go to the console and to this file.
  utils::Run().runLog = std::move(*model::RunLog::Open(Path("log\\run.log")));
  ASSERT_TRUE(Backup().has_value());
  // The file is read while the log is still held open, so a line kept back in a buffer after the
  // backup returned would be missing here.
  EXPECT_EQ(Read("log\\run.log"), platform_.console.out) << "every line shown reached the run log, in order";
  EXPECT_THAT(Read("log\\run.log"), HasSubstr(Line({kTid, "File backup from ", Path("config\\c.json"), " to ",
                                                     SavedPath("config\\c.json"), " is completed."})));
}

// ---- the file helpers

TEST_F(BackupTest, CopyFileLeavesTheDestinationExactlyTheSource) {
  std::string big(3 * (1 << 20) + 12345, '\0');  // several chunks and a tail
  // Bytes that vary with the position, so a chunk written twice, left out or swapped with another
  // changes the content. The size, 3158073 bytes, is no multiple of a power-of-two chunk, which
  // leaves a tail to copy.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  struct Case {
    const char* name;
    std::string source;
    std::optional<std::string> existing;  // the destination's content before, if any
  };
  // The suffix s keeps the bytes after the embedded zero, which a plain C string would cut off;
  // the carriage return and line feed would reveal a copy made in text mode. The longer old
  // contents show whether the remains of the old file are gone: 5000 bytes before, 5 after.
  const Case cases[] = {
      {"onto a longer file", "short", std::string(5000, 'L')},
      {"onto a shorter file", std::string(3000, 's'), "tiny"},
      {"to a new file", "fresh\r\nbytes\0kept"s, std::nullopt},
      {"an empty file", "", std::string("was not empty")},
      {"a large file", big, std::string(100, 'x')},
  };
  for (const auto& c : cases) {
    const std::string name = c.name;
    Put("src\\" + name, c.source);
    if (c.existing) Put("dst\\" + name, *c.existing);
    Status copied = utils::CopyFile(Path("src\\" + name), Path("dst\\" + name));
    ASSERT_TRUE(copied.has_value()) << name << ": " << copied.error().Message();
    EXPECT_EQ(fs::file_size(Native("dst\\" + name)), c.source.size()) << name;
    // Compared inside EXPECT_TRUE so that a mismatch in the large file does not print megabytes of
    // binary data.
    EXPECT_TRUE(Read("dst\\" + name) == c.source) << name;
  }
}

TEST_F(BackupTest, CopyFileGivesANewFileTheSourcesWriteBit) {
  Put("ro.txt", "r");
  fs::permissions(Native("ro.txt"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ASSERT_TRUE(utils::CopyFile(Path("ro.txt"), Path("copy.txt")).has_value());
  EXPECT_EQ(fs::status(Native("copy.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(Read("copy.txt"), "r");
  // Windows refuses to delete a read-only file, so the write bit is put back to let the temporary
  // folder be cleaned up.
  for (const char* f : {"ro.txt", "copy.txt"}) fs::permissions(Native(f), fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(BackupTest, ACopyThatFailsPartWayLeavesTheOldFileWhole) {
  // Sources that open but fail on reading: a folder (where the system opens one as a file) and
  // the process's own memory file, whose first bytes are never mapped.
  Put("folder-source\\inner.txt", "x");
  struct Case {
    const char* name;
    std::string source;
  };
  std::vector<Case> cases = {{"a folder", Path("folder-source")}};
  // Under Wine the Linux root is reached through drive Z:, so the same memory file has another
  // name there. On Windows itself the path does not exist and the folder case stands alone.
  const std::string mem = fs::path::preferred_separator == '\\' ? "Z:\\proc\\self\\mem" : "/proc/self/mem";
  if (fs::exists(NativePath(mem))) cases.push_back({"an unreadable file", mem});
  for (const auto& c : cases) {
    Put("dst\\agent.exe", "the old program, whole");
    Status copied = utils::CopyFile(c.source, Path("dst\\agent.exe"));
    ASSERT_FALSE(copied.has_value()) << c.name;
    EXPECT_EQ(Read("dst\\agent.exe"), "the old program, whole") << c.name;
    // Nothing but the old file may be left, so the temporary file that the failed copy was written
    // to has been removed.
    EXPECT_THAT(FolderNames(Native("dst")), ElementsAreArray({"agent.exe"})) << c.name;
  }
}

TEST_F(BackupTest, CopyFileReplacesAReadOnlyFileAndLeavesNoTemporaryFile) {
  Put("src.exe", "new program");
  Put("dst\\agent.exe", "old program, longer than the new one");
  fs::permissions(Native("dst\\agent.exe"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  Status copied = utils::CopyFile(Path("src.exe"), Path("dst\\agent.exe"));
  ASSERT_TRUE(copied.has_value()) << copied.error().Message();
  EXPECT_EQ(Read("dst\\agent.exe"), "new program");
  // The replacement takes the permissions of the writable source, not the read-only state of the
  // file it replaced.
  EXPECT_NE(fs::status(Native("dst\\agent.exe")).permissions() & fs::perms::owner_write, fs::perms::none)
      << "the source's bits";
  EXPECT_THAT(FolderNames(Native("dst")), ElementsAreArray({"agent.exe"}));
}

TEST_F(BackupTest, ADestinationInUseIsReplacedOnlyWhereTheSystemAllowsIt) {
  Put("src.exe", "new program");
  Put("dst\\agent.exe", "old program");
  // The lambda limits how long the file is held: the copy runs while holder is open, and the
  // stream closes on return, before the content is read back. The check inside is EXPECT because
  // ASSERT returns without a value and would not compile in a function returning Status.
  Status copied = [&] {
    std::ifstream holder(Native("dst\\agent.exe"), std::ios::binary);  // open, without delete sharing
    EXPECT_TRUE(holder.is_open());
    return utils::CopyFile(Path("src.exe"), Path("dst\\agent.exe"));
  }();
  if (fs::path::preferred_separator == '\\') {
    // Windows refuses to replace a file that is open: reported, the old file whole.
    ASSERT_FALSE(copied.has_value());
    EXPECT_THAT(copied.error().Message(),
                StartsWith("FileSystem | FileReplaceError | ErrFileCopyError : Unable to replace destination file " +
                           Path("dst\\agent.exe") + ", Error : "));
    EXPECT_EQ(Read("dst\\agent.exe"), "old program");
  } else {
    ASSERT_TRUE(copied.has_value()) << copied.error().Message();
    EXPECT_EQ(Read("dst\\agent.exe"), "new program");
  }
  // Holds for both outcomes: whether the replacement succeeded or was refused, no temporary file
  // stays beside the program.
  EXPECT_THAT(FolderNames(Native("dst")), ElementsAreArray({"agent.exe"}));
}

TEST_F(BackupTest, CopyFileFailuresNameWhatFailed) {
  Put("src.txt", "payload");
  // Linux's full device, written in place as devices are. Not under Wine: through drive Z: it
  // looks like a regular file there, which a copy would replace (as root, the device itself).
  const std::string full = fs::path::preferred_separator == '\\' ? "" : "/dev/full";
  struct Case {
    std::string source;
    std::string destination;
    std::string prefix;
  };
  std::vector<Case> cases = {
      {Path("missing.txt"), Path("out.txt"),
       "FileSystem | FileNotFound | ErrFileCopyError : Unable to open source file " + Path("missing.txt") + ", Error : "},
      {Path("src.txt"), Path("no\\such\\folder\\out.txt"),
       "FileSystem | FileNotFound | ErrFileCopyError : Unable to open destination file " +
           Path("no\\such\\folder\\out.txt") + ", Error : "},
  };
  if (!full.empty() && fs::exists(NativePath(full))) {
    cases.push_back({Path("src.txt"), full,
                     "FileSystem | Diskfull | ErrFileCopyError : Unable to copy file. Source : " + Path("src.txt") +
                         "  to Destination : " + full + ", Error : "});
  }
  for (const auto& c : cases) {
    Status copied = utils::CopyFile(c.source, c.destination);
    ASSERT_FALSE(copied.has_value()) << c.destination;
    EXPECT_THAT(copied.error().Message(), StartsWith(c.prefix));
    // The message must be longer than the prefix, so a failure that ends at "Error : " without
    // giving a reason does not pass.
    EXPECT_GT(copied.error().Message().size(), c.prefix.size()) << "the cause is named";
  }
  // The copy with the missing source must not leave its destination behind, not even as an empty
  // file.
  EXPECT_FALSE(Has("out.txt"));
}

TEST_F(BackupTest, PathExistsAndCheckFileType) {
  Put("folder\\file.txt", "x");
  const bool withPipe = MakeNamedPipe(Native("folder\\pipe"));
  struct Case {
    std::string relative;
    bool exists;
    // Whether a value is present says if the check succeeds, and the value itself is the type
    // text. A path that does not exist is a failure of the type check, while PathExists simply
    // answers false.
    std::optional<std::string> type;  // absent: the check fails
  };
  std::vector<Case> cases = {
      {"folder", true, "DIRECTORY"},
      {"folder\\file.txt", true, "REGULAR"},
      {"folder\\\\file.txt", true, "REGULAR"},
      {"folder\\missing.txt", false, std::nullopt},
      {"missing\\deeper\\x", false, std::nullopt},
  };
  if (withPipe) cases.push_back({"folder\\pipe", true, ""});
  for (const auto& c : cases) {
    // Both helpers are asked about the same path, so they cannot disagree on what is there; the
    // doubled separator in one entry must not matter to either of them.
    EXPECT_EQ(utils::PathExists(Path(c.relative)), c.exists) << c.relative;
    auto type = utils::CheckFileType(Path(c.relative));
    if (c.type) {
      ASSERT_TRUE(type.has_value()) << c.relative << ": " << type.error().Message();
      EXPECT_EQ(*type, *c.type) << c.relative;
    } else {
      ASSERT_FALSE(type.has_value()) << c.relative;
      EXPECT_THAT(type.error().Message(), StartsWith("ErrCheckFileTypeError : ")) << c.relative;
      EXPECT_THAT(type.error().Message(), HasSubstr(Path(c.relative))) << c.relative;
    }
  }
}

}  // namespace
}  // namespace wd
