// The process environment, in UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wd::platform {

/// The variable's value, or none when it is not set.
std::optional<std::string> GetEnv(std::string_view name);
/// Sets the variable (none: removes it). For tests and child processes.
void SetEnv(std::string_view name, const std::optional<std::string>& value);

}  // namespace wd::platform
