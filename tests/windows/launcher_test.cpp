// The launcher backend under real process creation: hidden programs found by search or by a path
// with blanks, missing programs, and the command process fed through its input pipe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/paths.h"
#include "fixture_support.h"
#include "platform/win32/backends_launcher.h"
#include "platform/win32/backends_processes.h"

namespace wd {
namespace {

namespace fs = std::filesystem;
using wintest::Eventually;
using wintest::Listed;

/// A fresh folder under the temporary folder, with a blank in its name; removed at the end.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("wd launcher " + wintest::UniqueName("test"));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Text(const fs::path& p) const { return PathText(p); }

  fs::path dir_;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(LauncherTest, ProgramWithoutAFolderIsSearchedAndGetsItsArguments) {
  // "cmd" has neither folder nor extension; the folder argument has blanks and must arrive whole.
  const fs::path made = dir_ / "made by cmd";
  auto pid = platform::Win32Launcher().StartHidden("cmd", {"/c", "mkdir", Text(made)});
  ASSERT_TRUE(pid) << pid.error().Message();
  EXPECT_NE(*pid, 0u);
  EXPECT_TRUE(Eventually([&] { return fs::is_directory(made); }));
  EXPECT_FALSE(fs::exists(dir_ / "made"));
}

TEST_F(LauncherTest, ProgramInAFolderWithBlanksRunsHiddenUntilKilled) {
  const fs::path program = dir_ / "tarvex-version-plugin.exe";
  fs::copy_file(NativePath(wintest::FixtureProgram("tarvex-version-plugin.exe")), program);
  auto pid = platform::Win32Launcher().StartHidden(Text(program), {"an argument"});
  ASSERT_TRUE(pid) << pid.error().Message();
  EXPECT_TRUE(Eventually([&] { return Listed(*pid, "tarvex-version-plugin.exe"); }));
  ASSERT_TRUE(platform::Win32ProcessTable().Terminate(*pid, 0));
  // The folder can only be removed once the program has gone.
  EXPECT_TRUE(Eventually([&] { return !Listed(*pid); }));
}

TEST(Launcher, RunCapturedCollectsBothOutputsAndTheExitStatus) {
  platform::Launcher& launcher = platform::Win32Launcher();
  auto ok = launcher.RunCaptured("cmd.exe", {"/c", "echo out-line& echo err-line 1>&2"});
  EXPECT_FALSE(ok.runError.has_value()) << ok.runError->Message();
  EXPECT_EQ(ok.out, "out-line\r\n");
  EXPECT_EQ(ok.err, "err-line \r\n");

  auto failed = launcher.RunCaptured("cmd.exe", {"/c", "exit /b 3"});
  ASSERT_TRUE(failed.runError.has_value());
  EXPECT_EQ(failed.runError->Message(), "exit status 3");
  EXPECT_TRUE(failed.out.empty());

  auto missing = launcher.RunCaptured("wd-no-such-program-" + wintest::UniqueName("x") + ".exe", {});
  ASSERT_TRUE(missing.runError.has_value());
  EXPECT_EQ(missing.runError->Code(), 2);
}

TEST(Launcher, MissingProgramFailsToStart) {
  // A missing folder is reported as a missing file (2) by Wine; Windows may name the folder (3).
  struct Case {
    const char* program;
    std::vector<std::int64_t> codes;
  };
  const Case cases[] = {
      {"wd-no-such-program-on-the-path", {ERROR_FILE_NOT_FOUND}},
      {R"(C:\wd-no-such-folder\program.exe)", {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND}},
  };
  for (const auto& c : cases) {
    auto pid = platform::Win32Launcher().StartHidden(c.program, {});
    ASSERT_FALSE(pid) << c.program;
    EXPECT_THAT(c.codes, ::testing::Contains(pid.error().Code())) << c.program;
  }
}

TEST_F(LauncherTest, CommandProcessRunsTheLinesWrittenToIt) {
  const fs::path file = dir_ / "written by cmd.txt";
  auto process = platform::Win32Launcher().CreateCommandProcess();
  ASSERT_TRUE(process) << process.error().Message();
  auto started = (*process)->Start();
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_FALSE((*process)->Start()) << "the input pipe is handed over once";

  ASSERT_TRUE((*process)->Write("echo x> \"" + Text(file) + "\"\n"));
  // Wine's cmd.exe runs only the first line of each read from its input, so lines are written
  // apart, as the program's own fixed pauses do.
  ::Sleep(300);
  ASSERT_TRUE((*process)->Write("exit\n"));
  ASSERT_TRUE((*process)->Close());
  EXPECT_FALSE((*process)->Write("echo late\n")) << "the input is closed";

  ASSERT_TRUE(Eventually([&] { return ReadAll(file) == "x\r\n"; })) << ReadAll(file);
}

TEST_F(LauncherTest, SystemToolIsTakenFromTheSystemFolderOnly) {
  // A program of a tool's name in the current folder is what a bare name would find first.
  const std::string planted = "wd-planted-" + wintest::UniqueName("tool");
  fs::copy_file(NativePath(wintest::FixtureProgram("tarvex-version-plugin.exe")), dir_ / (planted + ".exe"));
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  auto searched = platform::Win32Launcher().StartHidden(planted, {"--exit"});
  auto fromSystem = platform::Win32Launcher().StartSystemTool(planted, {"--exit"});
  fs::current_path(before);
  ASSERT_TRUE(searched) << "the bare name finds the planted program: " << searched.error().Message();
  ASSERT_FALSE(fromSystem) << "a system tool is never taken from the current folder";
  EXPECT_EQ(fromSystem.error().Code(), ERROR_FILE_NOT_FOUND);

  // A real tool runs, and reads its own words: "cmd /c mkdir <folder>".
  const fs::path made = dir_ / "made by the system's cmd";
  auto pid = platform::Win32Launcher().StartSystemTool("cmd", {"/c", "mkdir", Text(made)});
  ASSERT_TRUE(pid) << pid.error().Message();
  EXPECT_TRUE(Eventually([&] { return fs::is_directory(made); }));
}

TEST(Launcher, ChildInheritsOnlyTheStandardHandlesItIsGiven) {
  // An inheritable pipe of ours, as a log file or another child's pipe would be. Once our write
  // end is closed, the pipe reads as broken unless a child inherited a copy of it.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, &inherit, 0));
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);

