// The agent's auto-update state: its package status database and the version plugin's status
// file. Removing both makes the agent start its updates over.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace wd::services::restore {

/// Logs the label with the path, removes the file, waits `pause`, removes it again (a file still in
/// use when the agent is being stopped may go on the second try). Removal errors are ignored.
void RemoveUpdateStateFile(std::string_view label, const std::string& path, std::chrono::seconds pause);

/// Removes the status database and the status file (2 s after each), then waits 2 s.
void DBFileVersionStatusCleanUp();

/// The two files' paths under the Korvalis directory.
std::string PackageStatusDatabase();
std::string VersionStatusFile();

}  // namespace wd::services::restore
