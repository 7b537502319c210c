// Service helpers shared by the services: lookup by name, the disabled test, installation with the
// agent's fixed settings, the `sc` wrappers and the agent executables' own stop commands.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wd::utils {

/// The security descriptor that ChangeServiceSDDLByCMD gives a service.
inline constexpr std::string_view kAgentServiceSDDL =
    "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLOCRRC;;;IU)(A;;CCLCSWLOCRRC;;;SU)";
/// The account InstallService runs a service under.
inline constexpr std::string_view kInstallAccount = ".\\LocalSystem";

/// Whether an installed service has this name, ignoring letter case. No service is opened.
/// Errors: "failed to connect to service manager: %w", "failed to list services: %w".
Result<bool> FindServiceInServicesList(std::string_view name);

/// What one list of the installed services says of a service: whether it is installed and, then,
/// whether it runs (state 4), as CheckServiceStatus would find at that moment.
struct ListedService {
  bool installed = false;
  bool running = false;
  std::uint32_t processId = 0;  ///< the service's process, while it has one
};
/// For several names, in order, from one list of the installed services: the same answers as
/// FindServiceInServicesList and then CheckServiceStatus for each, with no service opened, so no
/// open or status query of its own can fail. Errors as FindServiceInServicesList.
Result<std::vector<ListedService>> FindServicesInServicesList(std::span<const std::string_view> names);

/// Whether the service of exactly this name has the disabled start type (4). Errors: "failed to
/// connect to service manager: %w", "failed to open service %s: %w", "failed to get service config
/// for %s: %w".
Result<bool> IsServiceDisabled(std::string_view name);

/// Creates an own-process service that starts automatically (delayed), runs as .\LocalSystem with
/// normal error control and three no-op failure actions of 60 s (reset period 0), its command line
/// stored exactly as given. Returns "Service %s installed successfully". An existing name is
/// refused ("service %s already exists") and left unchanged. A system that does not support delayed
/// automatic start (Wine: 124) gets the service without it; that is noted in the common log and is
/// not an error. A failure after creation leaves the service installed.
Result<std::string> InstallService(std::string_view commandLine, std::string_view name, std::string_view displayName,
                                   std::string_view description);

/// `sc stop <name>`, `sc start <name>`, `sc sdset <name> <descriptor>`: started hidden, not waited
/// for, failures ignored; each is followed by a 2-second pause.
void StopServiceByCMD(std::string_view name);
void StartServiceByCMD(std::string_view name);
void ChangeServiceSDDLByCMD(std::string_view name);

/// Asks the agent's core executable to stop its own service ("stopservice"), then pauses 2 seconds.
/// Does nothing when the Korvalis directory is unknown.
void StopKorvalisService();
/// The same with the agent manager's executable, whose arguments put the word first.
void StopKorvalisManagerService();

}  // namespace wd::utils
