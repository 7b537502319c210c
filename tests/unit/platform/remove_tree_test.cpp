// Tree removal, new files and link tags on real temporary folders (under Wine as well). Links can
// be made on the host build only, so the link cases run there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "platform/links.h"
#include "platform/new_file.h"
#include "platform/remove_tree.h"

namespace wd::platform {
namespace {

namespace fs = std::filesystem;

// Builds small trees in a real temporary folder, runs tree removal, single-entry removal, the
// non-replacing rename and NewFile on them, and checks what is left on disk. The fixture hands a
// case an empty root_, where Put writes files and Get reads them back. Two file-level paths and a
// test hook let one case swap a folder for a link in the middle of a removal. This constant is
// true where paths are joined with a backslash; it skips the link cases there, and elsewhere the
// case that needs Windows file locking.
constexpr bool kWindows = fs::path::preferred_separator == '\\';

class RemoveTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed and the test's name go into the folder's name, so two cases of one run do not meet
    // in the same folder.
    root_ = fs::temp_directory_path() / ("wd-remove-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The name can come back in a later run. Clearing it first keeps the leftovers of an
    // interrupted run out of this case.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // The hook is set through a free function and so outlives the fixture. Clearing it here keeps
    // a later case from running it.
    SetRemoveTreeHookForTesting(nullptr);
    std::error_code ec;
    // The overload with an error code does not throw, so an entry that cannot be deleted does not
    // fail a case that has passed.
    fs::remove_all(root_, ec);
  }
  static void Put(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    // The unnamed stream is closed at the end of this statement, so the content is on disk before
    // the caller goes on. Binary mode keeps line ends as given.
    std::ofstream(p, std::ios::binary) << content;
  }
  static std::string Get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so a comparison with non-empty
    // content also proves that the file exists.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
};

TEST_F(RemoveTreeTest, RemovesEveryLevelReadOnlyEntriesIncludedAndAMissingPathIsNoError) {
  Put(root_ / "tree" / "a.txt", "a");
  Put(root_ / "tree" / "sub" / "deeper" / "b.txt", "b");
  // Windows refuses to delete a read-only file, so the removal has to deal with that attribute
  // itself.
  fs::permissions(root_ / "tree" / "sub" / "deeper" / "b.txt", fs::perms::owner_read, fs::perm_options::replace);
  std::vector<LeftEntry> left;
  ASSERT_TRUE(RemoveTreeWithoutFollowingLinks(root_ / "tree", &left));
  EXPECT_FALSE(fs::exists(root_ / "tree"));
  EXPECT_TRUE(left.empty());
  // The tree is already gone here, and the next path never had a parent either: both count as
  // success. The list of left entries may be omitted.
  EXPECT_TRUE(RemoveTreeWithoutFollowingLinks(root_ / "tree"));
  EXPECT_TRUE(RemoveTreeWithoutFollowingLinks(root_ / "never" / "was"));
  Put(root_ / "single.txt", "s");
  EXPECT_TRUE(RemoveTreeWithoutFollowingLinks(root_ / "single.txt"));
  EXPECT_FALSE(fs::exists(root_ / "single.txt"));
}

TEST_F(RemoveTreeTest, WhatIsInUseIsLeftAndNamedFilesBeforeTheirFolders) {
  if (!kWindows) GTEST_SKIP() << "a file held open keeps its name only on Windows";
  Put(root_ / "tree" / "a.txt", "a");
  Put(root_ / "tree" / "sub" / "held.log", "held");
  std::ofstream held(root_ / "tree" / "sub" / "held.log", std::ios::app);  // the C runtime shares no deletion
  ASSERT_TRUE(held.is_open());
  std::vector<LeftEntry> left;
  EXPECT_FALSE(RemoveTreeWithoutFollowingLinks(root_ / "tree", &left));
  // Path, folder flag and in-use flag go into one tuple per entry, so a single comparison covers
  // the values and their order.
  std::vector<std::tuple<fs::path, bool, bool>> seen;
  for (const auto& entry : left) seen.emplace_back(entry.path, entry.folder, entry.inUse);
  // The held file comes first, then sub, then tree. Both folders count as in use because held.log
  // keeps them from being emptied; a.txt is missing from the list because it was removed.
  EXPECT_EQ(seen, (std::vector<std::tuple<fs::path, bool, bool>>{{root_ / "tree" / "sub" / "held.log", false, true},
                                                                 {root_ / "tree" / "sub", true, true},
                                                                 {root_ / "tree", true, true}}));
  EXPECT_NE(left.front().reason.find("held.log"), std::string::npos) << left.front().reason;
  EXPECT_FALSE(fs::exists(root_ / "tree" / "a.txt"));
  // Held without shared deletion, it cannot be renamed either.
  EXPECT_FALSE(RenameWithoutReplacing(root_ / "tree" / "sub" / "held.log", root_ / "tree" / "sub" / "~held.log.del"));
  // With the handle closed the same call succeeds, which shows that the open file was the one
  // obstacle.
  held.close();
  EXPECT_TRUE(RemoveTreeWithoutFollowingLinks(root_ / "tree"));
  EXPECT_FALSE(fs::exists(root_ / "tree"));
}

// A process's current folder is held open without shared deletion: it cannot be opened for
// deletion, but what it holds can go. Held at the top or further down, the folder is emptied
// (what is in use stays) and named after its entries, and the folders above it after it.
TEST_F(RemoveTreeTest, AFolderThatCannotBeOpenedForDeletionIsEmptiedAndNamedAfterItsEntries) {
  if (!kWindows) GTEST_SKIP() << "only Windows holds a process's current folder";
  const fs::path started = fs::current_path();
  const fs::path tree = root_ / "tree";
  for (const fs::path& held : {tree / "held", tree}) {
    SCOPED_TRACE(held.string());
    Put(tree / "a.txt", "a");
    Put(tree / "held" / "b.txt", "b");
    Put(tree / "held" / "sub" / "c.txt", "c");
    Put(tree / "held" / "sub" / "busy.log", "busy");
    std::vector<LeftEntry> left;
    fs::current_path(held);
    {
      std::ofstream busy(tree / "held" / "sub" / "busy.log", std::ios::app);  // shares no deletion
      ASSERT_TRUE(busy.is_open());
      EXPECT_FALSE(RemoveTreeWithoutFollowingLinks(tree, &left));
    }
    fs::current_path(started);
    std::vector<std::tuple<fs::path, bool, bool>> seen;
    for (const auto& entry : left) seen.emplace_back(entry.path, entry.folder, entry.inUse);
    EXPECT_EQ(seen, (std::vector<std::tuple<fs::path, bool, bool>>{{tree / "held" / "sub" / "busy.log", false, true},
                                                                   {tree / "held" / "sub", true, true},
                                                                   {tree / "held", true, true},
                                                                   {tree, true, true}}));
    for (const auto& entry : left) {
      // The held folder says that it could not be opened; the others, that they are not empty.
      const bool refused = entry.path == held || entry.path.filename() == "busy.log";
      EXPECT_EQ(entry.reason.starts_with("open "), refused) << entry.reason;
    }
    EXPECT_FALSE(fs::exists(tree / "a.txt"));
    EXPECT_FALSE(fs::exists(tree / "held" / "b.txt"));
    EXPECT_FALSE(fs::exists(tree / "held" / "sub" / "c.txt"));
    EXPECT_TRUE(RemoveTreeWithoutFollowingLinks(tree));
    EXPECT_FALSE(fs::exists(tree));
  }
}

TEST_F(RemoveTreeTest, LinksAreRemovedAsLinksAndWhatTheyPointToStays) {
  if (kWindows) GTEST_SKIP() << "no links can be made under Wine";
  Put(root_ / "outside" / "keep.txt", "keep");
  Put(root_ / "tree" / "file.txt", "f");
  fs::create_directory_symlink(root_ / "outside", root_ / "tree" / "folder-link");
  fs::create_symlink(root_ / "outside" / "keep.txt", root_ / "tree" / "file-link");
  fs::create_directory_symlink(root_ / "outside", root_ / "top-link");
  ASSERT_TRUE(RemoveTreeWithoutFollowingLinks(root_ / "tree"));
  ASSERT_TRUE(RemoveTreeWithoutFollowingLinks(root_ / "top-link"));
  // symlink_status looks at the link itself. A plain exists() follows links and would report a
  // dangling one as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "tree")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "top-link")));
  EXPECT_EQ(Get(root_ / "outside" / "keep.txt"), "keep");
}

// The folder that is about to be entered is swapped for a link to another folder between the
// listing of its parent and its own opening: the link goes, the other folder is never entered.
fs::path g_swapAt;
// Target of the link that SwapForLink makes. The hook is a plain function without captures, so its
// two paths have to live at file level and be set before the hook is installed.
fs::path g_victim;
void SwapForLink(const fs::path& entry) {
  if (entry != g_swapAt) return;
  // The real folder must move away first, since a link cannot be created under a name that is
  // taken.
  fs::rename(entry, g_swapAt.parent_path() / "moved-away");
  fs::create_directory_symlink(g_victim, entry);
}

// The result of the removal is discarded: moved-away turns up inside tree during the run, so
// whether tree can go completely is not what is asked. What counts is that victim keeps its file
// and that the name sub is gone.
TEST_F(RemoveTreeTest, AFolderSwappedForALinkHalfWayIsUnlinkedNeverEntered) {
  if (kWindows) GTEST_SKIP() << "no links can be made under Wine";
  Put(root_ / "victim" / "precious.txt", "precious");
  Put(root_ / "tree" / "sub" / "x.txt", "x");
  g_swapAt = root_ / "tree" / "sub";
  g_victim = root_ / "victim";
  SetRemoveTreeHookForTesting(&SwapForLink);
  (void)RemoveTreeWithoutFollowingLinks(root_ / "tree");
  SetRemoveTreeHookForTesting(nullptr);
  EXPECT_EQ(Get(root_ / "victim" / "precious.txt"), "precious");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "tree" / "sub")));
}

