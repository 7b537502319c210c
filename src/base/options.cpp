// Command-line options.
#include "base/options.h"

#include "base/text.h"

namespace wd {

// Splits an argument at its single '='; the search for an option's last value reads each argument
// through the same split.
std::optional<CommandLineOption> ParseOption(std::string_view arg) {
  const std::string lower = ToLowerASCII(arg);
  const auto eq = lower.find('=');
  if (eq == std::string::npos || lower.find('=', eq + 1) != std::string::npos) return std::nullopt;
  return CommandLineOption{lower.substr(0, eq), lower.substr(eq + 1)};
}

std::optional<std::string> LastOptionValue(const std::vector<std::string>& args, std::string_view name) {
  std::optional<std::string> value;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Parsed names are lower-case, so a `name` with capitals never matches.
    if (auto option = ParseOption(args[i]); option && option->name == name) value = std::move(option->value);
  }
  return value;
}

}  // namespace wd
