// UTF-8 <-> UTF-16 at the Windows boundary, and Win32 errors as Error values.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/win32/win32.h"

namespace wd::platform::win32 {

/// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring Widen(std::string_view utf8);
/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view utf16);

/// The system's message for a Win32 error code, without the trailing line break, or
/// "Win32 error N" when the system has none.
std::string SystemMessage(DWORD code);
/// An Error with the system's message and the code.
Error SystemError(DWORD code);
/// The same for GetLastError(), read at once.
Error LastError();
/// "context: message" with the code, for errors a backend wants to place.
Error SystemError(std::string_view context, DWORD code);

}  // namespace wd::platform::win32
