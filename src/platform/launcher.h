// Launcher facility: programs started hidden and not waited for, and the interactive command process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace wd::platform {

/// A cmd.exe whose standard input is a pipe written by this process and whose standard output and
/// error are this process's own. Made in two steps, as callers report them apart: the pipe first
/// (CreateCommandProcess), then the process (Start).
class CommandProcess {
 public:
  virtual ~CommandProcess() = default;  ///< closes the pipe; the process is not waited for
  /// Starts cmd.exe, hidden, with the read end of the pipe as its standard input.
  virtual Status Start() = 0;
  /// Writes the text to the process's standard input as it is (callers end lines themselves).
  virtual Status Write(std::string_view text) = 0;
  /// Closes the input pipe (the process sees end of input).
  virtual Status Close() = 0;
};

/// A program run to its end with its output collected.
struct CapturedRun {
  std::string out;
  std::string err;
  /// Why the run failed: the program could not be started, or it ended with a non-zero status
  /// ("exit status N"). None when it ended with status 0.
  std::optional<Error> runError;
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  /// Starts `program` with `args`, its window hidden, not waited for. A program without a folder
  /// is searched the way Windows searches (application folder, system folders, PATH); the
  /// arguments are quoted by the Windows command-line rules. Returns the new process id.
  virtual Result<std::uint32_t> StartHidden(std::string_view program, const std::vector<std::string>& args) = 0;
  /// Runs `program` with `args` (hidden, searched and quoted as for StartHidden) to its end,
  /// collecting its standard output and error; its standard input is empty.
  virtual CapturedRun RunCaptured(std::string_view program, const std::vector<std::string>& args) = 0;
  /// Makes the input pipe of a command process; the process itself starts with Start().
  virtual Result<std::unique_ptr<CommandProcess>> CreateCommandProcess() = 0;
};

/// Quotes one argument by the rules that CommandLineToArgvW and the C runtime read back.
std::string QuoteWindowsArgument(std::string_view arg);
/// The whole command line: the quoted program followed by the quoted arguments, blank separated.
std::string BuildWindowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace wd::platform
