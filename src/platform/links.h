// Links in the file system (symbolic links, and on Windows junctions): what the program replaces
// or deletes must never be reached through one.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace wd::platform {

/// Whether a Windows reparse point with this tag is a link: only symbolic links and junctions
/// (mount points) lead somewhere else. Other tags (cloud-file placeholders, deduplicated files,
/// ...) mark ordinary files and folders whose data the system keeps in its own way.
constexpr bool IsLinkReparseTag(std::uint32_t tag) {
  constexpr std::uint32_t kSymbolicLink = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
  constexpr std::uint32_t kMountPoint = 0xA0000003;    // IO_REPARSE_TAG_MOUNT_POINT (junctions)
  return tag == kSymbolicLink || tag == kMountPoint;
}

/// Whether the path itself is a link (not followed). A path that does not exist is no link.
bool IsLink(const std::filesystem::path& path);

/// Removes the link itself, never what it points to.
Status RemoveLink(const std::filesystem::path& path);

/// The path the system keeps for an existing entry, every link on the way followed: on Windows
/// the final path of its opening ("\\?\C:\Windows", "\\?\UNC\server\share\x", or
/// "\\?\Volume{...}\x" for a volume without a drive letter), whatever spelling named it (short
/// 8.3 names, "\\?\", "\??\", a drive letter of another volume's folder); elsewhere the
/// canonical path. Fails for an entry that cannot be opened.
Result<std::filesystem::path> FinalPath(const std::filesystem::path& path);

}  // namespace wd::platform
