// File helpers against real temporary folders (on Windows under Wine as well).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "base/paths.h"

namespace wd::files {
namespace {

namespace fs = std::filesystem;

// Runs the file helpers on a real folder that is created afresh for each test and removed
// afterwards. Tests set up and inspect the disk through std::filesystem and Write, then call the
// helpers with backslash texts from Text, so path conversion is exercised along with the helper.
// Failures are expected as results without a value, not as exceptions.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("wd-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers of an earlier run that used the same seed and test name; stale files would
    // upset the listing counts.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // With an error_code these calls do not throw on file system errors, so a missing ro.txt does
    // not fail the teardown.
    std::error_code ec;
    fs::permissions(root_ / "ro.txt", fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  // The program's own path texts use backslashes, often doubled.
  std::string Text(std::string_view rel) const { return PathText(root_) + "\\\\" + std::string(rel); }
  // The temporary stream closes at the end of the statement, so the content is on file before the
  // next line reads it. Binary mode keeps line ends untranslated.
  static void Write(const fs::path& p, std::string_view s) { std::ofstream(p, std::ios::binary) << s; }

  fs::path root_;
};

TEST_F(FilesTest, ExistsIsFalseOnlyForMissingPaths) {
  Write(root_ / "a.txt", "x");
  EXPECT_TRUE(Exists(Text("a.txt")));
  EXPECT_TRUE(Exists(PathText(root_)));
  EXPECT_FALSE(Exists(Text("missing.txt")));
  // Here the parent is missing too, which Windows reports with a different error code than a
  // missing file.
  EXPECT_FALSE(Exists(Text("missing\\deeper\\b.txt")));
}

TEST_F(FilesTest, TypeOfAndSortedListing) {
  fs::create_directories(root_ / "dir");
  Write(root_ / "b.txt", "b");
  Write(root_ / "a.txt", "a");
  EXPECT_EQ(TypeOf(Text("dir")).value(), FileType::kDirectory);
  EXPECT_EQ(TypeOf(Text("a.txt")).value(), FileType::kRegular);
  EXPECT_FALSE(TypeOf(Text("none")).has_value());

  auto list = ListDirectory(PathText(root_));
  ASSERT_TRUE(list.has_value());
  // Must hold before the indexing below. The entries were made as dir, b.txt, a.txt, so creation
  // order would not pass.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].name, "a.txt");
  EXPECT_EQ((*list)[1].name, "b.txt");
  EXPECT_EQ((*list)[2].name, "dir");
  EXPECT_TRUE((*list)[2].isDirectory);
  EXPECT_FALSE(ListDirectory(Text("none")).has_value());
}

TEST_F(FilesTest, CreateDirectoriesMakesEveryMissingLevel) {
  ASSERT_TRUE(CreateDirectories(Text("x\\y\\z")).has_value());
  EXPECT_TRUE(fs::is_directory(root_ / "x" / "y" / "z"));
  EXPECT_TRUE(CreateDirectories(Text("x\\y")).has_value());  // already there
  Write(root_ / "file", "f");
  EXPECT_FALSE(CreateDirectories(Text("file\\below")).has_value());
}

TEST_F(FilesTest, ReadingAFolderAsAFileIsAnErrorNotACrash) {
  fs::create_directories(root_ / "folder");
  // On POSIX systems a folder can be opened for reading and only the read itself fails, so
  // checking the open alone is not enough.
  EXPECT_FALSE(ReadFile(Text("folder")).has_value());
  EXPECT_FALSE(ReadFile(Text("missing.txt")).has_value());
}

TEST_F(FilesTest, NonAsciiNames) {
  // The literal is split because a hex escape takes every hex digit that follows: without the
  // break, \xAF would swallow the c.
  const std::string name = "\xC3\xBCn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9-\xE2\x82\xAC.txt";
  Write(NativePath(Text(name)), "u");
  EXPECT_TRUE(Exists(Text(name)));
  EXPECT_EQ(ListDirectory(PathText(root_))->at(0).name, name);
}

}  // namespace
}  // namespace wd::files
