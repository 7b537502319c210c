// The process table backend against the real process list: the snapshot, termination of a
// started fixture, and token privileges.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fixture_support.h"
#include "platform/win32/backends_launcher.h"
#include "platform/win32/backends_processes.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"

namespace wd {
namespace {

using wintest::Eventually;
using wintest::Listed;

// Tests the process table against processes that really run: this test program, a hidden fixture
// program, and a pid chosen so that no process has it. The tests share no state and can run in any
// order. OwnImageName supplies the name the snapshot should show for this program by cutting its
// module path after the last separator; without a separator, npos + 1 wraps to 0 and the whole
// path is kept.
std::string OwnImageName() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring_view full(path, n);
  return platform::win32::Narrow(full.substr(full.find_last_of(L"\\/") + 1));
}

TEST(ProcessTable, SnapshotListsThisProgram) {
  auto& table = platform::Win32ProcessTable();
  EXPECT_EQ(table.CurrentProcessId(), ::GetCurrentProcessId());

  auto walk = table.Snapshot();
  EXPECT_FALSE(walk.error.has_value()) << walk.error->Message();
  EXPECT_GT(walk.entries.size(), 1u);
  EXPECT_TRUE(Listed(table.CurrentProcessId(), OwnImageName())) << OwnImageName();
  for (const auto& e : walk.entries) {
    EXPECT_FALSE(e.imageName.empty()) << e.pid;
    EXPECT_EQ(e.imageName.find('\0'), std::string::npos) << e.pid;
  }
}

TEST(ProcessTable, TerminateEndsAStartedProgramWithTheExitCode) {
  auto& table = platform::Win32ProcessTable();
  auto pid = platform::Win32Launcher().StartHidden(wintest::FixtureProgram("tarvex-asset-plugin.exe"), {});
  ASSERT_TRUE(pid) << pid.error().Message();
  ASSERT_TRUE(Eventually([&] { return Listed(*pid, "tarvex-asset-plugin.exe"); }));

  // Opened before the kill, because the open handle keeps the process object, and so its exit
  // code, available after the process ends. SYNCHRONIZE is needed for the wait, the query right
  // for GetExitCodeProcess.
  platform::win32::UniqueProcessHandle watch(
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
  ASSERT_TRUE(watch);
  auto killed = table.Terminate(*pid, 7);
  ASSERT_TRUE(killed) << killed.error().Message();
  ASSERT_EQ(::WaitForSingleObject(watch.get(), 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(::GetExitCodeProcess(watch.get(), &code));
  EXPECT_EQ(code, 7u);
  // The handle is given up first, so that this test no longer holds on to the ended process while
  // the list is polled.
  watch.reset();
  EXPECT_TRUE(Eventually([&] { return !Listed(*pid); }));
}

TEST(ProcessTable, TerminateOfAProcessThatDoesNotExistFails) {
  auto walk = platform::Win32ProcessTable().Snapshot();
  std::uint32_t highest = 0;
  for (const auto& e : walk.entries) highest = std::max(highest, e.pid);
  // With a highest pid of 1236 this gives 5332, far enough above the list that a process started
  // meanwhile is unlikely to have it.
  const std::uint32_t unused = (highest + 4096) & ~3u;  // process ids are multiples of 4
  auto killed = platform::Win32ProcessTable().Terminate(unused, 1);
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().Code(), ERROR_INVALID_PARAMETER);
}

TEST(ProcessTable, ImageNameOfOneProcessIsItsSnapshotName) {
  auto& table = platform::Win32ProcessTable();
  auto own = table.ImageName(table.CurrentProcessId());
  ASSERT_TRUE(own) << own.error().Message();
  EXPECT_EQ(*own, OwnImageName());

  auto pid = platform::Win32Launcher().StartHidden(wintest::FixtureProgram("tarvex-asset-plugin.exe"), {});
  ASSERT_TRUE(pid) << pid.error().Message();
  ASSERT_TRUE(Eventually([&] { return Listed(*pid, "tarvex-asset-plugin.exe"); }));
  auto started = table.ImageName(*pid);
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_EQ(*started, "tarvex-asset-plugin.exe");

  // Ended, while a handle keeps it openable.
  platform::win32::UniqueProcessHandle watch(::OpenProcess(SYNCHRONIZE, FALSE, *pid));
  ASSERT_TRUE(watch);
  ASSERT_TRUE(table.Terminate(*pid, 1));
  ASSERT_EQ(::WaitForSingleObject(watch.get(), 10000), WAIT_OBJECT_0);
  auto ended = table.ImageName(*pid);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().Code(), ERROR_INVALID_PARAMETER);
  watch.reset();
  EXPECT_TRUE(Eventually([&] { return !Listed(*pid); }));
  auto gone = table.ImageName(*pid);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Code(), ERROR_INVALID_PARAMETER);
}

TEST(ProcessTable, EnablePrivilegeByName) {
  struct Case {
    const char* name;
    std::int64_t code;  // 0: enabled
  };
  const Case cases[] = {
      {"SeDebugPrivilege", 0},
      {"SeShutdownPrivilege", 0},
      {"SeNoSuchPrivilegeAtAll", ERROR_NO_SUCH_PRIVILEGE},
  };
  for (const auto& c : cases) {
    auto enabled = platform::Win32ProcessTable().EnablePrivilege(c.name);
    // Success is mapped to 0, so one comparison covers both outcomes.
    EXPECT_EQ(enabled ? 0 : enabled.error().Code(), c.code) << c.name;
  }
}

}  // namespace
}  // namespace wd
