// The fake service control manager.
#include "fakes/fake_service_manager.h"

#include <cstdio>

#include "base/text.h"
#include "platform/fault_plan.h"

namespace wd::fakes {
namespace {

using namespace platform;

// Renders an access mask for the call log in lower-case hex without padding, so 37 becomes 0x25.
// The longest result, 0x with eight digits and the terminator, takes 11 characters and fits the
// buffer.
std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// Pairs a code with the system's text for it. A code outside the list still gives a complete
// Error: 87 becomes the text "error 87" with code 87.
Error Code(std::int64_t code) {
  switch (code) {
    case 5: return Error("Access is denied.", 5);
    case 1056: return Error("An instance of the service is already running.", 1056);
    case 1058: return Error("The service cannot be started, either because it is disabled or because it has no enabled devices associated with it.", 1058);
    case 1060: return Error("The specified service does not exist as an installed service.", 1060);
    case 1062: return Error("The service has not been started.", 1062);
    case 1072: return Error("The specified service has been marked for deletion.", 1072);
    case 1073: return Error("The specified service already exists.", 1073);
    default: return Error("error " + std::to_string(code), code);
  }
}

/// What Windows answers when the device fails a write (ERROR_IO_DEVICE).
Error InjectedIoError() { return Error("The request could not be performed because of an I/O device error.", 1117); }

ServiceStatus StatusOf(const FakeService& s) {
  ServiceStatus st;
  st.serviceType = s.config.serviceType;
  st.currentState = s.state;
  st.controlsAccepted = s.state == kServiceRunning ? 0x5u : 0u;
  st.processId = s.pid;
  return st;
}

class FakeServiceHandle final : public ServiceHandle {
 public:
  FakeServiceHandle(FakeServiceManager& m, std::string name, std::uint32_t access)
      : m_(m), name_(std::move(name)), access_(access) {
    // The index operator would insert an empty row for an unknown name, so the service must
    // already be in the table; Open and Create see to that before they build a handle. Release
    // relies on this count.
    ++m_.Table()[name_].openHandles;
  }
  // Gives back the count of a handle nobody closed, without a "Close" entry, so the log shows
  // explicit closes only. After an explicit Close, Release returns an error here, which is
  // dropped.
  ~FakeServiceHandle() override { (void)Release(false); }
  FakeServiceHandle(const FakeServiceHandle&) = delete;
  FakeServiceHandle& operator=(const FakeServiceHandle&) = delete;

