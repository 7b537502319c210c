// The program's "-name=value" command-line options, read the one way every part of it reads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wd {

struct CommandLineOption {
  std::string name;   ///< lower-cased, with its dashes: "-action"
  std::string value;  ///< lower-cased; may be empty ("-action=")
};

/// One argument read as an option: lower-cased (ASCII) and split at '='. Only an argument with
/// exactly one '=' is an option; one with none or with more is not. The name is whatever stands
/// before the '=', so "--action=x" is named "--action" and "=x" has an empty name: no dash forms are
/// merged.
std::optional<CommandLineOption> ParseOption(std::string_view arg);

/// The value of the last option named `name` (lower-case, dashes included: "-display") among the
/// arguments after the program's own (args[0] is skipped); a later one overrides an earlier one.
/// Nothing when no argument is that option. The value is not checked against any list.
std::optional<std::string> LastOptionValue(const std::vector<std::string>& args, std::string_view name);

}  // namespace wd
