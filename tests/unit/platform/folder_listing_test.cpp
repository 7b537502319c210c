// The folder listing that carries each entry's kind, and the portable listing over it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/files.h"
#include "base/paths.h"
#include "platform/folder_listing.h"

namespace wd::platform {
namespace {

namespace fs = std::filesystem;
using Kind = ListedEntry::Kind;

TEST(FolderListingTest, TellsFilesAndFoldersLeavesOutTheDotsAndLetsTheCallerJudgeALink) {
  const fs::path root = fs::temp_directory_path() / ("wd-listing-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(root);
  fs::create_directories(root / "sub" / "deeper");
  std::ofstream(root / "a.dll", std::ios::binary) << "a";
  std::ofstream(root / NativePath("\xC3\xBCn\xC3\xAF.dat"), std::ios::binary) << "u";  // "ünï.dat"
  std::ofstream(root / "sub" / "b.txt", std::ios::binary) << "b";
  std::error_code linked;
  fs::create_symlink(root / "a.dll", root / "link.dll", linked);  // Wine makes none: left out there

  const auto listed = ListFolderWithKinds(root);
  ASSERT_TRUE(listed);
  std::map<std::string, Kind> kinds;
  for (const auto& entry : *listed) kinds[PathText(entry.name)] = entry.kind;
  std::map<std::string, Kind> expected{{"a.dll", Kind::kFile}, {"\xC3\xBCn\xC3\xAF.dat", Kind::kFile}, {"sub", Kind::kFolder}};
  if (!linked) expected["link.dll"] = Kind::kAsk;
  EXPECT_EQ(kinds, expected);

  // The portable listing: sorted by name, a link judged by what it points to.
  const auto entries = files::ListDirectory(PathText(root));
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& e : *entries) {
    names.push_back(e.name);
    EXPECT_EQ(e.isRegular, e.name != "sub") << e.name;
    EXPECT_EQ(e.isDirectory, e.name == "sub") << e.name;
  }
  std::vector<std::string> sorted{"a.dll", "sub", "\xC3\xBCn\xC3\xAF.dat"};
  if (!linked) sorted.insert(sorted.begin() + 1, "link.dll");
  EXPECT_EQ(names, sorted);

  // What is not a folder cannot be listed so, and the portable listing says why.
  EXPECT_FALSE(ListFolderWithKinds(root / "missing"));
  EXPECT_FALSE(ListFolderWithKinds(root / "a.dll"));
  const auto missing = files::ListDirectory(PathText(root / "missing"));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), ::testing::StartsWith("open " + PathText(root / "missing") + ": "));
  fs::remove_all(root);
}

}  // namespace
}  // namespace wd::platform
