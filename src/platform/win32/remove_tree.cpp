// Tree removal on Windows by handle. Each folder is opened once with FILE_FLAG_OPEN_REPARSE_POINT
// (never followed), listed through that handle, and each entry is opened relative to it
// (NtCreateFile with a root directory and FILE_OPEN_REPARSE_POINT) and deleted through its own
// handle (FileDispositionInfo). A name swapped for a junction after the listing is then opened as
// the junction it is, and unlinked; the path is never looked up again from the top. A folder that
// cannot be opened for deletion (another process has it as its current folder, which Windows
// holds open without shared deletion) is opened again without delete access and emptied all the
// same: only the folder itself is left.
#include "platform/remove_tree.h"

#include <optional>
#include <string>

#include "base/paths.h"
#include "platform/links.h"
#include "platform/win32/fault_point.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"

#include <winternl.h>

namespace wd::platform {
namespace {

using win32::SystemError;
using win32::UniqueFileHandle;

RemoveTreeHook g_hook = nullptr;

// What an entry is opened with: enough to read its kind, clear its read-only bit, list it when it
// is a folder, and delete it.
constexpr ACCESS_MASK kAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE;
// What a folder refused to `kAccess` is opened with again: enough to list it.
constexpr ACCESS_MASK kListAccess = FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool Missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Another program holds the entry open without sharing its deletion.
bool Shared(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }

struct Removal {
  std::optional<Error> first;
  std::vector<LeftEntry>* leftBehind;

