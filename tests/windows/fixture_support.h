// Helpers of the Windows platform tests: where the fixture programs are, unique names, bounded
// waits for what other processes do, a look at the process list, values of any type in the
// registry and the removal of a test service.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process_table.h"
#include "platform/service_manager.h"
#include "platform/win32/backends_processes.h"
#include "platform/win32/backends_services.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"

#include <tlhelp32.h>

namespace wd::wintest {

/// A fixture program's Windows path. The build folder is a Linux path, which Wine shows as drive Z:.
inline std::string FixtureProgram(std::string_view exe) {
  std::string path = std::string("Z:") + WD_FIXTURE_DIR + "/" + std::string(exe);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

inline std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

/// The command line the agent's installer gives its core service, with the core fixture program.
inline std::string CoreServiceCommandLine() {
  return Quoted(FixtureProgram("tarvex-agent-core.exe")) + " " +
         Quoted(R"(C:\Program Files (x86)\Korvalis\config\tarvex_agent_core_cfg.json)") + " " +
         Quoted(R"(C:\Program Files (x86)\Korvalis\log\tarvex_agent_core.log)") + " install .";
}

/// A name no other test run uses at the same time: the prefix, this process's id and a counter.
inline std::string UniqueName(std::string_view prefix) {
  static std::atomic<unsigned> counter{0};
  return std::string(prefix) + "_" + std::to_string(::GetCurrentProcessId()) + "_" + std::to_string(counter++);
}

/// Polls `condition` until it holds, for at most about ten seconds. Services and processes change
/// state in other processes; the bound only keeps a broken case from hanging the run.
template <class Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    ::Sleep(50);
  }
  return condition();
}

/// True when the process list holds the process id with this image name.
inline bool Listed(std::uint32_t pid, std::string_view imageName) {
  auto walk = platform::Win32ProcessTable().Snapshot();
  return std::any_of(walk.entries.begin(), walk.entries.end(),
                     [&](const platform::ProcessEntry& e) { return e.pid == pid && e.imageName == imageName; });
}

/// True when the process list holds the process id under any name.
inline bool Listed(std::uint32_t pid) {
  auto walk = platform::Win32ProcessTable().Snapshot();
  return std::any_of(walk.entries.begin(), walk.entries.end(),
                     [&](const platform::ProcessEntry& e) { return e.pid == pid; });
}

/// Writes a value with any type and raw bytes into an existing key of HKEY_LOCAL_MACHINE, as
/// other programs may have stored it. `view` is 0, KEY_WOW64_32KEY or KEY_WOW64_64KEY.
inline void WriteRegistryValue(const std::string& key, const std::string& value, DWORD type, const void* data,
                               DWORD bytes, REGSAM view = 0) {
  platform::win32::UniqueHkey h;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, platform::win32::Widen(key).c_str(), 0, KEY_SET_VALUE | view,
                            h.put()),
            ERROR_SUCCESS)
      << key;
  ASSERT_EQ(::RegSetValueExW(h.get(), platform::win32::Widen(value).c_str(), 0, type,
                             static_cast<const BYTE*>(data), bytes),
            ERROR_SUCCESS)
      << value;
}

/// Stops the service when it runs and marks it for deletion; it goes once its last handle closes.
/// A service that is not installed is fine.
inline void RemoveService(const std::string& name) {
  auto manager = platform::Win32ServiceManager().Connect(platform::kScManagerAllAccess);
  if (!manager) return;
  auto service = (*manager)->Open(name, platform::kServiceAllAccess);
  if (!service) return;
  const auto state = [&] {
    auto status = (*service)->QueryStatus();
    return status ? status->currentState : 0;
  };
  if (state() != platform::kServiceStopped) {
    (void)(*service)->Stop();
    Eventually([&] { return state() == platform::kServiceStopped; });
  }
  (void)(*service)->MarkForDelete();
}

/// Ends the console hosts that Wine started for hidden console children of this process (or of
/// its children, which are gone by now). Under CTest such a host outlives the child it served and
/// keeps the test's output open, so that the run waits for the test until its time-out although
/// the test has ended.
inline void EndConsoleHostsStartedHere() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  std::vector<PROCESSENTRY32W> all;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    all.push_back(entry);
  }
  ::CloseHandle(snapshot);
  const auto alive = [&](DWORD pid) {
    return std::any_of(all.begin(), all.end(), [&](const PROCESSENTRY32W& e) { return e.th32ProcessID == pid; });
  };
  for (const PROCESSENTRY32W& e : all) {
    if (::lstrcmpiW(e.szExeFile, L"conhost.exe") != 0) continue;
    if (e.th32ParentProcessID != ::GetCurrentProcessId() && alive(e.th32ParentProcessID)) continue;
    if (HANDLE host = ::OpenProcess(PROCESS_TERMINATE, FALSE, e.th32ProcessID)) {
      ::TerminateProcess(host, 0);
      ::CloseHandle(host);
    }
  }
}

}  // namespace wd::wintest
