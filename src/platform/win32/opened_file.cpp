// Opened files on Windows: sharing read only, so nobody writes, renames or deletes the file while
// it is held; FILE_FLAG_OPEN_REPARSE_POINT, so a link is opened as itself and refused.
#include "platform/opened_file.h"

#include <algorithm>

#include "base/paths.h"
#include "platform/links.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"

namespace wd::platform {
namespace {

HANDLE ToHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

Result<OpenedFile> OpenedFile::Open(std::string_view path) {
  const std::string context = "open " + std::string(path);
  win32::UniqueFileHandle file(::CreateFileW(NativePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return Fail(win32::SystemError(context, ::GetLastError()));
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &info, sizeof info)) {
    return Fail(win32::SystemError(context, ::GetLastError()));
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Fail(context + ": is a folder");
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkReparseTag(info.ReparseTag)) {
    return Fail(context + ": is a link, which is not followed");
  }
  return OpenedFile(reinterpret_cast<std::intptr_t>(file.release()), std::string(path));
}

void OpenedFile::Release() noexcept {
  if (handle_ != kNone) ::CloseHandle(ToHandle(handle_));
  handle_ = kNone;
}

Result<std::string> OpenedFile::ReadAt(std::uint64_t offset, std::size_t count) const {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    // The offset goes with each read: the handle's own position is anyone's who reads through it.
    OVERLAPPED at{};
    const std::uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(ToHandle(handle_), bytes.data() + done, chunk, &got, &at)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      return Fail(win32::SystemError("read " + path_, code));
    }
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace wd::platform
