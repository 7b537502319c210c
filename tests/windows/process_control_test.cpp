// Process control against the real process list: counting and finding fixture processes by name,
// killing a comma-separated list, and the kill by image name through taskkill.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dependency_factory.h"
#include "base/paths.h"
#include "common/runtime/logger/logger.h"
#include "fakes/capture_writer.h"
#include "fixture_support.h"
#include "platform/win32/backends_launcher.h"
#include "platform/win32/backends_processes.h"
#include "platform/win32/platform_win32.h"
#include "platform/win32/strings.h"
#include "services/processcontrolmanager/process_control_manager.h"
#include "utils/processes.h"
#include "utils/run.h"

namespace wd {
namespace {

namespace fs = std::filesystem;
using wintest::Eventually;
using wintest::Listed;

using fakes::CaptureWriter;

std::string OwnImageName() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring_view full(path, n);
  return platform::win32::Narrow(full.substr(full.find_last_of(L"\\/") + 1));
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  return s;
}

/// Fixture processes under image names no other process has: copies of a plain fixture in a
/// folder of the test's own. Every process a test starts is ended at the end, passed or not.
class ProcessControlWineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    utils::ResetRunForTesting();
    utils::Run().displayOption = "no";
    dir_ = fs::temp_directory_path() / ("wd processes " + wintest::UniqueName("test"));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (std::uint32_t pid : started_) {
      if (Listed(pid)) (void)platform::Win32ProcessTable().Terminate(pid, 1);
    }
    for (std::uint32_t pid : started_) Eventually([&] { return !Listed(pid); });
    wintest::EndConsoleHostsStartedHere();
    std::error_code ec;
    fs::remove_all(dir_, ec);
    utils::ResetRunForTesting();
  }

  /// A unique image stem (lower case) whose program is a copy of the plain fixture.
  std::string NewImage() {
    std::string stem = "wdproc" + wintest::UniqueName("x");
    fs::copy_file(NativePath(wintest::FixtureProgram("tarvex-asset-plugin.exe")), dir_ / (stem + ".exe"));
    return stem;
  }
  /// Starts the copy and waits until the process list shows it.
  std::uint32_t Start(const std::string& stem) {
    auto pid = platform::Win32Launcher().StartHidden(PathText(dir_ / (stem + ".exe")), {});
    EXPECT_TRUE(pid) << pid.error().Message();
    if (!pid) return 0;
    started_.push_back(*pid);
    EXPECT_TRUE(Eventually([&] { return Listed(*pid, stem + ".exe"); })) << stem;
    return *pid;
  }

  platform::ScopedPlatform scope_{platform::win32::Win32Platform()};
  app::watchdogDepFactories dep_;
  services::processcontrolmanager::ProcessControlManagerImpl control_{dep_};
  fs::path dir_;
  std::vector<std::uint32_t> started_;
};

TEST_F(ProcessControlWineTest, CountRunningProcessCountsTheCallerAndEveryCopy) {
  auto self = control_.CountRunningProcess(OwnImageName());
  EXPECT_FALSE(self.error.has_value()) << self.error->Message();
  EXPECT_GE(self.value, 1) << "the calling process is counted";

  const std::string stem = NewImage();
  const std::vector<std::string> spellings = {stem + ".exe", Upper(stem + ".exe"), stem, Upper(stem)};
  for (int running = 0; running <= 2; ++running) {
    if (running > 0) Start(stem);
    for (const auto& name : spellings) {
      auto counted = control_.CountRunningProcess(name);
      EXPECT_FALSE(counted.error.has_value()) << name;
      EXPECT_EQ(counted.value, running) << name;
    }
  }
}

TEST_F(ProcessControlWineTest, CheckRunningProcessFindsAFixtureByUpperCaseNameWithoutExe) {
  const std::string stem = NewImage();
  const std::string other = NewImage();
  Start(stem);

  auto running = control_.CheckRunningProcess(Upper(stem));
  ASSERT_TRUE(running) << running.error().Message();
  EXPECT_TRUE(*running);
  auto notRunning = control_.CheckRunningProcess(Upper(other));
  ASSERT_TRUE(notRunning) << notRunning.error().Message();
  EXPECT_FALSE(*notRunning);
}

TEST_F(ProcessControlWineTest, KillCommaSepProcessKillsAFixtureAndIgnoresANameWithALeadingBlank) {
  const std::string first = NewImage();
  const std::string second = NewImage();
  const std::uint32_t firstPid = Start(first);
  const std::uint32_t secondPid = Start(second);

  // " <second>" keeps its blank and so matches no process.
  ASSERT_TRUE(control_.KillCommaSepProcess(first + ".exe, " + second));
  EXPECT_TRUE(Eventually([&] { return !Listed(firstPid); }));
  EXPECT_TRUE(Listed(secondPid, second + ".exe"));

  ASSERT_TRUE(control_.KillCommaSepProcess(Upper(second)));
  EXPECT_TRUE(Eventually([&] { return !Listed(secondPid); }));
  EXPECT_TRUE(control_.KillCommaSepProcess(first + "," + second)) << "names without a process are no error";
}

TEST_F(ProcessControlWineTest, KillProcessByNameEitherKillsOrNotesTheSurvivor) {
  const std::string stem = NewImage();
  const std::uint32_t pid = Start(stem);
  auto commonLog = std::make_shared<CaptureWriter>();
  logger::Get()->SetWriter(commonLog);

  utils::KillProcessByName(stem + ".exe");

  // Windows kills the process tree. Wine's taskkill refuses "/T" and kills nothing; the survivor
  // is then noted in the common log, never passed over in silence.
  const bool survived = Listed(pid);
  const bool noted = commonLog->Text().find("taskkill /im " + stem + ".exe /T /F left 1 process(es) running") !=
                     std::string::npos;
  EXPECT_EQ(noted, survived) << commonLog->Text();
}

TEST_F(ProcessControlWineTest, EnableCurrentProcessPrivilege) {
  EXPECT_TRUE(control_.EnableCurrentProcessPrivilege("SeDebugPrivilege"));
  auto missing = control_.EnableCurrentProcessPrivilege("SeNoSuchPrivilegeAtAll");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code(), ERROR_NO_SUCH_PRIVILEGE);
}

}  // namespace
}  // namespace wd
