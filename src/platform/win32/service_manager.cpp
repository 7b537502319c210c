// Service manager facility over the advapi32 service control manager API.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/win32/backends_services.h"
#include "platform/win32/fault_point.h"
#include "platform/win32/strings.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"

namespace wd::platform {
namespace {

using win32::LastError;
using win32::Narrow;
using win32::SystemError;
using win32::UniqueProcessHandle;
using win32::UniqueScHandle;
using win32::Widen;

std::string Text(const wchar_t* text) { return text == nullptr ? std::string() : Narrow(text); }

/// A NUL-separated list ending in an empty entry, as the configuration query gives dependencies.
std::vector<std::string> MultiText(const wchar_t* list) {
  std::vector<std::string> out;
  if (list == nullptr) return out;
  for (const wchar_t* p = list; *p != L'\0';) {
    std::wstring_view item(p);
    out.push_back(Narrow(item));
    p += item.size() + 1;
  }
  return out;
}

/// Size-then-fill: `query(buffer, size, &needed)` is called with no buffer first, then with one of
/// the size the system asked for, again if the answer grew in between.
template <class Query>
Result<std::vector<std::byte>> QueryInto(Query query) {
  std::vector<std::byte> buffer;
  for (;;) {
    DWORD needed = 0;
    auto* data = buffer.empty() ? nullptr : reinterpret_cast<BYTE*>(buffer.data());
    if (query(data, static_cast<DWORD>(buffer.size()), &needed)) return buffer;
    const DWORD err = ::GetLastError();
    if (err != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size()) return Fail(SystemError(err));
    buffer.resize(needed);
  }
}

ServiceStatus FromSystem(const SERVICE_STATUS& s) {
  return {s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
          s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint};
}

/// True when the process has ended. A process that no longer exists gives 87 on opening; one that
/// this account may not open is taken to be alive.
bool ProcessHasEnded(DWORD pid) {
  UniqueProcessHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  return ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

/// The status the system gives, as Windows would give it. Wine keeps reporting a service whose
/// process was killed or crashed in its last state (RUNNING), with the dead process id, for good.
/// Windows reports such a service STOPPED with exit code 1067 (process ended unexpectedly); report
/// it so here too, so that callers see the same on both (Wine then also accepts a new start).
ServiceStatus Reported(const SERVICE_STATUS_PROCESS& sp) {
  ServiceStatus status{sp.dwServiceType,   sp.dwCurrentState,           sp.dwControlsAccepted,
                       sp.dwWin32ExitCode, sp.dwServiceSpecificExitCode, sp.dwCheckPoint,
                       sp.dwWaitHint,      sp.dwProcessId};
  if (sp.dwCurrentState != SERVICE_STOPPED && sp.dwProcessId != 0 && ProcessHasEnded(sp.dwProcessId)) {
    status.currentState = SERVICE_STOPPED;
    status.processId = 0;
    status.controlsAccepted = 0;
    status.checkPoint = 0;
    status.waitHint = 0;
    if (status.win32ExitCode == NO_ERROR) status.win32ExitCode = ERROR_PROCESS_ABORTED;
  }
  return status;
}

/// Query levels that the system may not support (Wine answers 124 for delayed start and SID type):
/// the value then stays at its default.
bool NotSupported(DWORD err) { return err == ERROR_INVALID_LEVEL || err == ERROR_NOT_SUPPORTED; }

class Win32Service final : public ServiceHandle {
 public:
  Win32Service(UniqueScHandle handle, std::string name) : handle_(std::move(handle)), name_(std::move(name)) {}

  Result<ServiceStatus> QueryStatus() override {
    SERVICE_STATUS_PROCESS sp{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(handle_.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&sp), sizeof sp,
                                &needed)) {
      return Fail(LastError());
    }
    return Reported(sp);
  }

  Result<ServiceConfig> QueryConfig() override {
    auto raw = QueryInto([&](BYTE* data, DWORD size, DWORD* needed) {
      return ::QueryServiceConfigW(handle_.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(data), size, needed);
    });
    if (!raw) return Fail(raw.error());
    if (raw->size() < sizeof(QUERY_SERVICE_CONFIGW)) return Fail(SystemError(ERROR_INSUFFICIENT_BUFFER));
    const auto* qc = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(raw->data());
    ServiceConfig config;
    config.serviceType = qc->dwServiceType;
    config.startType = qc->dwStartType;
    config.errorControl = qc->dwErrorControl;
    config.binaryPathName = Text(qc->lpBinaryPathName);
    config.loadOrderGroup = Text(qc->lpLoadOrderGroup);
    config.tagId = qc->dwTagId;
    config.dependencies = MultiText(qc->lpDependencies);
    config.serviceStartName = Text(qc->lpServiceStartName);
    config.displayName = Text(qc->lpDisplayName);

    auto description = QueryConfig2(SERVICE_CONFIG_DESCRIPTION);
    if (!description) return Fail(description.error());
    if (!description->empty()) {
      config.description =
          Text(reinterpret_cast<const SERVICE_DESCRIPTIONW*>(description->data())->lpDescription);
    }
    auto delayed = QueryConfig2(SERVICE_CONFIG_DELAYED_AUTO_START_INFO);
    if (!delayed) return Fail(delayed.error());
    if (!delayed->empty()) {
      config.delayedAutoStart =
          reinterpret_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(delayed->data())->fDelayedAutostart != FALSE;
    }
    auto sid = QueryConfig2(SERVICE_CONFIG_SERVICE_SID_INFO);
    if (!sid) return Fail(sid.error());
    if (!sid->empty()) config.sidType = reinterpret_cast<const SERVICE_SID_INFO*>(sid->data())->dwServiceSidType;
    return config;
  }

  Result<ServiceStatus> Stop() override {
    SERVICE_STATUS status{};
    if (win32::Injected("stop service", name_) || !::ControlService(handle_.get(), SERVICE_CONTROL_STOP, &status)) {
      return Fail(LastError());
    }
    return FromSystem(status);
  }

  Status Start(const std::vector<std::string>& args) override {
    std::vector<std::wstring> wide;
    wide.reserve(args.size());
    for (const auto& a : args) wide.push_back(Widen(a));
    std::vector<const wchar_t*> argv;
    argv.reserve(wide.size());
    for (const auto& w : wide) argv.push_back(w.c_str());
    if (win32::Injected("start service", name_) ||
        !::StartServiceW(handle_.get(), static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data())) {
      return Fail(LastError());
    }
    return Ok();
  }

  Status MarkForDelete() override {
    if (win32::Injected("delete service", name_) || !::DeleteService(handle_.get())) return Fail(LastError());
    return Ok();
  }

  Status ChangeStartType(std::uint32_t startType) override {
    if (win32::Injected("change service", name_) ||
        !::ChangeServiceConfigW(handle_.get(), SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr)) {
      return Fail(LastError());
    }
    return Ok();
  }

  Status SetDescription(std::string_view description) override {
    std::wstring text = Widen(description);
    SERVICE_DESCRIPTIONW info{text.data()};
    return ChangeConfig2(SERVICE_CONFIG_DESCRIPTION, &info);
  }

  /// Wine refuses this level with 124 (ERROR_INVALID_LEVEL); the error is returned as it is, and
  /// the caller logs it and goes on.
  Status SetDelayedAutoStart(bool delayed) override {
    SERVICE_DELAYED_AUTO_START_INFO info{delayed ? TRUE : FALSE};
    return ChangeConfig2(SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info);
  }

  /// Wine answers success for this level but neither stores nor runs the actions; there is nothing
  /// to read back there (its query gives 124), so the success cannot be checked.
  Status SetFailureActions(const std::vector<ServiceFailureAction>& actions,
                           std::uint32_t resetPeriodSeconds) override {
    std::vector<SC_ACTION> list;
    list.reserve(actions.size());
    for (const auto& a : actions) list.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(a.type), a.delayMs});
    SERVICE_FAILURE_ACTIONSW info{};
    info.dwResetPeriod = resetPeriodSeconds;
    info.cActions = static_cast<DWORD>(list.size());
    info.lpsaActions = list.empty() ? nullptr : list.data();
    return ChangeConfig2(SERVICE_CONFIG_FAILURE_ACTIONS, &info);
  }