  Result<ServiceStatus> QueryStatus() override {
    m_.Log("QueryStatus " + name_);
    if (auto e = Check(kServiceQueryStatus, "QueryStatus")) return Fail(*e);
    FakeService& s = m_.Table()[name_];
    if (s.pendingQueries >= 0) {
      if (s.pendingQueries == 0) {
        s.state = s.pendingState;
        s.pid = s.state == kServiceRunning ? m_.NextPid() : 0;
        s.pendingQueries = -2;
      } else {
        --s.pendingQueries;
      }
    }
    return StatusOf(s);
  }
  Result<ServiceConfig> QueryConfig() override {
    m_.Log("QueryConfig " + name_);
    if (auto e = Check(kServiceQueryConfig, "QueryConfig")) return Fail(*e);
    return m_.Table()[name_].config;
  }
  Result<ServiceStatus> Stop() override {
    if (platform::FaultInjected("stop service", name_)) return Fail(InjectedIoError());
    m_.Log("Stop " + name_);
    if (auto e = Check(kServiceStop, "Stop")) return Fail(*e);
    FakeService& s = m_.Table()[name_];
    if (s.state == kServiceStopped) return Fail(Code(1062));
    Begin(s, kServiceStopped, s.stopsAfterQueries, kServiceStopPending);
    return StatusOf(s);
  }
  wd::Status Start(const std::vector<std::string>& args) override {
    if (platform::FaultInjected("start service", name_)) return Fail(InjectedIoError());
    std::string entry = "Start " + name_;
    for (const auto& a : args) entry += " " + a;
    m_.Log(entry);
    if (auto e = Check(kServiceStart, "Start")) return Fail(*e);
    FakeService& s = m_.Table()[name_];
    if (s.config.startType == kServiceDisabled) return Fail(Code(1058));
    if (s.state == kServiceRunning || s.state == kServiceStartPending) return Fail(Code(1056));
    s.startArgs.push_back(args);
    Begin(s, kServiceRunning, s.startsAfterQueries, kServiceStartPending);
    return {};
  }
  wd::Status MarkForDelete() override {
    if (platform::FaultInjected("delete service", name_)) return Fail(InjectedIoError());
    m_.Log("Delete " + name_);
    if (auto e = Check(kServiceDelete, "Delete")) return Fail(*e);
    FakeService& s = m_.Table()[name_];
    if (s.markedForDelete) return Fail(Code(1072));
    s.markedForDelete = true;
    return {};
  }
  wd::Status ChangeStartType(std::uint32_t startType) override {
    if (platform::FaultInjected("change service", name_)) return Fail(InjectedIoError());
    m_.Log("ChangeStartType " + name_ + " " + std::to_string(startType));
    if (auto e = Check(kServiceChangeConfig, "ChangeStartType")) return Fail(*e);
    m_.Table()[name_].config.startType = startType;
    return {};
  }
  wd::Status SetDescription(std::string_view description) override {
    if (platform::FaultInjected("change service", name_)) return Fail(InjectedIoError());
    m_.Log("SetDescription " + name_);
    if (auto e = Check(kServiceChangeConfig, "SetDescription")) return Fail(*e);
    m_.Table()[name_].config.description = std::string(description);
    return {};
  }
  wd::Status SetDelayedAutoStart(bool delayed) override {
    if (platform::FaultInjected("change service", name_)) return Fail(InjectedIoError());
    m_.Log("SetDelayedAutoStart " + name_ + (delayed ? " 1" : " 0"));
    if (auto e = Check(kServiceChangeConfig, "SetDelayedAutoStart")) return Fail(*e);
    m_.Table()[name_].config.delayedAutoStart = delayed;
    return {};
  }
  wd::Status SetFailureActions(const std::vector<ServiceFailureAction>& actions, std::uint32_t resetSeconds) override {
    if (platform::FaultInjected("change service", name_)) return Fail(InjectedIoError());
    m_.Log("SetFailureActions " + name_);
    if (auto e = Check(kServiceChangeConfig, "SetFailureActions")) return Fail(*e);
    m_.Table()[name_].failureActions = actions;
    m_.Table()[name_].failureResetSeconds = resetSeconds;
    return {};
  }
  wd::Status Close() override { return Release(true); }

 private:
  static void Begin(FakeService& s, std::uint32_t target, int afterQueries, std::uint32_t pending) {
    if (afterQueries < 0) {  // never reaches the state
      s.pendingQueries = -2;
      return;
    }
    if (afterQueries == 0) {
      s.state = target;
      s.pid = target == kServiceRunning ? 1 : 0;
      s.pendingQueries = -2;
      return;
    }
    s.state = pending;
    s.pendingState = target;
    s.pendingQueries = afterQueries - 1;
  }
  std::optional<Error> Check(std::uint32_t right, const std::string& op) const {
    if (closed_) return Error("The handle is invalid.", 6);
    if (auto e = m_.Injected(op + " " + name_)) return e;
    if ((access_ & right) != right) return Code(5);
    return std::nullopt;
  }
  wd::Status Release(bool log) {
    if (closed_) return Fail("The handle is invalid.", 6);
    closed_ = true;
    if (log) m_.Log("Close " + name_);
    auto it = m_.Table().find(name_);
    if (it != m_.Table().end() && --it->second.openHandles == 0 && it->second.markedForDelete &&
        it->second.state == kServiceStopped) {
      m_.Forget(name_);  // the last handle closed: the service is gone
    }
    return {};
  }

  FakeServiceManager& m_;
  std::string name_;
  std::uint32_t access_;
  bool closed_ = false;
};

class FakeManagerHandle final : public ServiceManagerHandle {
 public:
  FakeManagerHandle(FakeServiceManager& m, std::uint32_t access) : m_(m), access_(access) { ++m_.openManagerHandles; }
  ~FakeManagerHandle() override {
    if (!closed_) --m_.openManagerHandles;
  }
  FakeManagerHandle(const FakeManagerHandle&) = delete;
  FakeManagerHandle& operator=(const FakeManagerHandle&) = delete;

