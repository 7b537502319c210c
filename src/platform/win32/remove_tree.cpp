// Tree removal on Windows. The C++ library's remove_all asks for a path's status through the link
// on this system, so it would descend into a junction and empty the folder it points to; here
// every entry's own attributes are read (GetFileAttributesW and FindNextFileW report a reparse
// point without following it) and a reparse point is removed as the link it is.
#include "platform/remove_tree.h"

#include <optional>
#include <string>

#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"

namespace wd::platform {
namespace {

using win32::LastError;
using win32::Narrow;
using win32::SystemError;

struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static bool Close(Handle h) noexcept { return ::FindClose(h) != FALSE; }
};
using UniqueFindHandle = win32::UniqueHandle<FindHandleTraits>;

void Keep(std::optional<Error>& first, const std::wstring& path, const Error& e) {
  if (!first) first = Error("remove " + Narrow(path) + ": " + e.Message(), e.Code());
}

bool Missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

void RemoveEntry(const std::wstring& path, DWORD attributes, std::optional<Error>& first) {
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A junction or a directory link goes with RemoveDirectoryW, a file link with DeleteFileW;
    // both act on the link itself.
    const BOOL removed = directory ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    if (!removed && !Missing(::GetLastError())) Keep(first, path, LastError());
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    (void)::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (!directory) {
    if (!::DeleteFileW(path.c_str()) && !Missing(::GetLastError())) Keep(first, path, LastError());
    return;
  }
  WIN32_FIND_DATAW found{};
  UniqueFindHandle find(::FindFirstFileW((path + L"\\*").c_str(), &found));
  if (!find) {
    if (!Missing(::GetLastError())) Keep(first, path, LastError());
  } else {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      RemoveEntry(path + L"\\" + name, found.dwFileAttributes, first);
    } while (::FindNextFileW(find.get(), &found));
    if (const DWORD code = ::GetLastError(); code != ERROR_NO_MORE_FILES) Keep(first, path, SystemError(code));
  }
  if (!::RemoveDirectoryW(path.c_str()) && !Missing(::GetLastError())) Keep(first, path, LastError());
}

}  // namespace

Status RemoveTreeWithoutFollowingLinks(const std::filesystem::path& path) {
  std::wstring text = path.wstring();
  while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
  const DWORD attributes = ::GetFileAttributesW(text.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (Missing(code)) return Ok();
    return Fail(SystemError(code));
  }
  std::optional<Error> first;
  RemoveEntry(text, attributes, first);
  if (first) return Fail(*first);
  return Ok();
}

}  // namespace wd::platform
