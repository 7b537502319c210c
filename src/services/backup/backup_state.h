// Which component backups are whole. A backup stopped part way (a kill, a power cut, a full disk)
// leaves some saved files of the new content beside others of the old: such a component backup is
// never restored, until a backup of that location runs to its end again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "common/json/record.h"

namespace wd::services::backup {

/// The state file's record: the backup locations (as configured) whose saved copy is being
/// changed or was left part way. No file, or an empty list: every saved copy is whole.
struct BackupState {
  std::vector<std::string> Incomplete;
  static constexpr auto JsonFields() { return std::tuple{json::F("Incomplete", &BackupState::Incomplete)}; }
};

/// "<Korvalis directory>\plugin\watchdog\watchdog_agent_backup_state.json"
std::string BackupStatePath();

/// The locations marked incomplete. A state file that cannot be read fails: the caller treats every
/// saved copy as doubtful.
Result<std::vector<std::string>> IncompleteLocations();

/// Marks the location incomplete (once) before its saved copy changes; written durably.
Status MarkIncomplete(std::string_view location);
/// Marks the location whole again, when every file of it was saved; the file goes with its last
/// entry.
Status MarkComplete(std::string_view location);

/// Why the component's saved copy is not whole: a marked location that it lies in or holds ("plugin"
/// and "plugin\asset" each cover the other), or a state that cannot be read; nothing when it is.
std::optional<std::string> IncompleteCovering(std::string_view component);

}  // namespace wd::services::backup
