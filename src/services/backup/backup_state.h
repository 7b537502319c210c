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
#include "model/execution_context.h"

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

/// One durable write for several changes: the `marked` locations become incomplete, the `whole`
/// ones whole again (the file goes with its last entry). Nothing to change writes nothing. A state
/// file that cannot be read is replaced when anything is marked (it cannot say which saved copies
/// are whole, so none is), and fails otherwise.
Status UpdateMarks(const std::vector<std::string>& marked, const std::vector<std::string>& whole);
/// Marks the location incomplete (once) before its saved copy changes; written durably.
Status MarkIncomplete(std::string_view location);
/// Marks exactly these locations incomplete (every saved copy is doubtful); none removes the file.
Status MarkOnlyIncomplete(const std::vector<std::string>& locations);
/// Marks the location whole again, when every file of it was saved; the file goes with its last
/// entry.
Status MarkComplete(std::string_view location);

/// Why the component's saved copy is not whole: a marked location that it lies in or holds ("plugin"
/// and "plugin\asset" each cover the other), or a state that cannot be read; nothing when it is.
std::optional<std::string> IncompleteCovering(std::string_view component);

/// What a backup stopped part way left in a saved folder under the program's own names (a copy
/// being written), or an earlier version saved there (a set-aside file): removed (one level, as
/// the backup saves), each named in the run log; one that cannot be removed is named in the
/// status record's errors.
void RemoveOwnWorkingFiles(const std::string& savedFolder, model::WatchdogExecutionContext& ctx);

}  // namespace wd::services::backup
