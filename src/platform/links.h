// Links in the file system (symbolic links, and on Windows junctions and other reparse points):
// what the program replaces or deletes must never be reached through one.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace wd::platform {

/// Whether the path itself is a link (not followed). A path that does not exist is no link.
bool IsLink(const std::filesystem::path& path);

/// Removes the link itself, never what it points to.
Status RemoveLink(const std::filesystem::path& path);

}  // namespace wd::platform
