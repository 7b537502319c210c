// Whole-file replacement that survives a crash: the new content reaches the disk before it
// takes the old file's place.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wd::platform {

/// Writes `content` to a new temporary file beside `target`, flushes it to the disk and moves it
/// over `target` in one step (a file others hold open is replaced where the system allows it).
/// When the move fails and the old file is still there, the temporary file is removed and the
/// error returned. When the old file is gone (a replacement that failed half way), the temporary
/// file holds the only copy of the data: see FinishReplacement.
Status ReplaceFileDurably(const std::filesystem::path& target, std::string_view content);

/// ReplaceFileDurably for a Windows path text: a crash or a full disk leaves either the old or the
/// new content, never a mix.
Status WriteFileAtomic(std::string_view pathText, std::string_view content);

/// The temporary file's name is ".<file name>.<digits>.tmp" (digits and dashes, chosen by the
/// backend) beside the target. Whether `name` (no folder) is such a name:
bool IsReplacementTemporaryName(std::string_view name);
/// The file name a replacement's temporary name was made for; empty when it is not such a name.
std::string ReplacementTemporaryOriginal(std::string_view name);

/// The last step of a replacement, given as operations so that its rule holds for every backend.
struct ReplacementSteps {
  std::function<Status()> move;            ///< moves the temporary file over the target
  std::function<bool()> targetExists;      ///< false only when the system says it is not there
  std::function<void()> removeTemporary;
};

/// How often the move is tried when the target is gone, and the pause between tries.
inline constexpr int kMoveTries = 5;
inline constexpr std::chrono::milliseconds kMoveRetryPause{1000};

/// Moves the temporary file into place. A failure while the old file is still there (or when
/// there was none) removes the temporary file and returns the error. A failure that leaves no
/// file at the target never removes the temporary file: the move is tried again, up to
/// kMoveTries times with a pause between tries (through the platform's sleeper), and if it still
/// fails the error says where the data is ("...; the new content is kept in <temporary>").
Status FinishReplacement(bool targetExisted, const ReplacementSteps& steps, std::string_view temporaryName);

}  // namespace wd::platform