  Result<std::vector<std::string>> ListServiceNames() override {
    m_.Log("ListServiceNames");
    if (m_.listError) return Fail(*m_.listError);
    if ((access_ & kScManagerEnumerateService) == 0) return Fail(Code(5));
    std::vector<std::string> names;
    for (const auto& [name, s] : m_.Table()) names.push_back(name);
    return names;
  }
  Result<std::vector<std::optional<ServiceStatus>>> ListStatuses(std::span<const std::string_view> names) override {
    m_.Log("ListStatuses");
    if (m_.listError) return Fail(*m_.listError);
    if ((access_ & kScManagerEnumerateService) == 0) return Fail(Code(5));
    std::vector<std::optional<ServiceStatus>> statuses(names.size());
    for (const auto& [name, s] : m_.Table()) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (!statuses[i] && EqualFoldASCII(name, names[i])) statuses[i] = StatusOf(s);
      }
    }
    return statuses;
  }
  Result<std::unique_ptr<ServiceHandle>> Open(std::string_view name, std::uint32_t access) override {
    m_.Log("Open " + std::string(name) + " " + Hex(access));
    std::string n(name);
    if (auto e = m_.Injected("Open " + n)) return Fail(*e);
    if (!m_.Installed(n)) return Fail(Code(1060));
    return std::unique_ptr<ServiceHandle>(new FakeServiceHandle(m_, n, access));
  }
  Result<std::unique_ptr<ServiceHandle>> Create(const ServiceCreateParams& p) override {
    if (platform::FaultInjected("create service", p.name)) return Fail(InjectedIoError());
    m_.Log("Create " + p.name);
    if (auto e = m_.Injected("Create")) return Fail(*e);
    if ((access_ & kScManagerCreateService) == 0) return Fail(Code(5));
    if (auto* s = m_.Find(p.name)) return Fail(Code(s->markedForDelete ? 1072 : 1073));
    FakeService& s = m_.Add(p.name, kServiceStopped, p.binaryPath);
    s.config.displayName = p.displayName;
    s.config.serviceStartName = p.account.empty() ? "LocalSystem" : p.account;
    s.config.serviceType = p.serviceType;
    s.config.startType = p.startType;
    s.config.errorControl = p.errorControl;
    return std::unique_ptr<ServiceHandle>(new FakeServiceHandle(m_, p.name, kServiceAllAccess));
  }
  wd::Status Close() override {
    if (closed_) return Fail("The handle is invalid.", 6);
    closed_ = true;
    --m_.openManagerHandles;
    m_.Log("CloseManager");
    return {};
  }

 private:
  FakeServiceManager& m_;
  std::uint32_t access_;  // the connection's rights, held to as the system holds them
  bool closed_ = false;
};

}  // namespace

Result<std::unique_ptr<ServiceManagerHandle>> FakeServiceManager::Connect(std::uint32_t access) {
  // Logged before the injected error, so failed attempts count as calls too.
  Log("Connect " + Hex(access));
  if (connectError) return Fail(*connectError);
  return std::unique_ptr<ServiceManagerHandle>(new FakeManagerHandle(*this, access));
}

FakeService& FakeServiceManager::Add(const std::string& name, std::uint32_t state, const std::string& binaryPath) {
  // For a name already present this resets the fields below but keeps the rest, such as open
  // handles and the deletion mark. The returned reference stays valid while other services are
  // added, until Forget erases this row.
  FakeService& s = services_[name];
  s.state = state;
  s.pid = state == kServiceRunning ? NextPid() : 0;
  s.config.serviceType = kServiceWin32OwnProcess;
  s.config.startType = kServiceDemandStart;
  s.config.errorControl = kServiceErrorNormal;
  s.config.binaryPathName = binaryPath;
  s.config.displayName = name;
  s.config.serviceStartName = "LocalSystem";
  return s;
}

FakeService* FakeServiceManager::Find(const std::string& name) {
  auto it = services_.find(name);
  return it == services_.end() ? nullptr : &it->second;
}

// Looks for the whole key first, then for its first word. "Stop Korvalis" finds a failure set for
// that service before one set under "Stop", which applies to all services.
std::optional<Error> FakeServiceManager::Injected(const std::string& key) const {
  auto it = failures.find(key);
  if (it == failures.end()) {
    auto space = key.find(' ');
    if (space != std::string::npos) it = failures.find(key.substr(0, space));
  }
  if (it == failures.end()) return std::nullopt;
  return it->second;
}

}  // namespace wd::fakes