  Status Close() override {
    if (!handle_.reset()) return Fail(LastError());
    return Ok();
  }

 private:
  /// One optional configuration level; an empty buffer when the system does not support it.
  Result<std::vector<std::byte>> QueryConfig2(DWORD level) {
    auto raw = QueryInto([&](BYTE* data, DWORD size, DWORD* needed) {
      return ::QueryServiceConfig2W(handle_.get(), level, data, size, needed);
    });
    if (!raw && NotSupported(static_cast<DWORD>(raw.error().Code()))) return std::vector<std::byte>();
    return raw;
  }

  Status ChangeConfig2(DWORD level, void* info) {
    if (win32::Injected("change service", name_) || !::ChangeServiceConfig2W(handle_.get(), level, info)) {
      return Fail(LastError());
    }
    return Ok();
  }

  UniqueScHandle handle_;
  std::string name_;  ///< for the fault points
};

/// A connection to the service control manager, shared by every handle the facility gives out for
/// the same rights: each new connection is a new pipe and an RPC binding to the service process,
/// which costs more than most operations made over it. The system closes it when the process ends.
class Win32ServiceManagerHandle final : public ServiceManagerHandle {
 public:
  explicit Win32ServiceManagerHandle(SC_HANDLE handle) : handle_(handle) {}

