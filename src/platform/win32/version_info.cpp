// Version info facility: version.dll's GetFileVersionInfoSizeW, GetFileVersionInfoW and VerQueryValueW.
#include <cstdint>
#include <string>

#include "platform/win32/backends_system.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"

namespace wd::platform {
namespace {

using win32::LastError;
using win32::SystemError;
using win32::Widen;

using GetFileVersionInfoSizeWFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
using GetFileVersionInfoWFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
using VerQueryValueWFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

struct ModuleTraits {
  using Handle = HMODULE;
  static Handle Invalid() noexcept { return nullptr; }
  static bool Close(Handle h) noexcept { return ::FreeLibrary(h) != FALSE; }
};
using UniqueModule = win32::UniqueHandle<ModuleTraits>;

template <class Fn>
Fn Resolve(HMODULE module, const char* name) {
  // Through void(*)() so that the compiler accepts the cast between function types.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

/// version.dll and its three functions, loaded once on first use.
struct VersionDll {
  UniqueModule module;
  DWORD loadError = ERROR_SUCCESS;
  GetFileVersionInfoSizeWFn getSize = nullptr;
  GetFileVersionInfoWFn getInfo = nullptr;
  VerQueryValueWFn query = nullptr;

  VersionDll() {
    // Only the system folder is searched, so that a version.dll beside the program is never taken.
    module.reset(::LoadLibraryExW(L"version.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!module && ::GetLastError() == ERROR_INVALID_PARAMETER) {
      // A system without the search flags (Windows 7 before its 2011 loader update).
      module.reset(::LoadLibraryW(L"version.dll"));
    }
    if (!module) {
      loadError = ::GetLastError();
      return;
    }
    getSize = Resolve<GetFileVersionInfoSizeWFn>(module.get(), "GetFileVersionInfoSizeW");
    getInfo = Resolve<GetFileVersionInfoWFn>(module.get(), "GetFileVersionInfoW");
    query = Resolve<VerQueryValueWFn>(module.get(), "VerQueryValueW");
    if (getSize == nullptr || getInfo == nullptr || query == nullptr) loadError = ERROR_PROC_NOT_FOUND;
  }
};

Result<const VersionDll*> Dll() {
  static const VersionDll dll;  // thread-safe initialisation on first use
  if (dll.loadError != ERROR_SUCCESS) return Fail(SystemError("loading version.dll", dll.loadError));
  return &dll;
}

/// The last error of a failed call, never 0 (a failure must not read as success).
DWORD LastErrorOr(DWORD fallback) {
  const DWORD err = ::GetLastError();
  return err != ERROR_SUCCESS ? err : fallback;
}

class Win32VersionInfoImpl final : public VersionInfo {
 public:
  Result<std::uint32_t> Size(std::string_view path) override {
    auto dll = Dll();
    if (!dll) return std::unexpected(dll.error());
    DWORD handle = 0;
    const DWORD size = (*dll)->getSize(Widen(path).c_str(), &handle);
    if (size == 0) return Fail(SystemError(LastErrorOr(ERROR_RESOURCE_DATA_NOT_FOUND)));
    return size;
  }

  Result<std::vector<std::byte>> Block(std::string_view path, std::uint32_t size) override {
    auto dll = Dll();
    if (!dll) return std::unexpected(dll.error());
    std::vector<std::byte> block(size);
    if (!(*dll)->getInfo(Widen(path).c_str(), 0, size, block.data())) {
      return Fail(SystemError(LastErrorOr(ERROR_RESOURCE_DATA_NOT_FOUND)));
    }
    return block;
  }

  Result<VersionValue> Query(std::span<const std::byte> block, std::string_view subBlock) override {
    // The system trusts the block's own length fields; an empty block has none to read.
    if (block.empty()) return Fail(SystemError(ERROR_INVALID_PARAMETER));
    auto dll = Dll();
    if (!dll) return std::unexpected(dll.error());
    void* value = nullptr;
    UINT length = 0;
    if (!(*dll)->query(block.data(), Widen(subBlock).c_str(), &value, &length)) {
      return Fail(SystemError(LastErrorOr(ERROR_RESOURCE_TYPE_NOT_FOUND)));
    }
    // The address is only compared, never dereferenced here: the caller checks it against the block.
    const auto offset = static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(value) -
                                                    reinterpret_cast<std::uintptr_t>(block.data()));
    return VersionValue{offset, length};
  }
};

}  // namespace

VersionInfo& Win32VersionInfo() {
  static Win32VersionInfoImpl versionInfo;
  return versionInfo;
}

}  // namespace wd::platform
