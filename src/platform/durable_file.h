// Whole-file replacement that survives a crash: the new content reaches the disk before it
// takes the old file's place.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/base/error.h"

namespace wd::platform {

/// Writes `content` to a new temporary file beside `target`, flushes it to the disk and moves it
/// over `target` in one step (a file others hold open is replaced where the system allows it).
/// On any failure the old file is left as it was, the temporary file is removed, and the error
/// is returned.
Status ReplaceFileDurably(const std::filesystem::path& target, std::string_view content);

}  // namespace wd::platform
