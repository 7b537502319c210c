// Links on Windows: any reparse point (symbolic link, junction, mount point). The C++ library
// sees through them, so the attributes are asked for directly.
#include "platform/links.h"

#include "platform/win32/strings.h"
#include "platform/win32/win32.h"

namespace wd::platform {

bool IsLink(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Status RemoveLink(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(win32::LastError());
  // A junction or a folder link is removed as an empty folder would be, which leaves the target
  // alone; a file link is deleted like a file.
  const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(path.c_str())
                                                                    : ::DeleteFileW(path.c_str());
  if (!removed) return Fail(win32::LastError());
  return Ok();
}

}  // namespace wd::platform
