// Durable replacement under real Windows file sharing rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "base/paths.h"
#include "platform/durable_file.h"
#include "platform/win32/unique_handle.h"

namespace wd {
namespace {

namespace fs = std::filesystem;

TEST(DurableFile, ReplacesAFileThatAReaderHoldsOpenWithDeleteSharing) {
  fs::path dir = fs::temp_directory_path() / "wd-durable";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = PathText(dir / "restore.json");
  ASSERT_TRUE(platform::WriteFileAtomic(path, "old").has_value());
  {
    platform::win32::UniqueFileHandle reader(::CreateFileW((dir / "restore.json").wstring().c_str(), GENERIC_READ,
                                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                           nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader);
    auto st = platform::WriteFileAtomic(path, "new");
    ASSERT_TRUE(st.has_value()) << st.error().Message();
  }
  EXPECT_EQ(files::ReadFile(path).value(), "new");
  {
    // Held open without delete sharing: the replacement fails and the old content stays.
    platform::win32::UniqueFileHandle locker(::CreateFileW((dir / "restore.json").wstring().c_str(), GENERIC_READ,
                                                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(locker);
    EXPECT_FALSE(platform::WriteFileAtomic(path, "lost").has_value());
  }
  EXPECT_EQ(files::ReadFile(path).value(), "new");
  // Only the state file is left; a failed ReplaceFileW may leave its own "rf*.tmp" scratch file
  // (seen under Wine), which is not ours to remove.
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "restore.json" || (name.rfind("rf", 0) == 0 && name.ends_with(".tmp"))) << name;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace wd
