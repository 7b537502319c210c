// Launcher facility: programs started hidden and not waited for, and the interactive command process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wd::platform {

/// A cmd.exe whose standard input is a pipe written by this process and whose standard output and
/// error are this process's own. Made in two steps, as callers report them apart: the pipe first
/// (CreateCommandProcess), then the process (Start).
class CommandProcess {
 public:
  virtual ~CommandProcess() = default;  ///< closes the pipe; the process is not waited for
  /// Starts the system folder's cmd.exe, hidden, in the system folder (so that a typed command is
  /// found there before the search path), with the read end of the pipe as its standard input.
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
  /// Why the run failed: the program could not be started, it ran past its time limit and was
  /// ended ("... did not end within N ms"), or it ended with a non-zero status ("exit status N").
  /// None when it ended with status 0.
  std::optional<Error> runError;
};

/// Bounds of a captured run: a program that hangs or floods its output cannot hold the run up or
/// fill the memory. Output beyond the cap is read and dropped, so the program never blocks on it.
struct CaptureLimits {
  std::chrono::milliseconds timeLimit{std::chrono::minutes(2)};
  std::size_t outputCap = std::size_t{1} << 20;  ///< bytes kept of each of the two outputs
};

/// Every child inherits nothing of this process but the standard handles it is given on purpose
/// (a captured run's pipes, the command process's input and this process's outputs).
class Launcher {
 public:
  virtual ~Launcher() = default;
  /// Starts `program` with `args`, its window hidden, not waited for. A program without a folder
  /// is searched the way Windows searches (application folder, system folders, PATH); the
  /// arguments are quoted by the Windows command-line rules. Returns the new process id.
  virtual Result<std::uint32_t> StartHidden(std::string_view program, const std::vector<std::string>& args) = 0;
  /// As StartHidden, for a tool of the system folder ("sc", "taskkill", "schtasks"): the program
  /// file is `<system folder>\<tool>.exe` and is never searched for, so a file of that name in the
  /// program's or the current folder is never run. The command line still reads `<tool> <args>`.
  virtual Result<std::uint32_t> StartSystemTool(std::string_view tool, const std::vector<std::string>& args) = 0;
  /// Runs `program` with `args` (hidden, searched and quoted as for StartHidden) to its end or to
  /// the time limit (then it is ended), collecting its standard output and error up to the cap;
  /// its standard input is empty.
  virtual CapturedRun RunCaptured(std::string_view program, const std::vector<std::string>& args,
                                  const CaptureLimits& limits) = 0;
  CapturedRun RunCaptured(std::string_view program, const std::vector<std::string>& args) {
    return RunCaptured(program, args, CaptureLimits{});
  }
  /// Makes the input pipe of a command process; the process itself starts with Start().
  virtual Result<std::unique_ptr<CommandProcess>> CreateCommandProcess() = 0;
  /// The system folder (UTF-8), where the system's tools and the command interpreter are taken
  /// from, so that a program typed into the command process can be named by its full path.
  virtual Result<std::string> SystemFolder() = 0;
};

/// Quotes one argument by the rules that CommandLineToArgvW and the C runtime read back.
std::string QuoteWindowsArgument(std::string_view arg);
/// The whole command line: the quoted program followed by the quoted arguments, blank separated.
std::string BuildWindowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace wd::platform