  Result<std::vector<std::string>> ListServiceNames() override {
    std::vector<std::string> names;
    if (auto listed = Enumerate([&](const ENUM_SERVICE_STATUS_PROCESSW& e) { names.push_back(Text(e.lpServiceName)); });
        !listed) {
      return Fail(listed.error());
    }
    return names;
  }

  Result<std::vector<std::optional<ServiceStatus>>> ListStatuses(std::span<const std::string_view> names) override {
    std::vector<std::optional<ServiceStatus>> statuses(names.size());
    auto listed = Enumerate([&](const ENUM_SERVICE_STATUS_PROCESSW& e) {
      const std::string name = Text(e.lpServiceName);
      for (std::size_t i = 0; i < names.size(); ++i) {
        // Only the services asked about are looked at further: the check of a reported process
        // opens that process.
        if (!statuses[i] && EqualFoldASCII(name, names[i])) statuses[i] = Reported(e.ServiceStatusProcess);
      }
    });
    if (!listed) return Fail(listed.error());
    return statuses;
  }

  Result<std::unique_ptr<ServiceHandle>> Open(std::string_view name, std::uint32_t access) override {
    UniqueScHandle service(::OpenServiceW(handle_, Widen(name).c_str(), access));
    if (!service) return Fail(LastError());
    return std::make_unique<Win32Service>(std::move(service), std::string(name));
  }

  Result<std::unique_ptr<ServiceHandle>> Create(const ServiceCreateParams& params) override {
    const std::wstring name = Widen(params.name);
    const std::wstring display = Widen(params.displayName);
    const std::wstring path = Widen(params.binaryPath);
    const std::wstring account = Widen(params.account);
    if (win32::Injected("create service", params.name)) return Fail(LastError());
    UniqueScHandle service(::CreateServiceW(handle_, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                            params.serviceType, params.startType, params.errorControl, path.c_str(),
                                            nullptr, nullptr, nullptr, account.empty() ? nullptr : account.c_str(),
                                            nullptr));
    if (!service) return Fail(LastError());
    return std::make_unique<Win32Service>(std::move(service), params.name);
  }

  /// The connection stays open for the next handle.
  Status Close() override { return Ok(); }

 private:
  /// Every installed Win32 service's entry, in the system's order, handed to `visit`.
  template <class Visit>
  Status Enumerate(Visit visit) {
    // The whole buffer travels back from the service process whatever the list fills of it, so it
    // starts at the size a short list needs; a longer one is continued in a buffer of the size the
    // system asks for. (Under Wine a 64 KiB buffer took three times as long as an 8 KiB one.)
    std::vector<std::byte> buffer(kFirstListBytes);
    DWORD resume = 0;
    for (;;) {
      DWORD needed = 0;
      DWORD count = 0;
      auto* data = buffer.empty() ? nullptr : reinterpret_cast<BYTE*>(buffer.data());
      const BOOL done = ::EnumServicesStatusExW(handle_, SC_ENUM_PROCESS_INFO, SERVICE_WIN32,
                                                SERVICE_STATE_ALL, data, static_cast<DWORD>(buffer.size()),
                                                &needed, &count, &resume, nullptr);
      const DWORD err = done ? ERROR_SUCCESS : ::GetLastError();
      if (!done && err != ERROR_MORE_DATA) return Fail(SystemError(err));
      const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(data);
      for (DWORD i = 0; i < count; ++i) visit(entries[i]);
      if (done) return Ok();
      // More entries follow from the resume point; the buffer must hold at least the next one.
      if (count == 0 && needed <= buffer.size()) return Fail(SystemError(err));
      if (needed > buffer.size()) buffer.resize(needed);
    }
  }

  static constexpr std::size_t kFirstListBytes = 8 * 1024;
  SC_HANDLE handle_;
};

class Win32ServiceManagerImpl final : public ServiceManager {
 public:
  Result<std::unique_ptr<ServiceManagerHandle>> Connect(std::uint32_t access) override {
    std::lock_guard lock(mutex_);
    UniqueScHandle& manager = connections_[access];
    if (!manager) {
      manager.reset(::OpenSCManagerW(nullptr, nullptr, access));
      if (!manager) return Fail(LastError());
    }
    return std::make_unique<Win32ServiceManagerHandle>(manager.get());
  }

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, UniqueScHandle> connections_;  // by the rights asked for
};

}  // namespace

ServiceManager& Win32ServiceManager() {
  static Win32ServiceManagerImpl manager;
  return manager;
}

}  // namespace wd::platform
