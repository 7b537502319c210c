// The process environment, in UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wd::platform {

/// The variable's value, or none when it is not set.
std::optional<std::string> GetEnv(std::string_view name);
/// The process's command line as the system keeps it, split into arguments (UTF-8, the program
/// path as invoked first).
std::vector<std::string> CommandLineArguments();

/// The full path of the running program's file (UTF-8), empty when the system cannot say.
std::string ExecutablePath();

/// The text with every "%NAME%" of a set variable replaced by its value, as the system expands a
/// REG_EXPAND_SZ value; names of unset variables stay as written. Names ignore letter case on
/// Windows.
std::string ExpandEnvironmentText(std::string_view text);

/// Sets the variable (none: removes it). For tests and child processes.
void SetEnv(std::string_view name, const std::optional<std::string>& value);

}  // namespace wd::platform