TEST_F(RemoveTreeTest, ANewFileTakesTheNamesPlaceAndNeverFollowsALink) {
  Put(root_ / "old.txt", "a longer old content");
  fs::permissions(root_ / "old.txt", fs::perms::owner_read, fs::perm_options::replace);
  fs::create_directories(root_ / "folder");
  // A free name, a read-only file with longer content, and an empty folder. The host build adds a
  // link to a file and a link to nothing.
  std::vector<fs::path> names = {root_ / "fresh.txt", root_ / "old.txt", root_ / "folder"};
  if (!kWindows) {
    Put(root_ / "victim.txt", "victim");
    fs::create_symlink(root_ / "victim.txt", root_ / "link.txt");
    fs::create_symlink(root_ / "nowhere.txt", root_ / "dangling.txt");
    names.insert(names.end(), {root_ / "link.txt", root_ / "dangling.txt"});
  }
  for (const auto& name : names) {
    SCOPED_TRACE(name.string());
    auto file = NewFile::Create(name);
    ASSERT_TRUE(file) << file.error().Message();
    ASSERT_TRUE(file->Write("new"));
    ASSERT_TRUE(file->Close());
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(name)));
    // Writing over old.txt without replacing it would leave its tail: "new" followed by "onger old
    // content".
    EXPECT_EQ(Get(name), "new");
  }
  if (!kWindows) {
    EXPECT_EQ(Get(root_ / "victim.txt"), "victim");
    // Opening dangling.txt for writing through the link would have created this file.
    EXPECT_FALSE(fs::exists(root_ / "nowhere.txt"));
  }
  // A missing parent folder is an error; it is not created on the way.
  EXPECT_FALSE(NewFile::Create(root_ / "missing" / "x.txt"));
}

