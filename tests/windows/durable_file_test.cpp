// Durable replacement under real Windows file sharing rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/base/files.h"
#include "common/base/paths.h"
#include "platform/win32/unique_handle.h"

namespace wd {
namespace {

namespace fs = std::filesystem;

TEST(DurableFile, ReplacesAFileThatAReaderHoldsOpenWithDeleteSharing) {
  fs::path dir = fs::temp_directory_path() / "wd-durable";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = PathText(dir / "restore.json");
  ASSERT_TRUE(files::WriteFileAtomic(path, "old").has_value());
  {
    platform::win32::UniqueFileHandle reader(::CreateFileW((dir / "restore.json").wstring().c_str(), GENERIC_READ,
                                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                           nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader);
    auto st = files::WriteFileAtomic(path, "new");
    ASSERT_TRUE(st.has_value()) << st.error().Message();
  }
  EXPECT_EQ(files::ReadFile(path).value(), "new");
  {
    // Held open without delete sharing: the replacement fails and the old content stays.
    platform::win32::UniqueFileHandle locker(::CreateFileW((dir / "restore.json").wstring().c_str(), GENERIC_READ,
                                                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(locker);
    EXPECT_FALSE(files::WriteFileAtomic(path, "lost").has_value());
  }
  EXPECT_EQ(files::ReadFile(path).value(), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace wd
