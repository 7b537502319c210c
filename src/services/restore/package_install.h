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

/// Installs the files below `source` (every level) into `destination`, which exists:
///  1. each file is copied beside its target under a new unique name ("~<name>.<random>.new"),
///     created exclusively, so that nothing of the installation changes while a copy can still fail;
///  2. each existing target is moved aside to a unique name ("~<name>.<random>.old"; the system
///     lets a running program or a loaded DLL be renamed, not overwritten) and the new file is moved
///     into its place;
///  3. the set-aside files are deleted; one still in use is queued for deletion at the next start
///     of the system under its unique name, which no later installation uses.
/// A failure in step 1 or 2 puts every original back, removes what was staged and the folders the
/// install made, records "Failed to copy file <name>: <reason>" in the status record and is
/// returned. A link found where a file or folder goes is replaced, never written through.
/// Given `held`, every file is copied from where it is held, so that what was checked is what is
/// written; a file that is not held was not checked and is left out (logged).
Status copyFolderContents(std::string_view source, std::string_view destination, model::WatchdogExecutionContext& ctx,
                          const HeldFiles* held = nullptr);

/// Called before each step of an install with the step ("stage", "set aside", "move in") and the
/// target's path; a failure it returns stands for the system's. Unset in the program.
using InstallStepHook = std::function<Status(std::string_view step, const std::string& target)>;
void SetInstallStepHookForTesting(InstallStepHook hook);

}  // namespace wd::services::restore
