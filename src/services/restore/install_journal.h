// The install journal: the plan of an install in progress, kept in the watchdog's folder, so that an
// install stopped at any point (a kill, the task's time limit, a power cut) is finished by the next
// run, back to the old files or on to the new ones, and never left half way.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "common/json/record.h"
#include "model/execution_context.h"

namespace wd::services::restore {

/// One file of the plan: where it goes, the name its original takes while set aside, the name the
/// new file has until it is moved in.
struct JournalFile {
  std::string Target;
  std::string Aside;
  std::string Staged;
  /// There was a file at the target when the install was planned.
  bool Original = false;
  static constexpr auto JsonFields() {
    using json::F;
    return std::tuple{F("Target", &JournalFile::Target), F("Aside", &JournalFile::Aside),
                      F("Staged", &JournalFile::Staged), F("Original", &JournalFile::Original)};
  }
};

inline constexpr std::string_view kPhaseSwapping = "swapping";
inline constexpr std::string_view kPhaseCommitted = "committed";

/// The journal's record. "swapping": nothing is final, an interruption rolls back; "committed":
/// every new file is in, an interruption rolls forward.
struct InstallJournal {
  std::string Component;
  std::string Phase;
  std::vector<JournalFile> Files;
  /// The folders the install makes, parents first: removed again, when empty, by a roll-back.
  std::vector<std::string> Folders;
  static constexpr auto JsonFields() {
    using json::F;
    return std::tuple{F("Component", &InstallJournal::Component), F("Phase", &InstallJournal::Phase),
                      F("Files", &InstallJournal::Files), F("Folders", &InstallJournal::Folders)};
  }
};

/// "<Korvalis directory>\plugin\watchdog\watchdog_agent_install_journal.json"
std::string InstallJournalPath();

/// Writes the journal with the program's durable state write (flushed, then moved into place).
Status WriteInstallJournal(const InstallJournal& journal);
/// Removes the journal; a missing one is not an error.
Status RemoveInstallJournal();

/// Puts every original of the journal back and removes what the install added (staged files, new
/// files that had no original, the folders it made when empty). Every file is tried; a failure is
/// logged, named in the status record's errors ("Could not put back ..."), and the first is
/// returned: the journal then stays, for the next run to try again.
Status RollBack(const InstallJournal& journal, model::WatchdogExecutionContext& ctx);
/// Finishes a committed install: each new file in place (a staged one not yet moved is moved in;
/// with neither, the original goes back rather than leave nothing), then the originals deleted, or
/// queued for deletion at the next start of the system when in use. Failures as RollBack's (an
/// original that cannot be deleted for another reason than being in use, or cannot be queued,
/// keeps the journal, for the next run to delete).
Status RollForward(const InstallJournal& journal, model::WatchdogExecutionContext& ctx);

/// Finishes the journal of an install stopped part way, when there is one: "swapping" rolled back,
/// "committed" rolled forward, then removed, the run log and the status record saying so. Fails,
/// naming why in the status record's errors, when it is not usable or cannot be finished (it then
/// stays).
Status FinishInstallJournal(model::WatchdogExecutionContext& ctx);

/// What the start of a run that may repair or back up finishes of earlier runs stopped part way:
///  - a state file's replacement cut short: its temporary file beside it is removed, or, when the
///    state file itself is gone and the temporary file reads as JSON, moved into its place;
///  - an install journal: "swapping" rolled back, "committed" rolled forward, then removed;
///  - a copy a stopped backup left in a saved folder that it marked incomplete;
///  - a package's download under its temporary name, and its extraction folder, in tmp.
/// The run log says what was finished and how. Never fails the run; what cannot be finished is
/// named in the status record's errors and tried again by the next run.
void FinishInterruptedRepair(model::WatchdogExecutionContext& ctx);

}  // namespace wd::services::restore
