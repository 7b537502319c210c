// Console facility: the process's console window, standard input and standard output.
#pragma once

#include <string>
#include <string_view>

namespace wd::platform {

class Console {
 public:
  virtual ~Console() = default;
  /// Hides the console window when the process has one (GetConsoleWindow, ShowWindow(SW_HIDE)).
  /// Returns whether there was a window to hide.
  virtual bool HideWindow() = 0;
  /// Reads standard input up to and including the next line feed (or its end) and returns it.
  virtual std::string ReadLine() = 0;
  /// Writes bytes unchanged (no CRLF translation) to standard output or standard error.
  virtual void WriteOut(std::string_view text) = 0;
  virtual void WriteErr(std::string_view text) = 0;
};

}  // namespace wd::platform
