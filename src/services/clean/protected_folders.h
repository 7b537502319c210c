// Folders that can never be the agent's installation folder: removing one would take the system,
// its programs or its users' files with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wd::services::clean {

/// A Windows path text in one form for comparison: variables expanded, "/" as "\", runs of
/// separators and "." elements dropped, ".." applied, the blanks and dots that Windows drops from
/// the end of an element dropped, no final separator (but "c:\" for a drive root), the prefixes
/// "\\?\", "\\.\" and "\??\" taken off ("\\?\UNC\server\share" becomes "\\server\share"), ASCII
/// letters in lower case.
std::string NormalisedFolder(std::string_view path);

/// What the folder is when it is one that the uninstall must not delete ("a drive root" (a share's
/// root and a volume named by its GUID included), "the Windows folder", "a folder inside the
/// Windows folder", "a Program Files folder", "the ProgramData folder", "the user profiles
/// folder", "a user's profile folder" (the Default and Public profiles included), "a folder that
/// holds " one of these), or nothing when it may go. Folders are compared by what they are: each
/// one, the candidate and the system's, is resolved by the system (short 8.3 names, links,
/// "\\?\", "\??\" and UNC spellings) where it can be opened, by its spelling where not. The
/// system's folders come from the environment and from the system's profile list.
std::optional<std::string> ProtectedFolderKind(std::string_view folder);

}  // namespace wd::services::clean
