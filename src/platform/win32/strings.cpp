// UTF conversions and system error texts.
#include "platform/win32/strings.h"

#include <memory>

namespace wd::platform::win32 {

std::wstring Widen(std::string_view utf8) {
  // An empty view returns here because MultiByteToWideChar treats a length of zero as an error.
  if (utf8.empty()) return {};
  // The call with a null output only measures. The length is explicit, so no terminator is
  // counted: the two bytes of "é" give n = 1.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr,
                                nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores the address of a block it allocates, hence the cast
  // of &buffer. IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are
  // passed.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Frees the system's block on every return below. `text` only points into it, so Narrow must
  // make its copy before this goes out of scope.
  std::unique_ptr<wchar_t, decltype(&::LocalFree)> owner(buffer, &::LocalFree);
  if (n == 0 || buffer == nullptr) return "Win32 error " + std::to_string(code);
  std::wstring_view text(buffer, n);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  return Narrow(text);
}

Error SystemError(DWORD code) { return Error(SystemMessage(code), static_cast<std::int64_t>(code)); }

Error LastError() { return SystemError(::GetLastError()); }

Error SystemError(std::string_view context, DWORD code) {
  return Error(std::string(context) + ": " + SystemMessage(code), static_cast<std::int64_t>(code));
}

}  // namespace wd::platform::win32
