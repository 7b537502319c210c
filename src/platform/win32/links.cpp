// Links on Windows: reparse points tagged as symbolic links or junctions. The C++ library sees
// through them, so the entry is opened itself and its tag read.
#include "platform/links.h"

#include "base/paths.h"
#include "platform/win32/fault_point.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"

namespace wd::platform {

bool IsLink(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  win32::UniqueFileHandle entry(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                              nullptr));
  FILE_ATTRIBUTE_TAG_INFO info{};
  // A reparse point whose tag cannot be read is taken for a link: it is not written through.
  if (!entry || !::GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &info, sizeof info)) return true;
  return IsLinkReparseTag(info.ReparseTag);
}

Status RemoveLink(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(win32::LastError());
  // A junction or a folder link is removed as an empty folder would be, which leaves the target
  // alone; a file link is deleted like a file.
  const BOOL removed = win32::Injected("remove link", PathText(path))          ? FALSE
                       : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(path.c_str())
                                                                      : ::DeleteFileW(path.c_str());
  if (!removed) return Fail(win32::LastError());
  return Ok();
}

Result<std::filesystem::path> FinalPath(const std::filesystem::path& path) {
  // No access to the data is asked, so that no program's sharing refuses the opening.
  win32::UniqueFileHandle entry(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry) return Fail(win32::SystemError("open " + PathText(path), ::GetLastError()));
  // A volume without a drive letter has no DOS name: its GUID name then.
  for (const DWORD volume : {VOLUME_NAME_DOS, VOLUME_NAME_GUID}) {
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = ::GetFinalPathNameByHandleW(entry.get(), text.data(), static_cast<DWORD>(text.size()),
                                                  FILE_NAME_NORMALIZED | volume);
      if (n == 0) break;
      if (n < text.size()) {
        text.resize(n);
        return std::filesystem::path(text);
      }
      text.assign(n, L'\0');
    }
  }
  return Fail(win32::SystemError("resolve " + PathText(path), ::GetLastError()));
}

}  // namespace wd::platform
