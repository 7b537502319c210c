// New files on Windows: CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT, so a link at the name makes
// the creation fail instead of creating the file where the link points.
#include "platform/new_file.h"

#include <algorithm>

#include "base/paths.h"
#include "platform/remove_tree.h"
#include "platform/win32/fault_point.h"
#include "platform/win32/strings.h"
#include "platform/win32/win32.h"

namespace wd::platform {
namespace {

std::intptr_t ToInt(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }
HANDLE ToHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

Result<NewFile> NewFile::Create(const std::filesystem::path& path) {
  auto open = [&] {
    return ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE h = win32::Injected("create", PathText(path)) ? INVALID_HANDLE_VALUE : open();
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      return Fail(win32::SystemError("create " + PathText(path), code));
    }
    // Whatever has the name goes first, links unfollowed, a folder only when empty; something
    // put back in between makes the second creation fail.
    if (Status cleared = RemoveEntryWithoutFollowingLinks(path); !cleared) {
      return Fail(Error("create " + PathText(path) + ": " + cleared.error().Message(), cleared.error().Code()));
    }
    h = open();
    if (h == INVALID_HANDLE_VALUE) return Fail(win32::SystemError("create " + PathText(path), ::GetLastError()));
  }
  return NewFile(ToInt(h), path);
}

void NewFile::Release() noexcept {
  if (handle_ != kNone) ::CloseHandle(ToHandle(handle_));
  handle_ = kNone;
}

Status NewFile::Write(std::span<const std::byte> bytes) {
  if (handle_ == kNone) return Fail(win32::SystemError("write " + PathText(path_), ERROR_INVALID_HANDLE));
  if (win32::Injected("write", PathText(path_))) return Fail(win32::SystemError("write " + PathText(path_), ::GetLastError()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(ToHandle(handle_), bytes.data() + done, chunk, &put, nullptr)) {
      return Fail(win32::SystemError("write " + PathText(path_), ::GetLastError()));
    }
    if (put == 0) return Fail(win32::SystemError("write " + PathText(path_), ERROR_DISK_FULL));
    done += put;
  }
  return Ok();
}

Status NewFile::Close() {
  if (handle_ == kNone) return Ok();
  HANDLE h = ToHandle(handle_);
  handle_ = kNone;
  if (!::CloseHandle(h)) return Fail(win32::SystemError("close " + PathText(path_), ::GetLastError()));
  return Ok();
}

}  // namespace wd::platform
