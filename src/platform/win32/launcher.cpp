// Launcher facility: hidden programs through CreateProcessW, and cmd.exe fed through a pipe.
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/backends_launcher.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"

namespace wd::platform {
namespace {

using win32::LastError;
using win32::SystemError;
using win32::UniqueFileHandle;
using win32::UniqueKernelHandle;
using win32::UniqueProcessHandle;
using win32::Widen;

/// CreateProcessW may write into the command line, so it gets a private, NUL-terminated copy.
std::vector<wchar_t> MutableLine(const std::wstring& line) {
  std::vector<wchar_t> out(line.begin(), line.end());
  out.push_back(L'\0');
  return out;
}

/// An inheritable duplicate of one of this process's standard handles, or none when it has none.
Result<UniqueKernelHandle> InheritableStdHandle(DWORD which) {
  HANDLE own = ::GetStdHandle(which);
  UniqueKernelHandle copy;
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return copy;
  if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), copy.put(), 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return Fail(LastError());
  }
  return copy;
}

class Win32CommandProcess final : public CommandProcess {
 public:
  Win32CommandProcess(UniqueKernelHandle readEnd, UniqueKernelHandle writeEnd)
      : readEnd_(std::move(readEnd)), writeEnd_(std::move(writeEnd)) {}

  Status Start() override {
    // The read end is handed to the child once; after that only the child holds it, so that a
    // write to a command process that has ended fails instead of filling the pipe.
    if (!readEnd_) return Fail(SystemError("command process already started", ERROR_INVALID_HANDLE));
    wchar_t system[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return Fail(LastError());
    const std::wstring program = std::wstring(system, n) + L"\\cmd.exe";
    std::vector<wchar_t> line = MutableLine(L"\"" + program + L"\"");

    // The standard handles are passed by inheritance, so the child needs inheritable copies of
    // this process's output and error.
    auto out = InheritableStdHandle(STD_OUTPUT_HANDLE);
    if (!out) return Fail(out.error());
    auto err = InheritableStdHandle(STD_ERROR_HANDLE);
    if (!err) return Fail(err.error());

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = readEnd_.get();
    si.hStdOutput = out->get();
    si.hStdError = err->get();
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &si, &pi)) {
      return Fail(LastError());
    }
    UniqueProcessHandle process(pi.hProcess);
    UniqueKernelHandle thread(pi.hThread);
    readEnd_.reset();
    return Ok();
  }

  Status Write(std::string_view text) override {
    if (!writeEnd_) return Fail(SystemError("command process input is closed", ERROR_INVALID_HANDLE));
    while (!text.empty()) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
      if (!::WriteFile(writeEnd_.get(), text.data(), chunk, &written, nullptr)) return Fail(LastError());
      text.remove_prefix(written);
    }
    return Ok();
  }

  Status Close() override {
    if (!writeEnd_.reset()) return Fail(LastError());
    return Ok();
  }

 private:
  UniqueKernelHandle readEnd_;   // inheritable: becomes the child's standard input
  UniqueKernelHandle writeEnd_;  // not inheritable: the child must not hold its own input open
};

void ReadAll(HANDLE pipe, std::string& into) {
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) into.append(buffer, n);
}

class Win32LauncherImpl final : public Launcher {
 public:
  Result<std::uint32_t> StartHidden(std::string_view program, const std::vector<std::string>& args) override {
    // No application name: the first word of the command line is searched the Windows way
    // (application folder, current folder, system folders, PATH; ".exe" appended).
    std::vector<wchar_t> line = MutableLine(Widen(BuildWindowsCommandLine(program, args)));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                          &pi)) {
      return Fail(LastError());
    }
    UniqueProcessHandle process(pi.hProcess);
    UniqueKernelHandle thread(pi.hThread);
    return static_cast<std::uint32_t>(pi.dwProcessId);
  }

  CapturedRun RunCaptured(std::string_view program, const std::vector<std::string>& args) override {
    CapturedRun run;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueKernelHandle outRead, outWrite, errRead, errWrite;
    if (!::CreatePipe(outRead.put(), outWrite.put(), &inherit, 0) ||
        !::CreatePipe(errRead.put(), errWrite.put(), &inherit, 0) ||
        !::SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0) ||
        !::SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0)) {
      run.runError = LastError();
      return run;
    }
    // An empty standard input: the null device.
    UniqueFileHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                         OPEN_EXISTING, 0, nullptr));
    std::vector<wchar_t> line = MutableLine(Widen(BuildWindowsCommandLine(program, args)));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = input ? input.get() : nullptr;
    si.hStdOutput = outWrite.get();
    si.hStdError = errWrite.get();
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                          &pi)) {
      run.runError = LastError();
      return run;
    }
    UniqueProcessHandle process(pi.hProcess);
    UniqueKernelHandle thread(pi.hThread);
    // Only the child holds the write ends now, so the reads end when it does.
    outWrite.reset();
    errWrite.reset();
    // Both pipes are drained at once: a child that fills one while we wait on the other would stall.
    std::thread errReader([&] { ReadAll(errRead.get(), run.err); });
    ReadAll(outRead.get(), run.out);
    errReader.join();
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) {
      run.runError = LastError();
    } else if (code != 0) {
      run.runError = Error("exit status " + std::to_string(code), static_cast<std::int64_t>(code));
    }
    return run;
  }

  Result<std::unique_ptr<CommandProcess>> CreateCommandProcess() override {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueKernelHandle readEnd;
    UniqueKernelHandle writeEnd;
    if (!::CreatePipe(readEnd.put(), writeEnd.put(), &inherit, 0)) return Fail(LastError());
    if (!::SetHandleInformation(writeEnd.get(), HANDLE_FLAG_INHERIT, 0)) return Fail(LastError());
    return std::make_unique<Win32CommandProcess>(std::move(readEnd), std::move(writeEnd));
  }
};

}  // namespace

Launcher& Win32Launcher() {
  static Win32LauncherImpl launcher;
  return launcher;
}

}  // namespace wd::platform
