// Facts about the running process that the log facility names its files and lines after.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wd::util {

/// Gives the command line the values below are derived from (UTF-8, the program path as invoked
/// first). Without it they come from the process's own command line; the values are derived once,
/// on first use.
void SetCommandLine(std::vector<std::string> args);

/// The last path element of the first command-line element ("tarvex-watchdog-plugin.exe");
/// both "\" and "/" separate elements. "." when there is no command line.
std::string ProcessName();

/// The directory part of the first command-line element ("C:\Korvalis\plugin\watchdog"); "."
/// when the program was started by a bare name.
std::string InvocationPath();

/// The machine's host name from the platform, or `fallback` when it cannot be obtained. A name
/// once read is kept for the life of the process; a failure is not kept, so the next call asks
/// again.
std::string Hostname(std::string_view fallback);

/// Forgets every kept value and the command line (for tests, which install different platforms one
/// after another and give their own command line).
void ResetForTesting();

}  // namespace wd::util
