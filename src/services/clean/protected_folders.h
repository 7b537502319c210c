// Folders that can never be the agent's installation folder: removing one would take the system,
// its programs or its users' files with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wd::services::clean {

/// A Windows path text in one form for comparison: variables expanded, "/" as "\", runs of
/// separators and "." elements dropped, ".." applied, the blanks and dots that Windows drops from
/// the end of an element dropped, no final separator (but "c:\" for a drive root), "\\?\" taken
/// off, ASCII letters in lower case.
std::string NormalisedFolder(std::string_view path);

/// What the folder is when it is one that the uninstall must not delete ("a drive root", "the
/// Windows folder", "a Program Files folder", "the ProgramData folder", "the user profiles
/// folder", "a user's profile folder"), or nothing when it may go. The system's folders come from
/// the environment and, for the profiles folder, from the system's profile list.
std::optional<std::string> ProtectedFolderKind(std::string_view folder);

}  // namespace wd::services::clean
