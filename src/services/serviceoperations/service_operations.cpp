/*
 * Stops and starts lists of Windows services, tells whether a service is running, marks one for
 * deletion and replaces the install token in the core service's command line. The list operations
 * hold one manager connection for the whole list and, for each name, open the service, send the
 * command, poll for the wanted state and close the handle. The handles are opened with different
 * rights for each kind of action. SetTokenInService works through the registry instead and leaves
 * the text work to ImagePathWithToken, which touches no system state.
 */
#include "services/serviceoperations/service_operations.h"

#include <chrono>

#include "base/text.h"
#include "platform/platform.h"
#include "utils/discovery.h"
#include "utils/run.h"

namespace wd::services::serviceoperations {
namespace {

// The query rights are part of each set below, because the polls after a stop or start ask for the
// status on the same handle that carried the command.
constexpr std::uint32_t kOpenForQuery = platform::kServiceQueryConfig | platform::kServiceQueryStatus;
constexpr std::uint32_t kOpenForStart = kOpenForQuery | platform::kServiceStart;
constexpr std::uint32_t kOpenForStop = kOpenForQuery | platform::kServiceStop;
constexpr std::uint32_t kOpenForDelete = platform::kServiceDelete | kOpenForQuery;

/// A service gets 3 looks, 3 s apart, the first 3 s after the command.
constexpr int kPolls = 3;
constexpr std::chrono::seconds kPollInterval{3};

/// Polls the service until it reaches `state` or the looks run out; true when it got there.
bool Reached(platform::ServiceHandle& service, std::uint32_t state) {
  auto& clock = *platform::Current().clock;
  for (int poll = 0; poll < kPolls; ++poll) {
    // The sleep comes before the look, since Windows may still be carrying out the change when the
    // command returns. Even a service already in the state costs 3 s, and one that never gets
    // there 9 s.
    clock.Sleep(kPollInterval);
    auto status = service.QueryStatus();
    if (status && status->currentState == state) return true;
  }
  return false;
}

}  // namespace

ServiceOperationsImpl::ServiceOperationsImpl(model::WatchdogServiceDependencies& dep)
    : Logger(logger::Get()), Dep(dep) {}

std::unique_ptr<model::ServiceOperationsService> GetServiceOperationsService(model::WatchdogServiceDependencies& dep) {
  return std::make_unique<ServiceOperationsImpl>(dep);
}

Result<std::unique_ptr<platform::ServiceHandle>> ServiceOperationsImpl::OpenServiceForDeleteAction(
    platform::ServiceManagerHandle& manager, std::string_view name) {
  return manager.Open(name, kOpenForDelete);
}

Result<std::unique_ptr<platform::ServiceHandle>> ServiceOperationsImpl::OpenServiceForQueryConfig(
    platform::ServiceManagerHandle& manager, std::string_view name) {
  return manager.Open(name, kOpenForQuery);
}

Result<std::unique_ptr<platform::ServiceHandle>> ServiceOperationsImpl::OpenServiceForStartAction(
    platform::ServiceManagerHandle& manager, std::string_view name) {
  return manager.Open(name, kOpenForStart);
}

Result<std::unique_ptr<platform::ServiceHandle>> ServiceOperationsImpl::OpenServiceForStopAction(
    platform::ServiceManagerHandle& manager, std::string_view name) {
  return manager.Open(name, kOpenForStop);
}

Status ServiceOperationsImpl::CloseService(platform::ServiceHandle& service) { return service.Close(); }

Result<platform::ServiceStatus> ServiceOperationsImpl::QueryServiceStatus(platform::ServiceHandle& service) {
  return service.QueryStatus();
}

// False without an error means that the service exists but is not running, which includes the
// paused and pending states; false with an error means that it could not be asked.
ValueWithError<bool> ServiceOperationsImpl::CheckServiceStatus(std::string_view name) {
  auto manager = platform::Current().services->Connect(platform::kScManagerAllAccess);
  if (!manager) return {false, manager.error()};
  auto service = OpenServiceForQueryConfig(**manager, name);
  if (!service) {
    (void)(*manager)->Close();
    return {false, service.error()};
  }
  // The answer is held while both handles are closed, so the error return below leaves neither
  // open.
  auto status = QueryServiceStatus(**service);
  (void)CloseService(**service);
  (void)(*manager)->Close();
  if (!status) return {false, status.error()};
  return {status->currentState == platform::kServiceRunning, std::nullopt};
}

Status ServiceOperationsImpl::DeleteService(std::string_view name) {
  // The Korvalis directory is read from a service's command line: read it anew from here on.
  utils::ForgetKorvalisInstallationDir();
  auto manager = platform::Current().services->Connect(platform::kScManagerAllAccess);
  if (!manager) return Fail(manager.error());
  auto service = OpenServiceForDeleteAction(**manager, name);
  if (!service) {
    (void)(*manager)->Close();
    return Fail(service.error());
  }
  // All three results are gathered before one is returned, so both handles are closed even when
  // the marking fails. The first failure in the order mark, service, manager is the one reported.
  // The closes matter: Windows removes a marked service only once it has stopped and its last open
  // handle is gone.
  Status result = (*service)->MarkForDelete();
  Status closed = CloseService(**service);
  Status managerClosed = (*manager)->Close();
  if (!result) return result;
  if (!closed) return closed;
  return managerClosed;
}

// Ok means that the manager was reached, not that each service stopped: one that does not stop in
// time merely lacks its success line. The names are handled one after the other, so three services
// that never stop take 27 s of polling.
Status ServiceOperationsImpl::StopServices(const std::vector<std::string>& names) {
  const std::vector<std::string> list = names;
  auto manager = platform::Current().services->Connect(platform::kScManagerAllAccess);
  if (!manager) {
    utils::LogAndDisplay(utils::Timestamp(), "Failed to open service manager ", manager.error());
    return Fail(manager.error());
  }
  for (const auto& name : list) {
    utils::LogAndDisplay(utils::Timestamp(), "Stopping service ", name);
    auto service = OpenServiceForStopAction(**manager, name);
    // A name that cannot be opened, for instance because it is not installed, must not keep the
    // rest of the list from being stopped.
    if (!service) continue;
    (void)(*service)->Stop();  // a service that is already stopped refuses the control; the polls tell
    if (Reached(**service, platform::kServiceStopped)) {
      utils::LogAndDisplay(utils::Timestamp(), "Successfully stopped the service ", name);
    }
    (void)CloseService(**service);
  }
  (void)(*manager)->Close();
  return Ok();
}

// Services are started in list order, and each is polled for up to 9 s before the next begins, so
// an earlier one has had its chance to run first. As with stopping, one failure neither ends the
// loop nor changes the Ok.
Status ServiceOperationsImpl::StartServices(const std::vector<std::string>& names) {
  const std::vector<std::string> list = names;
  auto manager = platform::Current().services->Connect(platform::kScManagerAllAccess);
  if (!manager) {
    utils::LogAndDisplay(utils::Timestamp(), "Failed to open service manager ", manager.error());
    return Fail(manager.error());
  }
  for (const auto& name : list) {
    utils::LogAndDisplay(utils::Timestamp(), "Starting service ", name);
    auto service = OpenServiceForStartAction(**manager, name);
    if (!service) {
      utils::LogAndDisplay(utils::Timestamp(), "Failed to open service ", name, " the error is ", service.error());
      continue;
    }
    (void)(*service)->Start({});  // an already running service refuses the start; the polls tell
    if (Reached(**service, platform::kServiceRunning)) {
      utils::LogAndDisplay(utils::Timestamp(), "Successfully started the service ", name);
    } else {
      utils::LogAndDisplay(utils::Timestamp(), "Unable to start the service ", name, " via service control manager");
    }
    (void)CloseService(**service);
  }
  (void)(*manager)->Close();
  return Ok();
}

// The search is plain text and case-sensitive. With the token "new", "agent.exe install old -x" is
// cut after "install", the rest splits into "old" and "-x", the first word is exchanged, and the
// result is "agent.exe install new -x".
std::optional<std::string> ImagePathWithToken(std::string_view imagePath, std::string_view token) {
  constexpr std::string_view kInstall = "install";
  const auto first = imagePath.find(kInstall);
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t head = first + kInstall.size();
  // The piece after the first "install" runs up to and including a second "install", if any;
  // whatever follows a second "install" is dropped.
  std::string_view rest = imagePath.substr(head);
  // With the token "new", "a install t1 b install t2" keeps " t1 b install" as its rest and comes
  // out as "a install new b install".
  if (const auto second = rest.find(kInstall); second != std::string_view::npos) {
    rest = rest.substr(0, second + kInstall.size());
  }
  std::vector<std::string> words = SplitAt(TrimSpaceASCII(rest), ' ');
  // front() needs at least one word, so SplitAt must give one piece even for an empty text, which
  // is what remains when the line ends in "install".
  words.front() = std::string(token);
  std::string out(imagePath.substr(0, head));
  out += ' ';
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

Status ServiceOperationsImpl::SetTokenInService(std::string_view token) {
  // An empty token would wipe out the present one and leave "install" with nothing after it, so it
  // is refused before the registry is touched.
  if (token.empty()) return Fail("Token is empty");
  auto& registry = *platform::Current().registry;
  auto imagePath = registry.ReadString(utils::kKorvalisServiceKey, "ImagePath", platform::RegistryView::kDefault,
                                       platform::kKeyRead | platform::kKeyWrite);
  if (!imagePath) return Fail(imagePath.error());
  // Without an "install" there is no token to replace; the command line stays as it is.
  auto updated = ImagePathWithToken(*imagePath, token);
  if (!updated) return Fail(kErrNoInstallInImagePath);
  // The value keeps its type: an expandable command line stays expandable.
  const bool expandable = utils::IsExpandableString(utils::kKorvalisServiceKey, "ImagePath",
                                                    platform::RegistryView::kDefault);
  // The remembered directory was derived from a service's command line, so it is dropped before
  // this one is rewritten.
  utils::ForgetKorvalisInstallationDir();
  return registry.WriteString(utils::kKorvalisServiceKey, "ImagePath", *updated, platform::RegistryView::kDefault,
                              expandable);
}

}  // namespace wd::services::serviceoperations
