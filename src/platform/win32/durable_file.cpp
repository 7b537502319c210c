// Durable whole-file replacement on Windows: write, FlushFileBuffers, then move into place.
#include "platform/durable_file.h"

#include <atomic>
#include <string>

#include "base/paths.h"
#include "platform/win32/fault_point.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"

namespace wd::platform {

using win32::LastError;
using win32::UniqueFileHandle;

Status ReplaceFileDurably(const std::filesystem::path& target, std::string_view content) {
  static std::atomic<unsigned> counter{0};
  std::wstring dir = target.parent_path().wstring();
  if (dir.empty()) dir = L".";
  const std::wstring tmp = dir + L"\\." + target.filename().wstring() + L"." +
                           std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L".tmp";
  const std::wstring dst = target.wstring();

  const std::string tmpText = PathText(std::filesystem::path(tmp));
  UniqueFileHandle file(win32::Injected("create", tmpText)
                            ? INVALID_HANDLE_VALUE
                            : ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                            nullptr));
  if (!file) return Fail(LastError());
  auto discard = [&](Error e) {
    file.reset();
    ::DeleteFileW(tmp.c_str());
    return Fail(std::move(e));
  };
  if (win32::Injected("write", tmpText)) return discard(LastError());
  std::size_t done = 0;
  while (done < content.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), content.data() + done, chunk, &written, nullptr)) return discard(LastError());
    done += written;
  }
  if (win32::Injected("flush", tmpText) || !::FlushFileBuffers(file.get())) return discard(LastError());
  file.reset();

  // Windows never replaces a folder with a file (access denied); Wine's replacement would remove
  // the folder with everything in it, so the refusal is made here for both.
  const DWORD existing = ::GetFileAttributesW(dst.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::DeleteFileW(tmp.c_str());
    return Fail(win32::SystemError(ERROR_ACCESS_DENIED));
  }

  ReplacementSteps steps;
  steps.move = [&]() -> Status {
    if (win32::Injected("rename", tmpText + " to " + PathText(target))) return Fail(LastError());
    if (::MoveFileExW(tmp.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return Ok();
    DWORD err = ::GetLastError();
    // A destination that someone holds open (with delete sharing) can still be replaced.
    if (err == ERROR_ACCESS_DENIED &&
        ::ReplaceFileW(dst.c_str(), tmp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
      return Ok();
    }
    if (err == ERROR_ACCESS_DENIED) err = ::GetLastError();
    return Fail(win32::SystemError(err));
  };
  steps.targetExists = [&] {
    if (::GetFileAttributesW(dst.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD err = ::GetLastError();
    return err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND;
  };
  steps.removeTemporary = [&] {
    if (!win32::Injected("remove", tmpText)) ::DeleteFileW(tmp.c_str());
  };
  // ReplaceFileW can fail after it has moved the old file away (1176, 1177): then the temporary
  // file must not be lost.
  return FinishReplacement(existing != INVALID_FILE_ATTRIBUTES, steps, win32::Narrow(tmp));
}

}  // namespace wd::platform
