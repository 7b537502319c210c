// An in-memory service control manager that keeps a service table, enforces the rights a handle
// was opened with, answers with Windows' error codes and records every call in order.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/service_manager.h"

namespace wd::fakes {

struct FakeService {
  platform::ServiceConfig config;
  std::uint32_t state = platform::kServiceStopped;
  std::uint32_t pid = 0;
  std::vector<platform::ServiceFailureAction> failureActions;
  std::uint32_t failureResetSeconds = 0;
  bool markedForDelete = false;
  int openHandles = 0;
  /// How the service answers: number of status queries after a stop control (or start) before the
  /// new state shows; -1 never. 0: at once.
  int stopsAfterQueries = 0;
  int startsAfterQueries = 0;
  int pendingQueries = -2;  ///< internal countdown; -2 none pending
  std::uint32_t pendingState = 0;
  std::vector<std::vector<std::string>> startArgs;  ///< arguments of each start
};

class FakeServiceManager final : public platform::ServiceManager {
 public:
  Result<std::unique_ptr<platform::ServiceManagerHandle>> Connect(std::uint32_t access) override;

  /// Installs a service (stopped unless `state` says otherwise).
  FakeService& Add(const std::string& name, std::uint32_t state = platform::kServiceStopped,
                   const std::string& binaryPath = "");
  FakeService* Find(const std::string& name);
  bool Installed(const std::string& name) const { return services_.count(name) != 0; }

  std::optional<Error> connectError;  ///< Connect fails with this when set
  std::optional<Error> listError;     ///< ListServiceNames and ListStatuses fail with this when set
  /// Per-call failure injection: key like "Create", "SetFailureActions", "SetDelayedAutoStart",
  /// "QueryStatus Korvalis", "Stop Korvalis".
  std::map<std::string, Error> failures;

  /// Every call in order, e.g. "Connect 0xf003f", "ListStatuses", "Open Korvalis 0x25", "Stop Korvalis",
  /// "QueryStatus Korvalis", "Start Korvalis", "Close Korvalis", "CloseManager".
  std::vector<std::string> calls;
  int openManagerHandles = 0;

  // Used by the handle objects.
  std::optional<Error> Injected(const std::string& key) const;
  void Log(std::string entry) { calls.push_back(std::move(entry)); }
  void Forget(const std::string& name) { services_.erase(name); }
  std::map<std::string, FakeService>& Table() { return services_; }
  std::uint32_t NextPid() { return nextPid_++; }

 private:
  std::map<std::string, FakeService> services_;  // exact names; lookups by Open are exact too
  std::uint32_t nextPid_ = 4000;
};

}  // namespace wd::fakes
