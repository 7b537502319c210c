// Removing a folder tree without ever leaving it through a link.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace wd::platform {

/// Removes the file, link or folder at `path` with everything below it. A symbolic link or a
/// junction met anywhere (the path itself included) is removed as a link; what it points to is
/// never entered or touched. Read-only files are made writable first. A missing path is not an
/// error. Every entry is tried; the first failure is returned.
Status RemoveTreeWithoutFollowingLinks(const std::filesystem::path& path);

}  // namespace wd::platform
