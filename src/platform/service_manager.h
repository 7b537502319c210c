// Service manager facility: the local service control manager, its services and their handles.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wd::platform {

// Numbers as Windows defines them.
inline constexpr std::uint32_t kScManagerAllAccess = 0xF003F;
inline constexpr std::uint32_t kScManagerConnect = 0x0001;
inline constexpr std::uint32_t kScManagerCreateService = 0x0002;
inline constexpr std::uint32_t kScManagerEnumerateService = 0x0004;
inline constexpr std::uint32_t kServiceQueryConfig = 0x0001;
inline constexpr std::uint32_t kServiceChangeConfig = 0x0002;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceStart = 0x0010;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kServiceDelete = 0x10000;
inline constexpr std::uint32_t kServiceAllAccess = 0xF01FF;

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceAutoStart = 2;
inline constexpr std::uint32_t kServiceDemandStart = 3;
inline constexpr std::uint32_t kServiceDisabled = 4;
inline constexpr std::uint32_t kServiceErrorNormal = 1;

inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;

/// ERROR_SERVICE_DOES_NOT_EXIST: the answer of Open for a service that is not installed.
inline constexpr std::int64_t kErrorServiceDoesNotExist = 1060;

/// The system's seven-field service status, and the id of the service's process.
struct ServiceStatus {
  std::uint32_t serviceType = 0;
  std::uint32_t currentState = 0;
  std::uint32_t controlsAccepted = 0;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceSpecificExitCode = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;
  std::uint32_t processId = 0;  ///< 0 while it has none, or where the system's answer does not say
  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

/// The configuration record of a service.
struct ServiceConfig {
  std::uint32_t serviceType = 0;
  std::uint32_t startType = 0;
  std::uint32_t errorControl = 0;
  std::string binaryPathName;
  std::string loadOrderGroup;
  std::uint32_t tagId = 0;
  std::vector<std::string> dependencies;
  std::string serviceStartName;  ///< account
  std::string displayName;
  std::string password;          ///< never readable from the system; always empty when queried
  std::string description;
  std::uint32_t sidType = 0;
  bool delayedAutoStart = false;
};

struct ServiceFailureAction {
  std::uint32_t type = 0;     ///< 0 none, 1 restart, 2 reboot, 3 run command
  std::uint32_t delayMs = 0;
};

struct ServiceCreateParams {
  std::string name;
  std::string displayName;
  std::string binaryPath;     ///< the command line, stored unchanged
  std::string account;        ///< empty means LocalSystem
  std::uint32_t serviceType = kServiceWin32OwnProcess;
  std::uint32_t startType = kServiceAutoStart;
  std::uint32_t errorControl = kServiceErrorNormal;
};

/// An open service. The handle is released when the object is destroyed; Close() releases it
/// early and reports the system's answer. Errors carry the Win32 code (5 access denied by the
/// rights the handle was opened with, 1062 not active, 1056 already running, 1072 marked for delete).
class ServiceHandle {
 public:
  virtual ~ServiceHandle() = default;
  virtual Result<ServiceStatus> QueryStatus() = 0;
  /// Type, start, error control, path, group, tag, dependencies, account, display name, and the
  /// description and delayed-start flag where the system can report them (not an error otherwise).
  virtual Result<ServiceConfig> QueryConfig() = 0;
  /// Sends the stop control; returns the status the system answered with.
  virtual Result<ServiceStatus> Stop() = 0;
  /// Starts the service; `args` are passed to its service main (none: no arguments).
  virtual Status Start(const std::vector<std::string>& args) = 0;
  virtual Status MarkForDelete() = 0;
  virtual Status ChangeStartType(std::uint32_t startType) = 0;
  virtual Status SetDescription(std::string_view description) = 0;
  virtual Status SetDelayedAutoStart(bool delayed) = 0;
  virtual Status SetFailureActions(const std::vector<ServiceFailureAction>& actions,
                                   std::uint32_t resetPeriodSeconds) = 0;
  virtual Status Close() = 0;
};

/// An open connection to the service control manager; released when destroyed.
class ServiceManagerHandle {
 public:
  virtual ~ServiceManagerHandle() = default;
  /// Names of all installed Win32 services, in the system's order. Needs a connection with the
  /// right to enumerate (5 otherwise).
  virtual Result<std::vector<std::string>> ListServiceNames() = 0;
  /// One listing of the installed Win32 services answers, for each name, whether such a service is
  /// installed (names compared ignoring ASCII case, as the system compares them) and, when it is,
  /// its status as QueryStatus would give it at that moment: one round trip instead of an open, a
  /// query and a close per service. Needs a connection with the right to enumerate (5 otherwise).
  virtual Result<std::vector<std::optional<ServiceStatus>>> ListStatuses(std::span<const std::string_view> names) = 0;
  /// Opens the service of exactly this name (1060 when not installed) with the given rights.
  virtual Result<std::unique_ptr<ServiceHandle>> Open(std::string_view name, std::uint32_t access) = 0;
  /// Creates a service (1073 when it exists, 1072 while a deleted one of that name is still open, 5
  /// without the connection's right to create); the handle has all access.
  virtual Result<std::unique_ptr<ServiceHandle>> Create(const ServiceCreateParams& params) = 0;
  virtual Status Close() = 0;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  /// Opens the local service control manager with the given rights.
  virtual Result<std::unique_ptr<ServiceManagerHandle>> Connect(std::uint32_t access = kScManagerAllAccess) = 0;
};

}  // namespace wd::platform
