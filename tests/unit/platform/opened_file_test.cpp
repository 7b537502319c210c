// A file held open from its check to its copy, on real temporary files: natively, and in the
// Windows build under Wine, where nobody may write, rename or delete it while it is held.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/paths.h"
#include "platform/file_copy.h"
#include "platform/opened_file.h"

namespace wd::platform {
namespace {

namespace fs = std::filesystem;

// Opens real files through OpenedFile and checks that one handle serves both inspection and
// copying: reads at chosen offsets, then a full copy that does not depend on them. It also checks
// which paths are refused and what others can do to a file while the handle lives. The hold lasts
// as long as the object, so the tests use scopes to end it. Sharing rules differ by system, hence
// this flag.
constexpr bool kWindows = fs::path::preferred_separator == '\\';

class OpenedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder carries the running test's name, so tests of this fixture do not touch each
    // other's files; leftovers of an earlier run are removed first.
    root_ = fs::temp_directory_path() / (std::string("wd-opened-") +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::error_code ec;
    fs::remove_all(root_, ec);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path At(const char* name) const { return root_ / name; }
  static std::string Text(const fs::path& p) { return PathText(p); }
  static void Put(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }
  static std::string Get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
};

TEST_F(OpenedFileTest, ReadsAtAnyOffsetAndCopiesFromTheFirstByteWhateverWasReadBefore) {
  std::string content(200000, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes, so a read or copy displaced
  // by one such block would show up.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  Put(At("a.bin"), content);
  auto file = OpenedFile::Open(Text(At("a.bin")));
  ASSERT_TRUE(file) << file.error().Message();
  EXPECT_EQ(file->Path(), Text(At("a.bin")));

  struct Read {
    std::uint64_t offset;
    std::size_t count;
    std::string expected;
  };
  // Reading beyond the data is no error: 10 bytes asked at 199997 of 200000 give 3, and an offset
  // of 200010 gives an empty string. Callers must check the length they got.
  const Read reads[] = {
      {0, 2, content.substr(0, 2)},
      {0x3C, 4, content.substr(0x3C, 4)},
      {150000, 100, content.substr(150000, 100)},
      {content.size() - 3, 10, content.substr(content.size() - 3)},  // short at the end
      {content.size() + 10, 4, ""},                                   // past the end
  };
  for (const Read& r : reads) {
    auto got = file->ReadAt(r.offset, r.count);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, r.expected) << r.offset;
  }
  // The last read left the position near the end; the copy still starts at the first byte.
  const FileCopyOutcome copy = CopyOpenedFileContents(*file, At("copy.bin"), CopyDestination::kNew);
  EXPECT_EQ(copy.step, FileCopyOutcome::Step::kDone) << copy.reason.message();
  EXPECT_EQ(Get(At("copy.bin")), content);
  // And the file stays open for more.
  EXPECT_EQ(file->ReadAt(0, 2).value_or(""), content.substr(0, 2));
}

TEST_F(OpenedFileTest, WhileHeldOnWindowsNobodyWritesRenamesOrDeletesIt) {
  Put(At("held.exe"), "checked bytes");
  {
    auto file = OpenedFile::Open(Text(At("held.exe")));
    ASSERT_TRUE(file) << file.error().Message();
    // "r+b" asks for write access without truncating or creating, so the attempt itself leaves the
    // content alone.
    std::FILE* writer = std::fopen(Text(At("held.exe")).c_str(), "r+b");
    std::error_code renamed;
    fs::rename(At("held.exe"), At("moved.exe"), renamed);
    std::error_code removed;
    fs::remove(At("held.exe"), removed);
    // All three attempts run everywhere, but only Windows enforces the hold; elsewhere they may
    // succeed, so their results are not checked there.
    if (kWindows) {
      EXPECT_EQ(writer, nullptr);
      EXPECT_TRUE(renamed);
      EXPECT_TRUE(removed);
      // Reading alongside is allowed.
      EXPECT_EQ(Get(At("held.exe")), "checked bytes");
    }
    // Where the open was allowed, the stream still has to be closed.
    if (writer != nullptr) std::fclose(writer);
  }
  if (kWindows) {
    // Closed: the file is anyone's again.
    std::error_code removed;
    // The inner scope has destroyed the OpenedFile, and with it the hold that made the same
    // removal fail above.
    EXPECT_TRUE(fs::remove(At("held.exe"), removed)) << removed.message();
  }
}

TEST_F(OpenedFileTest, AFolderAMissingFileAndALinkAreRefused) {
  fs::create_directories(At("folder"));
  auto folder = OpenedFile::Open(Text(At("folder")));
  EXPECT_FALSE(folder);
  auto missing = OpenedFile::Open(Text(At("missing.exe")));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("open " + Text(At("missing.exe"))), std::string::npos);

  Put(At("target.exe"), "target");
  std::error_code linked;
  fs::create_symlink(At("target.exe"), At("link.exe"), linked);
  // Making a link can need rights the user lacks. Skipping only here keeps the folder and
  // missing-file checks in force on such systems.
  if (linked) GTEST_SKIP() << "no symbolic links here: " << linked.message();
  auto link = OpenedFile::Open(Text(At("link.exe")));
  ASSERT_FALSE(link);
  // The link's target is an ordinary readable file, so the refusal is due to the link itself.
  EXPECT_NE(link.error().Message().find("is a link"), std::string::npos) << link.error().Message();
}

}  // namespace
}  // namespace wd::platform
