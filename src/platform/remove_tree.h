// Removing a folder tree without ever leaving it through a link, even one put in place while the
// removal runs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace wd::platform {

/// An entry that a removal had to leave where it was.
struct LeftEntry {
  std::filesystem::path path;
  bool folder = false;
  /// Left because it is in use: a running program or a loaded library, a file held open by a
  /// program that shares no deletion, a folder that is another process's current folder, a folder
  /// that still holds such an entry. Any other failure (access denied, a damaged entry) is not.
  bool inUse = false;
  /// What the system answered ("remove <path>: <reason>").
  std::string reason;
};

/// Removes the file, link or folder at `path` with everything below it. The folders that lead to
/// `path` are taken as they are (a link among them is the administrator's choice); from `path`
/// down, each folder is opened once without following links, listed through that opening, and
/// each entry is opened relative to it and removed through its own opening. A symbolic link or a
/// junction met anywhere, the path itself included, or put in place of a folder after it was
/// listed, is removed as a link: what it points to is never entered or touched. Read-only entries
/// are made writable first. A folder that cannot be opened for deletion (held by another process)
/// is still listed and emptied, and only the folder itself is left. A missing path is not an
/// error. Every entry is tried; the first failure is returned, and each entry that could not be
/// removed is added to `leftBehind` when given, the entries of a folder before the folder.
Status RemoveTreeWithoutFollowingLinks(const std::filesystem::path& path, std::vector<LeftEntry>* leftBehind = nullptr);

/// Removes the file, the link (never what it points to) or the empty folder at `path`; a folder
/// that holds anything stays, and that is an error. A missing path is not an error.
Status RemoveEntryWithoutFollowingLinks(const std::filesystem::path& path);

/// Renames the entry (a link as itself) to `to`, which must not exist: never over an entry of that
/// name. A running program or a loaded library can be renamed where it cannot be deleted.
Status RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

/// Called with each entry's path after its folder was listed and before the entry is opened, so
/// that a test can swap the entry for a link at the worst moment. Unset in the program.
using RemoveTreeHook = void (*)(const std::filesystem::path& entry);
void SetRemoveTreeHookForTesting(RemoveTreeHook hook);

/// Queues the file or folder for deletion when the system next starts (a folder goes only when it
/// is empty by then). Fails where the system has no such queue (the host build).
Status DeleteAtRestart(const std::filesystem::path& path);

}  // namespace wd::platform
