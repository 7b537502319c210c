/*
 * Stops or starts a Windows service and confirms the new state, reads a service's configuration
 * and marks a service for deletion, all through the platform's service manager. Stop, start and
 * query first look the name up among the installed services ignoring case and work on the handle
 * that lookup opens, while deletion opens the name as given. RecoverService wraps CheckService and
 * turns its answer into a status and an error line. No handle is kept between calls, so each one
 * connects to the manager anew.
 */
#include "services/servicecontrolmanager/service_control_manager.h"

#include <chrono>
#include <optional>
#include <string>

#include "base/text.h"
#include "common/fmt/fmt.h"
#include "platform/platform.h"
#include "utils/discovery.h"
#include "utils/run.h"

namespace wd::services::servicecontrolmanager {
namespace {

constexpr int kRounds = 3;
// With kRounds at 3, a service that never gets there costs 3 x 6 = 18 s before CheckService gives
// up.
constexpr std::chrono::seconds kRoundPause{6};

/// The installed service whose name equals `name` ignoring case, opened with all access under its
/// installed name; null when there is none (a failed listing counts as none). The manager is closed
/// before returning; the service handle stays open.
Result<std::unique_ptr<platform::ServiceHandle>> FindService(std::string_view name) {
  auto manager = platform::Current().services->Connect(platform::kScManagerAllAccess);
  if (!manager) return Fail(manager.error());
  std::optional<std::string> installed;
  if (auto names = (*manager)->ListServiceNames()) {
    for (const auto& candidate : *names) {
      if (EqualFoldASCII(candidate, name)) {
        installed = candidate;
        break;
      }
    }
  }
  // A success holding a null pointer means "not installed", so callers must test the result first
  // and then the pointer.
  Result<std::unique_ptr<platform::ServiceHandle>> service = std::unique_ptr<platform::ServiceHandle>();
  if (installed) service = (*manager)->Open(*installed, platform::kServiceAllAccess);
  (void)(*manager)->Close();
  return service;
}

// A failed status query counts as not being in the state, so the caller goes on to send its
// command.
bool InState(platform::ServiceHandle& service, std::uint32_t state) {
  auto status = service.QueryStatus();
  return status && status->currentState == state;
}

}  // namespace

ServiceControlManagerImpl::ServiceControlManagerImpl(model::WatchdogServiceDependencies& dep)
    : Logger(logger::Get()), Dep(dep) {}

std::unique_ptr<model::ServiceControlManagerService> GetServiceControlManagerService(
    model::WatchdogServiceDependencies& dep) {
  return std::make_unique<ServiceControlManagerImpl>(dep);
}

// False without an error means that the service is not installed or that the rounds ran out. An
// action other than exactly "Stop" or "Start" matches no branch and ends in false after the
// pauses.
Result<bool> ServiceControlManagerImpl::CheckService(std::string_view name, std::string_view action) {
  auto found = FindService(name);
  if (!found) return Fail(found.error());
  if (!*found) return false;
  platform::ServiceHandle& service = **found;
  const std::string serviceName(name);
  for (int round = 0; round < kRounds; ++round) {
    if (action == "Stop") {
      // The look comes before the command, so a service already stopped returns at once, and one
      // stopped by the first round's command is noticed 6 s later, at the start of the second.
      if (InState(service, platform::kServiceStopped)) return true;
      (void)service.Stop();
    } else if (action == "Start") {
      if (InState(service, platform::kServiceRunning)) return true;
      (void)service.Start({serviceName});
    }
    platform::Current().clock->Sleep(kRoundPause);
  }
  return false;
}

// The status tells whether the check could be carried out: a service that is missing or did not
// reach the state writes the error line and still yields Ok.
Status ServiceControlManagerImpl::RecoverService(std::string_view name, std::string_view action) {
  auto reached = CheckService(name, action);
  if (reached && *reached) return Ok();
  utils::WriteErrorLine(fmt::Sprintf("Unable to recover.Not able to %s  %s service", action, name));
  if (!reached) return Fail(reached.error());
  return Ok();
}

ValueWithError<platform::ServiceConfig> ServiceControlManagerImpl::QueryServiceConfig(std::string_view name) {
  auto found = FindService(name);
  if (!found || !*found) {
    // A service that is not installed gives an empty config and no error, so a missing error alone
    // does not mean that the config is filled.
    const std::optional<Error> error = found ? std::nullopt : std::optional<Error>(found.error());
    utils::WriteErrorLine(fmt::Sprintf("Error getting query service config. Error :- %+v", error));
    return {platform::ServiceConfig{}, error};
  }
  auto config = (*found)->QueryConfig();
  if (!config) {
    utils::WriteErrorLine(fmt::Sprintf("Error getting config object. Error :- %+v", config.error()));
    return {platform::ServiceConfig{}, config.error()};
  }
  (void)(*found)->Close();
  return {std::move(*config), std::nullopt};
}

Status ServiceControlManagerImpl::ServiceDelete(std::string_view name) {
  // The Korvalis directory is read from a service's command line: read it anew from here on.
  utils::ForgetKorvalisInstallationDir();
  auto manager = platform::Current().services->Connect(platform::kScManagerAllAccess);
  if (!manager) return Fail(manager.error());
  auto service = (*manager)->Open(name, platform::kServiceAllAccess);
  if (!service) return Fail(service.error());
  return (*service)->MarkForDelete();
}

}  // namespace wd::services::servicecontrolmanager
