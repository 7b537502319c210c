// The plain file changes of the portable code (folders, removals, renames, attributes), each
// passing a fault point before it acts. Code above the platform changes files only through these
// and the other file facilities of this layer, so that every such change can be cut in a test.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace wd::platform {

/// Creates one folder; an existing folder is no error. Fails with "mkdir <path>: <reason>".
Status CreateFolder(const std::filesystem::path& path);

/// Creates the folder and every missing folder above it, each new one with `perms` (best effort,
/// as on Windows, where only the owner-write bit means anything). Each folder made is its own
/// point. Fails with "mkdir <path>: <reason>".
Status CreateFolders(const std::filesystem::path& path, std::filesystem::perms perms);

/// Removes a file or a link as itself (never what it points to); a missing one is no error; a
/// folder is refused. Fails with "remove <path>: <reason>".
Status RemoveFile(const std::filesystem::path& path);

/// Removes an empty folder; a missing one is no error, one that holds anything stays (an error).
Status RemoveEmptyFolder(const std::filesystem::path& path);

/// Moves `from` to `to` in one step, replacing a file at `to` (Windows: not a read-only one, nor
/// one in use). Fails with "rename <from> to <to>: <reason>".
Status RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

/// Sets or clears the owner-write bit (on Windows the read-only attribute). Fails with
/// "chmod <path>: <reason>".
Status SetWritable(const std::filesystem::path& path, bool writable);

/// Replaces the permission bits (on Windows only owner-write has an effect). Fails with
/// "chmod <path>: <reason>".
Status SetPermissions(const std::filesystem::path& path, std::filesystem::perms perms);

}  // namespace wd::platform
