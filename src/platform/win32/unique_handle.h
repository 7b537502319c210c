// Move-only owners of operating-system handles: one template, one traits record per kind.
#pragma once

#include <utility>

#include "platform/win32/win32.h"

namespace wd::platform::win32 {

template <class Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(Handle h) noexcept : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  Handle get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != Traits::Invalid(); }
  Handle release() noexcept { return std::exchange(h_, Traits::Invalid()); }
  /// Closes the held handle (if any) and takes `h`. Returns false when the close failed.
  bool reset(Handle h = Traits::Invalid()) noexcept {
    bool ok = true;
    Handle old = std::exchange(h_, h);
    if (old != Traits::Invalid()) ok = Traits::Close(old);
    return ok;
  }
  /// For out-parameters: closes what is held and gives the address to fill.
  Handle* put() noexcept {
    reset();
    return &h_;
  }

 private:
  Handle h_ = Traits::Invalid();
};

struct HandleTraits {  // kernel handles whose "none" is NULL (processes, threads, tokens, pipes)
  using Handle = HANDLE;
  static Handle Invalid() noexcept { return nullptr; }
  static bool Close(Handle h) noexcept { return ::CloseHandle(h) != FALSE; }
};
struct FileHandleTraits {  // kernel handles whose "none" is INVALID_HANDLE_VALUE (files, snapshots)
  using Handle = HANDLE;
  static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static bool Close(Handle h) noexcept { return ::CloseHandle(h) != FALSE; }
};
struct HkeyTraits {
  using Handle = HKEY;
  static Handle Invalid() noexcept { return nullptr; }
  static bool Close(Handle h) noexcept { return ::RegCloseKey(h) == ERROR_SUCCESS; }
};
struct ScHandleTraits {
  using Handle = SC_HANDLE;
  static Handle Invalid() noexcept { return nullptr; }
  static bool Close(Handle h) noexcept { return ::CloseServiceHandle(h) != FALSE; }
};
struct EventSourceTraits {
  using Handle = HANDLE;
  static Handle Invalid() noexcept { return nullptr; }
  static bool Close(Handle h) noexcept { return ::DeregisterEventSource(h) != FALSE; }
};

using UniqueHkey = UniqueHandle<HkeyTraits>;
using UniqueScHandle = UniqueHandle<ScHandleTraits>;
using UniqueFileHandle = UniqueHandle<FileHandleTraits>;
using UniqueSnapshotHandle = UniqueHandle<FileHandleTraits>;
using UniqueProcessHandle = UniqueHandle<HandleTraits>;
using UniqueKernelHandle = UniqueHandle<HandleTraits>;
using UniqueEventSource = UniqueHandle<EventSourceTraits>;

}  // namespace wd::platform::win32
