// The platform's file copy on real temporary files: natively (the kernel's copy where it takes
// it), and in the Windows build under Wine (ReadFile and WriteFile on handles).
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/file_copy.h"

namespace wd::platform {
namespace {

namespace fs = std::filesystem;
using Step = FileCopyOutcome::Step;

constexpr bool kWindows = fs::path::preferred_separator == '\\';

class FileCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / (std::string("wd-copy-") +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Clean();
    fs::create_directories(root_);
  }
  void TearDown() override { Clean(); }
  void Clean() {
    std::error_code ec;
    if (fs::exists(root_, ec)) {
      for (const auto& e : fs::recursive_directory_iterator(root_, ec)) {
        fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(root_, ec);
  }
  fs::path At(const char* name) const { return root_ / name; }
  static void Put(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }
  static std::string Get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool Writable(const fs::path& p) {
    return (fs::status(p).permissions() & fs::perms::owner_write) != fs::perms::none;
  }

  fs::path root_;
};

TEST_F(FileCopyTest, TheDestinationEndsUpExactlyTheSource) {
  std::string large(3 * (1 << 20) + 4321, '\0');  // more than any buffer of the copy, and a tail
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  struct Case {
    const char* name;
    std::string source;
    std::optional<std::string> existing;  // the destination before, if any
  };
  const Case cases[] = {
      {"new-small", "fresh\r\nbytes\0kept", std::nullopt},
      {"new-empty", "", std::nullopt},
      {"new-large", large, std::nullopt},
      {"over-longer", "short", std::string(5000, 'L')},
      {"over-shorter", std::string(3000, 's'), "tiny"},
      {"over-large", "small now", large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path from = At("source.bin");
    const fs::path to = root_ / (std::string(c.name) + ".bin");
    Put(from, c.source);
    if (c.existing) Put(to, *c.existing);
    const FileCopyOutcome copied = CopyFileContents(from, to, CopyDestination::kNew);
    EXPECT_EQ(copied.step, Step::kDone) << copied.reason.message();
    EXPECT_FALSE(copied.sourceCloseReason);
    EXPECT_EQ(fs::file_size(to), c.source.size());
    EXPECT_TRUE(Get(to) == c.source);
  }
}

TEST_F(FileCopyTest, TheDestinationTakesTheSourcesWriteBitOnlyWhenAsked) {
  Put(At("ro.bin"), "read only");
  fs::permissions(At("ro.bin"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  Put(At("rw.bin"), "writable");

  ASSERT_EQ(CopyFileContents(At("ro.bin"), At("copy-of-ro.bin"), CopyDestination::kNew).step, Step::kDone);
  EXPECT_FALSE(Writable(At("copy-of-ro.bin")));
  EXPECT_EQ(Get(At("copy-of-ro.bin")), "read only");

  ASSERT_EQ(CopyFileContents(At("rw.bin"), At("copy-of-rw.bin"), CopyDestination::kNew).step, Step::kDone);
  EXPECT_TRUE(Writable(At("copy-of-rw.bin")));

  // Without: an existing destination keeps its own bits (as a device written in place must).
  Put(At("kept.bin"), "old");
  ASSERT_EQ(CopyFileContents(At("ro.bin"), At("kept.bin"), CopyDestination::kInPlace).step, Step::kDone);
  EXPECT_TRUE(Writable(At("kept.bin")));
  EXPECT_EQ(Get(At("kept.bin")), "read only");
}

// The bits are given at creation where the creation mask leaves them whole; the others (those the
// mask takes away, the set-id and sticky bits) still come out exactly as the source's.
TEST_F(FileCopyTest, ANewFileHasExactlyTheSourcesPermissionBits) {
  if (kWindows) GTEST_SKIP() << "Windows files have only the read-only attribute";
  const fs::perms modes[] = {fs::perms(0644), fs::perms(0640), fs::perms(0755), fs::perms(0600), fs::perms(0444),
                             fs::perms(0666), fs::perms(0777), fs::perms(0400), fs::perms(04755), fs::perms(01700)};
  for (const fs::perms mode : modes) {
    SCOPED_TRACE(static_cast<unsigned>(mode));
    const fs::path from = At("source.bin");
    const fs::path to = At("copy.bin");
    std::error_code ec;
    fs::remove(to, ec);
    Put(from, "bits");
    fs::permissions(from, mode, fs::perm_options::replace);
    ASSERT_EQ(CopyFileContents(from, to, CopyDestination::kNew).step, Step::kDone);
    EXPECT_EQ(fs::status(to).permissions(), mode);
    EXPECT_EQ(Get(to), "bits");
    fs::permissions(from, fs::perms(0600), fs::perm_options::replace);
  }
}

TEST_F(FileCopyTest, AFailureNamesItsStepAndTheSystemsReason) {
  Put(At("source.bin"), "payload");
  fs::create_directories(At("folder"));
  struct Case {
    const char* name;
    fs::path from;
    fs::path to;
    Step step;
    std::optional<std::errc> reason;  // absent: whatever the system says
    CopyDestination mode = CopyDestination::kNew;
  };
  std::vector<Case> cases = {
      {"missing source", At("missing.bin"), At("out1.bin"), Step::kOpenSource, std::errc::no_such_file_or_directory},
      {"destination in a missing folder", At("source.bin"), At("no") / "such" / "out2.bin", Step::kOpenDestination,
       std::errc::no_such_file_or_directory},
      {"destination a folder, written in place", At("source.bin"), At("folder"), Step::kOpenDestination, std::nullopt,
       CopyDestination::kInPlace},
      // Linux opens a folder and fails on reading it; Windows does not open it for reading at all.
      {"source a folder", At("folder"), At("out3.bin"), kWindows ? Step::kOpenSource : Step::kRead,
       kWindows ? std::errc::permission_denied : std::errc::is_a_directory},
  };
  if (!kWindows && fs::exists("/dev/full")) {
    // A full disk: the device is written in place, its own bits left alone.
    cases.push_back({"full device", At("source.bin"), "/dev/full", Step::kWrite, std::errc::no_space_on_device,
                     CopyDestination::kInPlace});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileCopyOutcome copied = CopyFileContents(c.from, c.to, c.mode);
    EXPECT_EQ(copied.step, c.step);
    EXPECT_TRUE(copied.reason) << "the cause is given";
    if (c.reason) {
      EXPECT_EQ(copied.reason, std::make_error_code(*c.reason)) << copied.reason.message();
    }
  }
  EXPECT_FALSE(fs::exists(At("out1.bin")));
}

TEST_F(FileCopyTest, ANewFileTakesThePlaceOfWhateverHadItsNameWithoutFollowingIt) {
  Put(At("source.bin"), "payload");
  Put(At("left.tmp"), "a longer copy left by a killed run");
  fs::permissions(At("left.tmp"), fs::perms::owner_read, fs::perm_options::replace);
  fs::create_directories(At("folder.tmp"));
  // A folder that holds something is never removed for a new file.
  fs::create_directories(At("full.tmp"));
  Put(At("full.tmp") / "x", "x");
  EXPECT_EQ(CopyFileContents(At("source.bin"), At("full.tmp"), CopyDestination::kNew).step, Step::kOpenDestination);
  EXPECT_EQ(Get(At("full.tmp") / "x"), "x");
  std::vector<fs::path> targets = {At("left.tmp"), At("folder.tmp")};
  if (!kWindows) {
    // Links can be made on the host only (Wine makes none); what they point to stays as it was.
    Put(At("victim.bin"), "victim");
    fs::create_symlink(At("victim.bin"), At("file-link.tmp"));
    fs::create_directories(At("victim-folder"));
    fs::create_directory_symlink(At("victim-folder"), At("folder-link.tmp"));
    fs::create_symlink(At("nowhere"), At("dangling.tmp"));
    targets.insert(targets.end(), {At("file-link.tmp"), At("folder-link.tmp"), At("dangling.tmp")});
  }
  for (const auto& target : targets) {
    SCOPED_TRACE(target.string());
    ASSERT_EQ(CopyFileContents(At("source.bin"), target, CopyDestination::kNew).step, Step::kDone);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
    EXPECT_EQ(Get(target), "payload");
  }
  if (!kWindows) {
    EXPECT_EQ(Get(At("victim.bin")), "victim");
    EXPECT_TRUE(fs::is_empty(At("victim-folder")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(At("nowhere"))));
  }
}

TEST_F(FileCopyTest, AFileThatReportsNoSizeIsStillCopiedWhole) {
  // Files of /proc report a size of 0 and have their bytes only for reading: the kernel's own copy
  // goes by the size and would copy nothing.
  if (kWindows || !fs::exists("/proc/self/cmdline")) GTEST_SKIP() << "no such file on this platform";
  const std::string expected = Get("/proc/self/cmdline");
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(CopyFileContents("/proc/self/cmdline", At("cmdline.bin"), CopyDestination::kNew).step, Step::kDone);
  EXPECT_EQ(Get(At("cmdline.bin")), expected);
}

}  // namespace
}  // namespace wd::platform