  /// Records the failure; gives whether the entry was left because it is in use.
  bool Failed(const std::filesystem::path& path, std::string_view op, DWORD code, bool folder, bool inUse) {
    Error error = SystemError(std::string(op) + " " + PathText(path), code);
    if (leftBehind != nullptr) leftBehind->push_back({path, folder, inUse, error.Message()});
    if (!first) first = std::move(error);
    return inUse;
  }
};

/// The entry `name` of the folder open as `folder`, opened as itself (only when it is a folder, with
/// `folderOnly`); the Win32 code on failure.
HANDLE OpenRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, DWORD& code, bool folderOnly = false) {
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      ::NtCreateFile(&handle, access, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
                     FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT |
                         (folderOnly ? FILE_DIRECTORY_FILE : 0),
                     nullptr, 0);
  if (!NT_SUCCESS(status)) {
    code = ::RtlNtStatusToDosError(status);
    return INVALID_HANDLE_VALUE;
  }
  code = ERROR_SUCCESS;
  return handle;
}

/// The names in the folder, through its handle.
std::vector<std::wstring> ListNames(HANDLE folder, DWORD& code) {
  std::vector<std::wstring> names;
  alignas(8) static thread_local std::byte buffer[64 * 1024];
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  code = ERROR_SUCCESS;
  for (;;) {
    if (!::GetFileInformationByHandleEx(folder, kind, buffer, sizeof buffer)) {
      const DWORD last = ::GetLastError();
      if (last != ERROR_NO_MORE_FILES) code = last;
      return names;
    }
    kind = FileIdBothDirectoryInfo;
    for (auto* at = buffer;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.push_back(std::move(name));
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
}

/// Removes the entry (with what it holds when `descend`); gives whether it was left because it, or
/// something in it, is in use. `refused` is the answer to the opening for deletion when `entry`
/// was opened without delete access instead: a folder is then only emptied, anything else left.
bool RemoveEntry(UniqueFileHandle entry, const std::filesystem::path& path, Removal& removal, bool descend = true,
                 DWORD refused = ERROR_SUCCESS) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    if (refused != ERROR_SUCCESS) return removal.Failed(path, "open", refused, false, Shared(refused));
    return removal.Failed(path, "stat", ::GetLastError(), false, false);
  }
  const bool link = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkReparseTag(tag.ReparseTag);
  const bool folder = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link;
  if (refused != ERROR_SUCCESS && !folder) return removal.Failed(path, "open", refused, false, Shared(refused));
  if (refused == ERROR_SUCCESS && (tag.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      !win32::Injected("chmod", PathText(path))) {
    FILE_BASIC_INFO basic{};  // zero times stay as they are
    basic.FileAttributes = tag.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    (void)::SetFileInformationByHandle(entry.get(), FileBasicInfo, &basic, sizeof basic);
  }
  bool holdsInUse = false;
  if (folder && descend) {
    DWORD code = ERROR_SUCCESS;
    const std::vector<std::wstring> names = ListNames(entry.get(), code);
    if (code != ERROR_SUCCESS) removal.Failed(path, "list", code, true, false);
    for (const auto& name : names) {
      const std::filesystem::path childPath = path / name;
      if (g_hook != nullptr) g_hook(childPath);
      UniqueFileHandle child(OpenRelative(entry.get(), name, kAccess, code));
      DWORD childRefused = ERROR_SUCCESS;
      if (!child && !Missing(code)) {
        childRefused = code;
        child.reset(OpenRelative(entry.get(), name, kListAccess, code, true));
        if (!child && !Missing(code)) {
          holdsInUse = removal.Failed(childPath, "open", childRefused, false, Shared(childRefused)) || holdsInUse;
          continue;
        }
      }
      if (!child) continue;
      holdsInUse = RemoveEntry(std::move(child), childPath, removal, true, childRefused) || holdsInUse;
    }
  }
  // Emptied, and left after its entries: in use when it was refused for sharing.
  if (refused != ERROR_SUCCESS) return removal.Failed(path, "open", refused, true, Shared(refused));
  // A link goes as the link it is; the entry is deleted when its handle closes. A file opened for
  // deletion that still refuses it is a running program's image or a loaded library (the system
  // answers "access denied" for those, the read-only bit being cleared above).
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (win32::Injected(folder ? "rmdir" : "remove", PathText(path)) ||
      !::SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
    const DWORD code = ::GetLastError();
    const bool inUse = folder ? holdsInUse : (code == ERROR_ACCESS_DENIED || code == ERROR_USER_MAPPED_FILE || Shared(code));
    return removal.Failed(path, "remove", code, folder, inUse);
  }
  if (!entry.reset()) return removal.Failed(path, "remove", ::GetLastError(), folder, holdsInUse);
  return false;
}

}  // namespace

void SetRemoveTreeHookForTesting(RemoveTreeHook hook) { g_hook = hook; }

namespace {

Status RemoveTop(const std::filesystem::path& path, std::vector<LeftEntry>* leftBehind, bool descend) {
  std::wstring text = path.wstring();
  while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
  const std::filesystem::path top(text);
  if (g_hook != nullptr) g_hook(top);
  auto open = [&](ACCESS_MASK access) {
    return ::CreateFileW(text.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  UniqueFileHandle entry(open(kAccess));
  Removal removal{std::nullopt, leftBehind};
  DWORD refused = ERROR_SUCCESS;
  if (!entry) {
    refused = ::GetLastError();
    if (Missing(refused)) return Ok();
    entry.reset(open(kListAccess));
    if (!entry) {
      removal.Failed(top, "open", refused, false, Shared(refused));
      return Fail(*removal.first);
    }
  }
  (void)RemoveEntry(std::move(entry), top, removal, descend, refused);
  if (removal.first) return Fail(*removal.first);
  return Ok();
}

}  // namespace

Status RemoveTreeWithoutFollowingLinks(const std::filesystem::path& path, std::vector<LeftEntry>* leftBehind) {
  return RemoveTop(path, leftBehind, true);
}

Status RemoveEntryWithoutFollowingLinks(const std::filesystem::path& path) { return RemoveTop(path, nullptr, false); }

Status RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an entry at `to` makes the move fail; a link at `from` is
  // renamed itself.
  if (win32::Injected("rename", PathText(from) + " to " + PathText(to)) || !::MoveFileExW(from.c_str(), to.c_str(), 0)) {
    return Fail(SystemError("rename " + PathText(from) + " to " + PathText(to), ::GetLastError()));
  }
  return Ok();
}

Status DeleteAtRestart(const std::filesystem::path& path) {
  if (win32::Injected("delete at restart", PathText(path)) ||
      !::MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    return Fail(SystemError("delete " + PathText(path) + " at restart", ::GetLastError()));
  }
  return Ok();
}

}  // namespace wd::platform
