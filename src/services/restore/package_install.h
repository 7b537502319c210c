// Putting a package's files into a component's folder whole or not at all. A program beside DLLs
// of another build is a broken installation that the health check cannot see (it reads only the
// programs' version resources), so a package that cannot go in whole leaves the old files as they
// were and the repair takes the backup instead.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/execution_context.h"
#include "platform/opened_file.h"

namespace wd::services::restore {

/// A package's files held open from their check to their copy, by their path below the package
/// folder ("lib\helper.dll"): while held, nobody can change them.
using HeldFiles = std::map<std::string, platform::OpenedFile, std::less<>>;

/// Installs the files below `source` (every level) into `destination`, which exists, whole or not at
/// all, through the install journal (install_journal.h):
///  1. the plan (each file's target, the unique names of its staged copy "~<name>.<random>.new"
///     and of its set-aside original "~<name>.<random>.old") is written to the journal, phase
///     "swapping";
///  2. each file is copied beside its target under its staged name, created exclusively and flushed
///     to the disk, so that nothing of the installation changes while a copy can still fail;
///  3. each existing target is moved aside (the system lets a running program or a loaded DLL be
///     renamed, not overwritten) and the new file is moved into its place;
///  4. the journal's phase becomes "committed", the set-aside files are deleted (one still in use is
///     queued for deletion at the next start of the system under its unique name), then the journal.
/// A failure in step 2 or 3 puts every original back, removes what was staged and the folders the
/// install made, records "Failed to copy file <name>: <reason>" in the status record and is
/// returned; an original that cannot be put back is named in the status record's errors and the
/// journal stays for the next run to finish. A run stopped anywhere is finished by the next one
/// (FinishInterruptedRepair). An earlier install left unfinished is finished first; when it cannot
/// be, the install refuses to start. A
/// link found where a file or folder goes is replaced, never written through.
/// Given `held`, every file is copied from where it is held, so that what was checked is what is
/// written; a file that is not held was not checked and is left out (logged). Before planning, what
/// an install stopped without a journal left in the folders it writes is cleared: staged names are
/// removed, a set-aside original whose target is missing is put back, others are removed.
Status copyFolderContents(std::string_view source, std::string_view destination, model::WatchdogExecutionContext& ctx,
                          const HeldFiles* held = nullptr);

/// The same for exactly the held files (by their path below `source`), every other file of
/// `source` left out without a word: the backup restore, which decides file by file what goes in.
Status installHeldFiles(std::string_view source, std::string_view destination, const HeldFiles& held,
                        model::WatchdogExecutionContext& ctx);

/// Called before each step of an install with the step ("stage", "set aside", "move in") and the
/// target's path; a failure it returns stands for the system's. Unset in the program.
using InstallStepHook = std::function<Status(std::string_view step, const std::string& target)>;
void SetInstallStepHookForTesting(InstallStepHook hook);

}  // namespace wd::services::restore
