// The rule of the last step of a whole-file replacement, shared by the backends.
#include "platform/durable_file.h"

#include <string>

#include "base/paths.h"
#include "platform/platform.h"

namespace wd::platform {

Status WriteFileAtomic(std::string_view pathText, std::string_view content) {
  return ReplaceFileDurably(NativePath(pathText), content);
}

std::string ReplacementTemporaryOriginal(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  if (name.size() < 1 + kEnd.size() || name.front() != '.' || !name.ends_with(kEnd)) return {};
  const std::string_view inner = name.substr(1, name.size() - 1 - kEnd.size());
  const std::size_t dot = inner.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == inner.size()) return {};
  if (inner.substr(dot + 1).find_first_not_of("0123456789-") != std::string_view::npos) return {};
  return std::string(inner.substr(0, dot));
}

bool IsReplacementTemporaryName(std::string_view name) { return !ReplacementTemporaryOriginal(name).empty(); }

Status FinishReplacement(bool targetExisted, const ReplacementSteps& steps, std::string_view temporaryName) {
  Status moved = steps.move();
  if (moved) return Ok();
  if (!targetExisted || steps.targetExists()) {
    steps.removeTemporary();
    return moved;
  }
  // The old file was removed and the new one did not take its place: the temporary file is all
  // there is, so it stays, and the move is tried again.
  for (int attempt = 1; attempt < kMoveTries; ++attempt) {
    Current().clock->Sleep(kMoveRetryPause);
    moved = steps.move();
    if (moved) return Ok();
  }
  return Fail(Error(moved.error().Message() + "; the new content is kept in " + std::string(temporaryName),
                    moved.error().Code()));
}

}  // namespace wd::platform
