// The WinHTTP backend of the HTTP facility, and the owner types of WinHTTP handles.
#pragma once

#include "platform/http.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"

#include <winhttp.h>

namespace wd::platform::win32 {

struct InternetHandleTraits {  // WinHTTP session, connection and request handles
  using Handle = HINTERNET;
  static Handle Invalid() noexcept { return nullptr; }
  static bool Close(Handle h) noexcept { return ::WinHttpCloseHandle(h) != FALSE; }
};
struct GlobalStringTraits {  // strings WinHTTP hands out for the caller to GlobalFree (proxy lookups)
  using Handle = wchar_t*;
  static Handle Invalid() noexcept { return nullptr; }
  static bool Close(Handle h) noexcept { return ::GlobalFree(h) == nullptr; }
};

using UniqueInternetHandle = UniqueHandle<InternetHandleTraits>;
using UniqueGlobalString = UniqueHandle<GlobalStringTraits>;

}  // namespace wd::platform::win32

namespace wd::platform {

/// The process's WinHTTP transport. It keeps one WinHTTP session per distinct proxy and
/// certificate setting for its whole life, so connections and TLS sessions are reused; it may be
/// used from several threads at once.
Http& Win32Http();

}  // namespace wd::platform
