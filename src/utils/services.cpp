#include "utils/services.h"

#include <chrono>
#include <vector>

#include "base/text.h"
#include "common/fmt/fmt.h"
#include "common/runtime/logger/logger.h"
#include "model/agent.h"
#include "platform/platform.h"
#include "utils/discovery.h"
#include "utils/run.h"

namespace wd::utils {
namespace {

constexpr std::chrono::seconds kPauseAfterCommand{2};
/// Failure actions of an installed service: none of them restarts it (type 0), each after 60 s.
constexpr std::uint32_t kFailureActionCount = 3;
constexpr std::uint32_t kFailureActionDelayMs = 60'000;
constexpr std::uint32_t kFailureResetSeconds = 0;
/// What a system answers for a configuration level it does not implement.
constexpr std::int64_t kErrorInvalidLevel = 124;
constexpr std::int64_t kErrorNotSupported = 50;

/// Starts a program hidden without waiting for it; a failure to start is only noted.
void StartIgnoringFailure(const std::string& program, const std::vector<std::string>& args) {
  if (auto started = platform::Current().launcher->StartHidden(program, args); !started) {
    logger::Get()->Debug("", "%s could not be started: %v", program, started.error());
  }
}

void RunSc(std::vector<std::string> args) {
  if (auto started = platform::Current().launcher->StartSystemTool("sc", args); !started) {
    logger::Get()->Debug("", "sc could not be started: %v", started.error());
  }
  platform::Current().clock->Sleep(kPauseAfterCommand);
}

}  // namespace

Result<bool> FindServiceInServicesList(std::string_view name) {
  auto manager = platform::Current().services->Connect(platform::kScManagerAllAccess);
  if (!manager) return Fail(fmt::Errorf("failed to connect to service manager: %w", manager.error()));
  auto installed = (*manager)->ListServiceNames();
  if (!installed) return Fail(fmt::Errorf("failed to list services: %w", installed.error()));
  for (const auto& one : *installed) {
    if (EqualFoldASCII(one, name)) return true;
  }
  return false;
}

Result<std::vector<ListedService>> FindServicesInServicesList(std::span<const std::string_view> names) {
  auto manager = platform::Current().services->Connect(platform::kScManagerAllAccess);
  if (!manager) return Fail(fmt::Errorf("failed to connect to service manager: %w", manager.error()));
  auto statuses = (*manager)->ListStatuses(names);
  if (!statuses) return Fail(fmt::Errorf("failed to list services: %w", statuses.error()));
  std::vector<ListedService> found;
  for (const auto& status : *statuses) {
    found.push_back({status.has_value(), status && status->currentState == platform::kServiceRunning,
                     status ? status->processId : 0});
  }
  return found;
}

Result<bool> IsServiceDisabled(std::string_view name) {
  auto manager = platform::Current().services->Connect(platform::kScManagerAllAccess);
  if (!manager) return Fail(fmt::Errorf("failed to connect to service manager: %w", manager.error()));
  auto service = (*manager)->Open(name, platform::kServiceAllAccess);
  if (!service) return Fail(fmt::Errorf("failed to open service %s: %w", name, service.error()));
  auto config = (*service)->QueryConfig();
  if (!config) return Fail(fmt::Errorf("failed to get service config for %s: %w", name, config.error()));
  return config->startType == platform::kServiceDisabled;
}

Result<std::string> InstallService(std::string_view commandLine, std::string_view name, std::string_view displayName,
                                   std::string_view description) {
  auto manager = platform::Current().services->Connect(platform::kScManagerAllAccess);
  if (!manager) return Fail(fmt::Errorf("failed to connect to service manager: %v", manager.error()));
  if (auto existing = (*manager)->Open(name, platform::kServiceAllAccess)) {
    (void)(*existing)->Close();
    return Fail(fmt::Errorf("service %s already exists", name));
  }

  // A new service may bring a new command line, from which the Korvalis directory is read.
  ForgetKorvalisInstallationDir();
  platform::ServiceCreateParams params;
  params.name = std::string(name);
  params.displayName = std::string(displayName);
  params.binaryPath = std::string(commandLine);
  params.account = std::string(kInstallAccount);
  params.serviceType = platform::kServiceWin32OwnProcess;
  params.startType = platform::kServiceAutoStart;
  params.errorControl = platform::kServiceErrorNormal;
  auto service = (*manager)->Create(params);
  if (!service) return Fail(fmt::Errorf("failed to create service: %v", service.error()));
  if (auto described = (*service)->SetDescription(description); !described) {
    return Fail(fmt::Errorf("failed to create service: %v", described.error()));
  }
  if (auto delayed = (*service)->SetDelayedAutoStart(true); !delayed) {
    const std::int64_t code = delayed.error().Code();
    if (code != kErrorInvalidLevel && code != kErrorNotSupported) {
      return Fail(fmt::Errorf("failed to create service: %v", delayed.error()));
    }
    // Wine has no delayed automatic start (124). The service still starts automatically, only
    // without the delay; that is worth a note, not a failed installation.
    logger::Get()->Warn("", "service %s installed without delayed automatic start, which this system refuses: %v",
                        name, delayed.error());
  }

  const std::vector<platform::ServiceFailureAction> actions(kFailureActionCount,
                                                            platform::ServiceFailureAction{0, kFailureActionDelayMs});
  // Wine accepts the failure actions without storing them; Windows stores them. Neither answer can
  // be told apart here, and Wine never runs failure actions anyway.
  if (auto recovery = (*service)->SetFailureActions(actions, kFailureResetSeconds); !recovery) {
    return Fail(fmt::Errorf("failed to set recovery actions: %v", recovery.error()));
  }
  (void)(*service)->Close();
  return fmt::Sprintf("Service %s installed successfully", name);
}

void StopServiceByCMD(std::string_view name) { RunSc({"stop", std::string(name)}); }

void StartServiceByCMD(std::string_view name) { RunSc({"start", std::string(name)}); }

// Wine's `sc sdset` answers 0 and changes nothing; Windows applies the descriptor.
void ChangeServiceSDDLByCMD(std::string_view name) {
  RunSc({"sdset", std::string(name), std::string(kAgentServiceSDDL)});
}

void StopKorvalisService() {
  const std::string dir = Run().korvalisDirectory;
  if (dir.empty()) return;
  StartIgnoringFailure(dir + model::agent::kCoreExe,
                       {dir + model::agent::kCoreConfig, dir + model::agent::kCoreLog, "stopservice"});
  platform::Current().clock->Sleep(kPauseAfterCommand);
}

void StopKorvalisManagerService() {
  const std::string dir = Run().korvalisDirectory;
  if (dir.empty()) return;
  StartIgnoringFailure(dir + model::agent::kManagerExe,
                       {"stopservice", dir + model::agent::kManagerLog, dir + model::agent::kCoreConfig});
  platform::Current().clock->Sleep(kPauseAfterCommand);
}

}  // namespace wd::utils
