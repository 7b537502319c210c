// Console facility: the console window (kernel32/user32) and the standard streams, in binary mode.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/win32/backends_system.h"
#include "platform/win32/strings.h"
#include "platform/win32/win32.h"

namespace wd::platform {
namespace {

/// Writes through the C runtime stream, so that the order stays right against anything else the
/// program prints with it. A console is given the text as UTF-16 (WriteConsoleW): it would show
/// UTF-8 bytes in its own code page. Pipes and files get the bytes unchanged.
void Write(std::FILE* stream, std::string_view text) {
  if (text.empty()) return;
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
    std::fflush(stream);
    const std::wstring wide = win32::Widen(text);
    std::size_t done = 0;
    while (done < wide.size()) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16 * 1024));
      if (!::WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0) return;
      done += written;
    }
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

class Win32ConsoleImpl final : public Console {
 public:
  Win32ConsoleImpl() {
    // Line breaks are line feeds on every stream; "\r\n" is written explicitly where wanted.
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
  }

  bool HideWindow() override {
    // NULL when standard input and output are pipes or files (a service, a scheduled task, tests).
    const HWND window = ::GetConsoleWindow();
    if (window == nullptr) return false;
    ::ShowWindow(window, SW_HIDE);  // returns the previous visibility, not an error
    return true;
  }

  std::string ReadLine() override {
    // Byte by byte from the handle itself: nothing beyond the line is taken from a pipe that
    // someone else may read afterwards, and a closed or absent input ends the line at once.
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    std::string line;
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return line;
    char c = 0;
    DWORD read = 0;
    while (::ReadFile(input, &c, 1, &read, nullptr) && read == 1) {
      line.push_back(c);
      if (c == '\n') break;
    }
    return line;
  }

  void WriteOut(std::string_view text) override { Write(stdout, text); }
  void WriteErr(std::string_view text) override { Write(stderr, text); }
};

}  // namespace

Console& Win32Console() {
  static Win32ConsoleImpl console;
  return console;
}

}  // namespace wd::platform