  auto process = platform::Win32Launcher().CreateCommandProcess();
  ASSERT_TRUE(process) << process.error().Message();
  ASSERT_TRUE((*process)->Start());
  ::CloseHandle(write);
  DWORD available = 0;
  const BOOL open = ::PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr);
  const DWORD error = ::GetLastError();
  EXPECT_FALSE(open) << "the command process holds our pipe";
  if (!open) {
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
  }
  ASSERT_TRUE((*process)->Write("exit\n"));
  ASSERT_TRUE((*process)->Close());
  ::CloseHandle(read);
}

TEST(Launcher, CapturedRunIsEndedAtItsTimeLimitAndKeepsOutputUpToTheCap) {
  platform::Launcher& launcher = platform::Win32Launcher();
  // A program that never ends on its own.
  platform::CaptureLimits brief;
  brief.timeLimit = std::chrono::milliseconds(500);
  auto hung = launcher.RunCaptured(wintest::FixtureProgram("tarvex-version-plugin.exe"), {}, brief);
  ASSERT_TRUE(hung.runError.has_value());
  EXPECT_EQ(hung.runError->Code(), ERROR_TIMEOUT);
  EXPECT_THAT(hung.runError->Message(), ::testing::HasSubstr("did not end within 500 ms"));

  // A program that writes more than is kept still runs to its end.
  platform::CaptureLimits small;
  small.outputCap = 100;
  auto flood = launcher.RunCaptured("cmd.exe", {"/c", "for /L %i in (1,1,200) do @echo 0123456789"}, small);
  EXPECT_FALSE(flood.runError.has_value()) << flood.runError->Message();
  EXPECT_EQ(flood.out.size(), 100u);
  EXPECT_EQ(flood.out.substr(0, 12), "0123456789\r\n");
}

}  // namespace
}  // namespace wd
