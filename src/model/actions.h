// The actions the program takes on its command line: one table that the option parser, the usage
// text and the dispatch all read, so that an action is added or renamed in one place.
#pragma once

#include <array>
#include <string_view>

namespace wd::model {

struct ActionInfo {
  std::string_view name;
  /// Its line in the usage text; empty for an action that is accepted but not offered (the
  /// scheduled task's own).
  std::string_view usage;
};

inline constexpr std::array<ActionInfo, 6> kActions{{
    {"healthcheck", "Checks the health of the agent."},
    {"restore", "Restores the agent."},
    {"healthcheckandrestore", "Checks the health of the agent and restores it."},
    {"uninstall", "Uninstalls the agent."},
    {"autoupdatecleanup", "Cleans up the auto update local db files."},
    {"healthcheckandrestoreviatask", ""},
}};

/// Whether the word names an action of the table (exactly: the parser lower-cases first).
constexpr bool IsAction(std::string_view word) {
  for (const ActionInfo& action : kActions) {
    if (action.name == word) return true;
  }
  return false;
}

}  // namespace wd::model
