// Process table facility over toolhelp snapshots, OpenProcess/TerminateProcess and the process token.
#include <cwchar>
#include <string>

#include "platform/win32/backends_processes.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"

#include <tlhelp32.h>

namespace wd::platform {
namespace {

using win32::LastError;
using win32::Narrow;
using win32::SystemError;
using win32::UniqueKernelHandle;
using win32::UniqueProcessHandle;
using win32::UniqueSnapshotHandle;
using win32::Widen;

// The one-entry privilege list is passed with its own size, which the system expects to be 16.
static_assert(sizeof(TOKEN_PRIVILEGES) == 16);

ProcessEntry FromSystem(const PROCESSENTRY32W& e) {
  const std::size_t length = ::wcsnlen(e.szExeFile, sizeof e.szExeFile / sizeof e.szExeFile[0]);
  return {e.th32ProcessID, Narrow(std::wstring_view(e.szExeFile, length))};
}

class Win32ProcessTableImpl final : public ProcessTable {
 public:
  ProcessWalk Snapshot() override {
    ProcessWalk walk;
    UniqueSnapshotHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
      walk.error = LastError();
      return walk;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    BOOL more = ::Process32FirstW(snapshot.get(), &entry);
    while (more) {
      walk.entries.push_back(FromSystem(entry));
      more = ::Process32NextW(snapshot.get(), &entry);
    }
    // The list ends with ERROR_NO_MORE_FILES; anything else cut the walk short (a failed first
    // entry leaves the list empty).
    const DWORD err = ::GetLastError();
    if (err != ERROR_NO_MORE_FILES) walk.error = SystemError(err);
    return walk;
  }

  Result<std::string> ImageName(std::uint32_t pid) override {
    UniqueProcessHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return Fail(LastError());
    // A process that has ended can still be opened while a handle to it is open somewhere.
    if (::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return Fail(SystemError(ERROR_INVALID_PARAMETER));
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      DWORD length = static_cast<DWORD>(path.size());
      if (::QueryFullProcessImageNameW(process.get(), 0, path.data(), &length)) {
        path.resize(length);
        break;
      }
      if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) return Fail(LastError());
      path.resize(path.size() * 2);
    }
    const std::size_t cut = path.find_last_of(L"\\/");
    return Narrow(cut == std::wstring::npos ? std::wstring_view(path) : std::wstring_view(path).substr(cut + 1));
  }

  Status Terminate(std::uint32_t pid, std::uint32_t exitCode) override {
    UniqueProcessHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    if (!process) return Fail(LastError());
    if (!::TerminateProcess(process.get(), exitCode)) return Fail(LastError());
    return Ok();
  }

  /// AdjustTokenPrivileges succeeds with ERROR_NOT_ALL_ASSIGNED when the account does not hold the
  /// privilege; that answer is not looked at, as callers expect.
  Status EnablePrivilege(std::string_view name) override {
    UniqueKernelHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.put())) return Fail(LastError());
    LUID luid{};
    if (!::LookupPrivilegeValueW(nullptr, Widen(name).c_str(), &luid)) return Fail(LastError());
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid = luid;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!::AdjustTokenPrivileges(token.get(), FALSE, &privileges, sizeof(TOKEN_PRIVILEGES), nullptr, nullptr)) {
      return Fail(LastError());
    }
    return Ok();
  }

  std::uint32_t CurrentProcessId() override { return ::GetCurrentProcessId(); }
};

}  // namespace

ProcessTable& Win32ProcessTable() {
  static Win32ProcessTableImpl table;
  return table;
}

}  // namespace wd::platform
