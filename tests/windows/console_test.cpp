// The console backend: window hiding without a console window, reading lines from standard input
// up to its end, and byte-exact writes to standard output and error.
#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/backends_system.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"

namespace wd {
namespace {

namespace fs = std::filesystem;
using platform::win32::UniqueFileHandle;
using platform::win32::UniqueKernelHandle;

fs::path TempFile(const char* name) {
  return fs::temp_directory_path() / (std::string("wd-console-") + std::to_string(::GetCurrentProcessId()) + "-" + name);
}

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Makes `handle` the process's standard input for the life of the object.
class StdinSwap {
 public:
  explicit StdinSwap(HANDLE handle) : saved_(::GetStdHandle(STD_INPUT_HANDLE)) { ::SetStdHandle(STD_INPUT_HANDLE, handle); }
  ~StdinSwap() { ::SetStdHandle(STD_INPUT_HANDLE, saved_); }
  StdinSwap(const StdinSwap&) = delete;
  StdinSwap& operator=(const StdinSwap&) = delete;

 private:
  HANDLE saved_;
};

TEST(Console, HideWindowReportsWhetherThereIsAWindow) {
  // Under ctest the standard streams are pipes and Wine gives no console window; with a terminal
  // there is one, and hiding it must not fail either.
  const bool hasWindow = ::GetConsoleWindow() != nullptr;
  EXPECT_EQ(platform::Win32Console().HideWindow(), hasWindow);
  EXPECT_EQ(platform::Win32Console().HideWindow(), hasWindow);
}

TEST(Console, ReadLineTakesOneLineAtATimeAndEmptyAtTheEnd) {
  const fs::path path = TempFile("stdin");
  std::ofstream(path, std::ios::binary) << "first line\r\nsecond\n\nlast";
  UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file);
  {
    StdinSwap swap(file.get());
    auto& console = platform::Win32Console();
    for (const char* expected : {"first line\r\n", "second\n", "\n", "last", "", ""}) {
      EXPECT_EQ(console.ReadLine(), expected);
    }
  }
  file.reset();
  fs::remove(path);
}

TEST(Console, ReadLineDoesNotWaitOnAClosedOrMissingInput) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
  UniqueKernelHandle readEnd(read);
  UniqueKernelHandle writeEnd(write);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(writeEnd.get(), "yes\nrest", 8, &written, nullptr));
  writeEnd.reset();  // end of input after these bytes
  auto& console = platform::Win32Console();
  {
    StdinSwap swap(readEnd.get());
    EXPECT_EQ(console.ReadLine(), "yes\n");
    EXPECT_EQ(console.ReadLine(), "rest");
    EXPECT_EQ(console.ReadLine(), "");
  }
  for (HANDLE none : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    StdinSwap swap(none);
    EXPECT_EQ(console.ReadLine(), "");
  }
}

TEST(Console, WritesBytesUnchangedAndInOrderWithTheRuntime) {
  auto& console = platform::Win32Console();
  // The backend put the runtime's standard streams into binary mode.
  EXPECT_EQ(::_setmode(::_fileno(stdout), _O_BINARY), _O_BINARY);
  EXPECT_EQ(::_setmode(::_fileno(stderr), _O_BINARY), _O_BINARY);

  const std::string bytes("a\nb\r\nc\xC3\xA9\0z\n", 10);
  struct Stream {
    std::FILE* file;
    void (platform::Console::*write)(std::string_view);
  };
  for (const Stream& s : {Stream{stdout, &platform::Console::WriteOut}, Stream{stderr, &platform::Console::WriteErr}}) {
    const int fd = ::_fileno(s.file);
    const fs::path path = TempFile(fd == 1 ? "out" : "err");
    const int target = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    ASSERT_GE(target, 0);
    std::fflush(s.file);
    const int saved = ::_dup(fd);
    ASSERT_EQ(::_dup2(target, fd), 0);
    std::fputs("runtime before|", s.file);
    (console.*s.write)(bytes);
    std::fputs("|runtime after", s.file);
    std::fflush(s.file);
    ::_dup2(saved, fd);
    ::_close(saved);
    ::_close(target);
    EXPECT_EQ(FileBytes(path), "runtime before|" + bytes + "|runtime after") << fd;
    fs::remove(path);
  }
}

}  // namespace
}  // namespace wd
