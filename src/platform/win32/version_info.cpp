// Version info facility: version.dll's GetFileVersionInfoSizeW, GetFileVersionInfoW and VerQueryValueW.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

/// The version resource of a file as GetFileVersionInfoW gives it for a program: the resource's
/// bytes at the start of a block of twice their length and 4 bytes (the rest is room the system
/// keeps for its own conversions and leaves unread here). Read with the loader's resource
/// functions from the file mapped as data, which is what version.dll does itself, but once a file
/// and without its search for language files beside it, which costs tens of milliseconds a call
/// under Wine. None when the file does not map as a program or has no version resource: then the
/// system's own functions answer, with their errors.
std::optional<std::vector<std::byte>> ReadResourceBlock(const std::wstring& file) {
  UniqueModule module(::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!module) return std::nullopt;
  constexpr WORD kVersionInfoId = 1;  // VS_VERSION_INFO
  HRSRC resource = ::FindResourceW(module.get(), MAKEINTRESOURCEW(kVersionInfoId), RT_VERSION);
  if (resource == nullptr) return std::nullopt;
  const DWORD length = ::SizeofResource(module.get(), resource);
  HGLOBAL loaded = ::LoadResource(module.get(), resource);
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  // A version resource states its length in 16 bits; a damaged file may claim more, or bytes past
  // its end. Such a file is left to the system's functions; only bytes inside the view are read.
  if (length == 0 || length > 0xFFFF || bytes == nullptr) return std::nullopt;
  MEMORY_BASIC_INFORMATION view{};
  if (::VirtualQuery(bytes, &view, sizeof view) == 0) return std::nullopt;
  const auto* viewEnd = static_cast<const std::byte*>(view.BaseAddress) + view.RegionSize;
  if (static_cast<const std::byte*>(bytes) + length > viewEnd) return std::nullopt;
  std::vector<std::byte> block(2 * static_cast<std::size_t>(length) + 4);
  std::memcpy(block.data(), bytes, length);
  return block;
}

class Win32VersionInfoImpl final : public VersionInfo {
 public:
  // Size() reads the whole block and Block() hands that over, so a file is read once.
  Result<std::uint32_t> Size(std::string_view path) override {
    auto dll = Dll();
    if (!dll) return std::unexpected(dll.error());
    const std::wstring file = Widen(path);
    if (auto block = ReadResourceBlock(file)) {
      const auto size = static_cast<std::uint32_t>(block->size());
      std::lock_guard lock(mutex_);
      readPath_ = file;
      read_ = std::move(*block);
      return size;
    }
    DWORD handle = 0;
    const DWORD size = (*dll)->getSize(file.c_str(), &handle);
    if (size == 0) return Fail(SystemError(LastErrorOr(ERROR_RESOURCE_DATA_NOT_FOUND)));
    return size;
  }

  Result<std::vector<std::byte>> Block(std::string_view path, std::uint32_t size) override {
    auto dll = Dll();
    if (!dll) return std::unexpected(dll.error());
    const std::wstring file = Widen(path);
    {
      std::lock_guard lock(mutex_);
      if (!read_.empty() && readPath_ == file && read_.size() == size) {
        readPath_.clear();
        return std::exchange(read_, {});
      }
    }
    std::vector<std::byte> block(size);
    if (!(*dll)->getInfo(file.c_str(), 0, size, block.data())) {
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

 private:
  std::mutex mutex_;
  std::wstring readPath_;  // the file whose block Size() read, for the Block() that follows
  std::vector<std::byte> read_;
};

}  // namespace

VersionInfo& Win32VersionInfo() {
  static Win32VersionInfoImpl versionInfo;
  return versionInfo;
}

}  // namespace wd::platform