TEST_F(RemoveTreeTest, AFolderThatHoldsSomethingNeverGivesWayToANewFileOrAnEntryRemoval) {
  // An archive with "lib/a.dll" and then a file "lib" must fail, not lose the library.
  Put(root_ / "lib" / "a.dll", "library");
  // The folder in the case above gave way because it was empty; this one holds a.dll and must
  // stay.
  EXPECT_FALSE(NewFile::Create(root_ / "lib"));
  EXPECT_FALSE(RemoveEntryWithoutFollowingLinks(root_ / "lib"));
  EXPECT_EQ(Get(root_ / "lib" / "a.dll"), "library");
  // A file, an empty folder and a missing name are removed, or nothing to do.
  Put(root_ / "file.txt", "f");
  fs::permissions(root_ / "file.txt", fs::perms::owner_read, fs::perm_options::replace);
  fs::create_directories(root_ / "empty");
  // The missing name counts as success, so a caller need not check for it first.
  for (const char* name : {"file.txt", "empty", "never-was"}) {
    EXPECT_TRUE(RemoveEntryWithoutFollowingLinks(root_ / name)) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / name))) << name;
  }
  if (!kWindows) {
    // The link points to a folder that is not empty, yet it goes: the link itself is judged, not
    // its target.
    fs::create_directory_symlink(root_ / "lib", root_ / "link");
    EXPECT_TRUE(RemoveEntryWithoutFollowingLinks(root_ / "link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "link")));
    EXPECT_EQ(Get(root_ / "lib" / "a.dll"), "library");
  }
}

TEST_F(RemoveTreeTest, ARenameNeverTakesTheNameOfAnExistingEntry) {
  Put(root_ / "a.exe", "program");
  Put(root_ / "taken", "other");
  // A plain POSIX rename replaces an existing file silently, so the refusal has to come from the
  // function under test.
  EXPECT_FALSE(RenameWithoutReplacing(root_ / "a.exe", root_ / "taken"));
  EXPECT_EQ(Get(root_ / "taken"), "other");
  ASSERT_TRUE(RenameWithoutReplacing(root_ / "a.exe", root_ / "~a.exe.1234.del"));
  EXPECT_FALSE(fs::exists(root_ / "a.exe"));
  EXPECT_EQ(Get(root_ / "~a.exe.1234.del"), "program");
}

TEST(LinkTags, OnlySymbolicLinksAndJunctionsAreLinks) {
  struct Case {
    std::uint32_t tag;
    bool link;
  } cases[] = {
      {0xA000000C, true},   // symbolic link
      {0xA0000003, true},   // junction (mount point)
      {0x9000001A, false},  // cloud-file placeholder
      {0x9000601A, false},  // cloud-file placeholder, another flavour
      {0x80000013, false},  // deduplicated file
      {0x80000017, false},  // a file backed by an image
      {0x00000000, false},
  };
  // Placeholders and deduplicated files carry a reparse tag but are content of the tree itself, so
  // the tag's mere presence must not make an entry a link. The failing tag is printed in
  // hexadecimal, as in the table.
  for (const Case& c : cases) EXPECT_EQ(IsLinkReparseTag(c.tag), c.link) << std::hex << c.tag;
}

}  // namespace
}  // namespace wd::platform
