// Launcher facility: hidden programs through CreateProcessW, and cmd.exe fed through a pipe.
// Children inherit only the standard handles given to them (an explicit handle list).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/backends_launcher.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"

namespace wd::platform {
namespace {

using win32::LastError;
using win32::Narrow;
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

/// The system folder ("C:\Windows\System32"), where the system's tools are taken from.
Result<std::wstring> SystemFolderW() {
  wchar_t system[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return Fail(LastError());
  return std::wstring(system, n);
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

/// The standard handles a child is given; null ones are left out.
struct StdHandles {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

struct ChildProcess {
  UniqueProcessHandle process;
  UniqueKernelHandle thread;
  DWORD id = 0;
};

/// Starts a hidden child. With `std`, the child gets those standard handles and inherits exactly
/// them: an explicit handle list, so that no other inheritable handle of this process (a log file
/// the C runtime opened inheritable, a pipe of another child made at the same time) reaches it.
/// Without, it inherits nothing. `application` null: the first word of the line is searched.
/// `currentDirectory` null: the child starts in this process's current folder.
Result<ChildProcess> CreateChild(const wchar_t* application, const std::wstring& commandLine,
                                 const StdHandles* std, const wchar_t* currentDirectory = nullptr) {
  std::vector<wchar_t> line = MutableLine(commandLine);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  DWORD flags = CREATE_NO_WINDOW;
  BOOL inherit = FALSE;

  std::vector<HANDLE> handles;
  std::vector<std::byte> attributeStorage;
  struct AttributeList {
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    ~AttributeList() {
      if (list != nullptr) ::DeleteProcThreadAttributeList(list);
    }
  } attributes;
  if (std != nullptr) {
    si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = std->input;
    si.StartupInfo.hStdOutput = std->output;
    si.StartupInfo.hStdError = std->error;
    for (HANDLE h : {std->input, std->output, std->error}) {
      // The list takes each handle once.
      if (h != nullptr && std::find(handles.begin(), handles.end(), h) == handles.end()) handles.push_back(h);
    }
    if (!handles.empty()) {
      SIZE_T size = 0;
      ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
      attributeStorage.resize(size);
      auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
      if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return Fail(LastError());
      attributes.list = list;
      if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                       handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
        return Fail(LastError());
      }
      si.lpAttributeList = list;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
      inherit = TRUE;
    }
  }
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(application, line.data(), nullptr, nullptr, inherit, flags, nullptr, currentDirectory,
                        &si.StartupInfo, &pi)) {
    return Fail(LastError());
  }
  ChildProcess child;
  child.process.reset(pi.hProcess);
  child.thread.reset(pi.hThread);
  child.id = pi.dwProcessId;
  return child;
}

class Win32CommandProcess final : public CommandProcess {
 public:
  Win32CommandProcess(UniqueKernelHandle readEnd, UniqueKernelHandle writeEnd)
      : readEnd_(std::move(readEnd)), writeEnd_(std::move(writeEnd)) {}

  Status Start() override {
    // The read end is handed to the child once; after that only the child holds it, so that a
    // write to a command process that has ended fails instead of filling the pipe.
    if (!readEnd_) return Fail(SystemError("command process already started", ERROR_INVALID_HANDLE));
    auto system = SystemFolderW();
    if (!system) return Fail(system.error());
    const std::wstring program = *system + L"\\cmd.exe";

    // The child's output and error are this process's own, as inheritable copies.
    auto out = InheritableStdHandle(STD_OUTPUT_HANDLE);
    if (!out) return Fail(out.error());
    auto err = InheritableStdHandle(STD_ERROR_HANDLE);
    if (!err) return Fail(err.error());

    const StdHandles std{readEnd_.get(), out->get(), err->get()};
    // The interpreter looks for a command in its current folder before the search path: started
    // in the system folder, a typed "schtasks" is the system's own, never a file planted elsewhere.
    // "/D": no AutoRun commands from the registry run before what the program types.
    auto child = CreateChild(program.c_str(), L"\"" + program + L"\" /D", &std, system->c_str());
    if (!child) return Fail(child.error());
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

/// One output of a captured child: read as it comes, kept up to the cap, the rest dropped.
struct OutputPipe {
  UniqueKernelHandle read;
  std::string* into = nullptr;
  bool open = true;

  /// Reads what is there without waiting; false once every writer has closed its end.
  void Drain(std::size_t cap) {
    char buffer[4096];
    while (open) {
      DWORD available = 0;
      if (!::PeekNamedPipe(read.get(), nullptr, 0, nullptr, &available, nullptr)) {
        open = false;  // broken: the child and whatever inherited the pipe have all ended
        return;
      }
      if (available == 0) return;
      DWORD n = 0;
      if (!::ReadFile(read.get(), buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) || n == 0) {
        open = false;
        return;
      }
      if (into->size() < cap) into->append(buffer, std::min<std::size_t>(n, cap - into->size()));
    }
  }
};

class Win32LauncherImpl final : public Launcher {
 public:
  Result<std::uint32_t> StartHidden(std::string_view program, const std::vector<std::string>& args) override {
    // No application name: the first word of the command line is searched the Windows way
    // (application folder, current folder, system folders, PATH; ".exe" appended).
    auto child = CreateChild(nullptr, Widen(BuildWindowsCommandLine(program, args)), nullptr);
    if (!child) return Fail(child.error());
    return static_cast<std::uint32_t>(child->id);
  }

  Result<std::uint32_t> StartSystemTool(std::string_view tool, const std::vector<std::string>& args) override {
    // The application name is the full path, so nothing is searched; the command line keeps the
    // tool's bare name as its first word, as the tool expects to read it.
    auto system = SystemFolderW();
    if (!system) return Fail(system.error());
    const std::wstring program = *system + L"\\" + Widen(tool) + L".exe";
    auto child = CreateChild(program.c_str(), Widen(BuildWindowsCommandLine(tool, args)), nullptr);
    if (!child) return Fail(child.error());
    return static_cast<std::uint32_t>(child->id);
  }

  using Launcher::RunCaptured;
  CapturedRun RunCaptured(std::string_view program, const std::vector<std::string>& args,
                          const CaptureLimits& limits) override {
    CapturedRun run;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    OutputPipe out, err;
    out.into = &run.out;
    err.into = &run.err;
    UniqueKernelHandle outWrite, errWrite;
    if (!::CreatePipe(out.read.put(), outWrite.put(), &inherit, 0) ||
        !::CreatePipe(err.read.put(), errWrite.put(), &inherit, 0) ||
        !::SetHandleInformation(out.read.get(), HANDLE_FLAG_INHERIT, 0) ||
        !::SetHandleInformation(err.read.get(), HANDLE_FLAG_INHERIT, 0)) {
      run.runError = LastError();
      return run;
    }
    // An empty standard input: the null device.
    UniqueFileHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                         OPEN_EXISTING, 0, nullptr));
    const StdHandles std{input ? input.get() : nullptr, outWrite.get(), errWrite.get()};
    auto child = CreateChild(nullptr, Widen(BuildWindowsCommandLine(program, args)), &std);
    if (!child) {
      run.runError = child.error();
      return run;
    }
    // Only the child holds the write ends now, so the pipes break when it (and anything it handed
    // them to) has ended.
    outWrite.reset();
    errWrite.reset();
    input.reset();

    // Both pipes are drained in turns while the child runs: a child that fills one while we wait
    // on the other would stall. The process's end is the signal to finish; pipes still held open
    // by a grandchild are not waited for.
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(std::max<std::int64_t>(limits.timeLimit.count(), 0));
    constexpr DWORD kPollMs = 10;
    bool ended = false;
    for (;;) {
      out.Drain(limits.outputCap);
      err.Drain(limits.outputCap);
      if (ended) break;
      if (::WaitForSingleObject(child->process.get(), kPollMs) == WAIT_OBJECT_0) {
        ended = true;  // one more turn collects what it wrote last
        continue;
      }
      if (::GetTickCount64() >= deadline) {
        ::TerminateProcess(child->process.get(), ERROR_TIMEOUT);
        ::WaitForSingleObject(child->process.get(), INFINITE);
        run.runError = Error(BuildWindowsCommandLine(program, args) + " did not end within " +
                                 std::to_string(limits.timeLimit.count()) + " ms",
                             static_cast<std::int64_t>(ERROR_TIMEOUT));
        return run;
      }
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(child->process.get(), &code)) {
      run.runError = LastError();
    } else if (code != 0) {
      run.runError = Error("exit status " + std::to_string(code), static_cast<std::int64_t>(code));
    }
    return run;
  }

  Result<std::string> SystemFolder() override {
    auto system = SystemFolderW();
    if (!system) return Fail(system.error());
    return Narrow(*system);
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
