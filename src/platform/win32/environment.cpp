// The environment on Windows, through the wide API so that non-ASCII values survive.
#include "platform/environment.h"

#include "platform/win32/strings.h"
#include "platform/win32/win32.h"

#include <shellapi.h>

#include <memory>

namespace wd::platform {

std::optional<std::string> GetEnv(std::string_view name) {
  const std::wstring wide = win32::Widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(0);
    DWORD n = ::GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return win32::Narrow(value);
    }
    value.resize(n);
  }
}

std::vector<std::string> CommandLineArguments() {
  int argc = 0;
  std::unique_ptr<LPWSTR, decltype(&::LocalFree)> argv(::CommandLineToArgvW(::GetCommandLineW(), &argc), &::LocalFree);
  std::vector<std::string> args;
  if (!argv) return args;
  for (int i = 0; i < argc; ++i) args.push_back(win32::Narrow(argv.get()[i]));
  return args;
}

std::string ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::string();
    if (n < path.size()) {
      path.resize(n);
      return win32::Narrow(path);
    }
    path.resize(path.size() * 2);  // truncated: try a larger buffer
  }
}

std::string ExpandEnvironmentText(std::string_view text) {
  const std::wstring wide = win32::Widen(text);
  std::wstring out(wide.size() + 1, L'\0');
  for (;;) {
    const DWORD n = ::ExpandEnvironmentStringsW(wide.c_str(), out.data(), static_cast<DWORD>(out.size()));
    if (n == 0) return std::string(text);  // left as it is, as the service manager would fail it
    if (n <= out.size()) {
      out.resize(n - 1);  // n counts the terminating NUL
      return win32::Narrow(out);
    }
    out.resize(n);
  }
}

void SetEnv(std::string_view name, const std::optional<std::string>& value) {
  const std::wstring wide = win32::Widen(name);
  ::SetEnvironmentVariableW(wide.c_str(), value ? win32::Widen(*value).c_str() : nullptr);
  // Keep the C runtime's copy in step for code that reads it.
  ::_wputenv_s(wide.c_str(), value ? win32::Widen(*value).c_str() : L"");
}

}  // namespace wd::platform
