// Process helpers shared by the services: the image-name matching rule and the kill by image name
// through the system's taskkill and the legacy agent's kill program.
#pragma once

#include <string>
#include <string_view>

namespace wd::utils {

/// Whether a process list entry answers to a requested name: the image name in lower case, or
/// that name without its first ".exe", equals the request ignoring letter case. So
/// "tarvex-agent-core.exe", "TARVEX-AGENT-CORE.EXE" and "tarvex-agent-core" all match the
/// process tarvex-agent-core.exe; " tarvex-agent-core" does not.
bool ProcessNameMatches(std::string_view imageName, std::string_view requested);

/// The legacy agent's kill program: the legacy folder followed by "\DURVKill.exe" (with no legacy
/// folder, "\DURVKill.exe" on the current drive).
std::string LegacyKillProgram();

/// Starts `taskkill /im <name> /T /F` (from the system folder), waits 2 seconds, starts the legacy
/// kill program, waits 2 seconds. Both run hidden and are not waited for; failures to start are not
/// errors. The legacy kill program runs only when its path is absolute and names an existing file
/// (a legacy agent folder that holds it); otherwise it is skipped with a line in the common log.
/// Nothing is reported to the caller; a process of that name still running after taskkill's pause
/// is noted in the common log (a system without process-tree kill refuses "/T" and kills nothing).
void KillProcessByName(std::string_view name);

}  // namespace wd::utils
