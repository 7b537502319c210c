// The restore file under real Windows sharing rules: a file that another process holds open
// exclusively is a passing read failure, not a missing file, and keeps its content.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/dependency_factory.h"
#include "base/files.h"
#include "base/paths.h"
#include "dal/config/config_dal.h"
#include "model/execution_context.h"
#include "platform/durable_file.h"
#include "platform/platform.h"
#include "platform/win32/platform_win32.h"
#include "platform/win32/unique_handle.h"
#include "utils/run.h"

namespace wd {
namespace {

namespace fs = std::filesystem;

struct Factory : app::watchdogDepFactories {
  clar::ServiceInit init;
  clar::ServiceInit& GetServiceInit() override { return init; }
};

TEST(RestoreFile, HeldOpenExclusivelyItIsNeitherReplacedNorRewritten) {
  platform::ScopedPlatform scope{platform::win32::Win32Platform()};
  utils::ResetRunForTesting();
  utils::Run().displayOption = "no";
  const fs::path dir = fs::temp_directory_path() / "wd-restore-file";
  fs::remove_all(dir);
  fs::create_directories(dir);
  Factory factory;
  ASSERT_TRUE(factory.init.SetupOsArgs(PathText(dir / "watchdog_agent_plugin_cfg.json"), "", {}, 0, 0).has_value());
  const fs::path restore = dir / "watchdog_agent_restore_cfg.json";
  const std::string content =
      R"({"Value": "4", "TimeWindowInHours": "6", "eventStateHistory": {"5111": {"eventId": 5111}}})";
  ASSERT_TRUE(platform::WriteFileAtomic(PathText(restore), content).has_value());
  auto dal = dal::config::GetConfigDal(factory);
  {
    platform::win32::UniqueFileHandle locker(
        ::CreateFileW(restore.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(locker);
    auto read = dal->GetRestoreConfig();
    ASSERT_FALSE(read.has_value()) << "a sharing violation is not a missing file";
    EXPECT_THAT(read.error().Message(), ::testing::StartsWith("Unable to read restore file "));
    EXPECT_FALSE(dal->SetRestoreConfig({"0", "", "6"}).has_value());
    auto ctx = model::NewWatchdogExecutionContext("t");
    EXPECT_FALSE(dal->UpdateLastExecutionTime("2026-12-15T10:00:00Z", *ctx).has_value());
  }
  EXPECT_EQ(files::ReadFile(PathText(restore)).value(), content);
  // Readable again: the count and the event state are there as they were.
  auto read = dal->GetRestoreConfig();
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_EQ(read->Value, "4");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace wd
