// Finding the agent's installation and the machine's identity: the Korvalis directory from the
// service's command line, the legacy agent's keys, the endpoint identifiers, the agent version,
// the account, and the execution-window test of scheduled runs.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/registry.h"

namespace wd::utils {

inline constexpr std::string_view kKorvalisServiceKey = "SYSTEM\\CurrentControlSet\\Services\\Korvalis";
inline constexpr std::string_view kKorvalisProductKey = "SOFTWARE\\Korvalis";
inline constexpr std::string_view kLegacyAgentKey = "SOFTWARE\\DURVEX";

/// The absolute folder of the program path as invoked (the first command-line element).
std::string GetCurrentDirectory(const std::vector<std::string>& commandLine);

/// The Korvalis directory as it follows from an image path (the service's command line).
std::string KorvalisDirectoryFromImagePath(std::string_view imagePath);
/// The Korvalis directory, from the "Korvalis" service's "ImagePath" in the registry; an expandable
/// value (REG_EXPAND_SZ) is expanded first, as the service manager does before running it. Once the
/// run's preparation has found the directory (RunValues::korvalisInstallationDir), that answer is
/// given without asking the registry again, until the run changes a service itself.
Result<std::string> KorvalisInstallationDir();
/// Drops the directory the preparation found: called by every operation that installs or deletes
/// a service or rewrites its command line, so that from then on KorvalisInstallationDir reads the
/// command line as the run has left it.
void ForgetKorvalisInstallationDir();
/// Whether the registry value is of the expandable text type (REG_EXPAND_SZ); false also when it
/// cannot be listed.
bool IsExpandableString(std::string_view key, std::string_view value, platform::RegistryView view);

/// "InstallationPath" of the legacy agent's key, empty on any failure.
std::string GetDURVEXInstallationPath();
/// The legacy agent's folder in upper case without a separator after the product folder, or empty.
std::string DURVEXDirLocation();

struct LegacyData {
  std::string partnerID;       ///< "MEMBERID"
  std::string siteID;          ///< "SITEID"
  std::string registrationID;  ///< "REGID"
};
/// The legacy agent's identifiers; the first failure stops the reading.
Result<LegacyData> GetLegacyData();

struct EndpointIDs {
  std::string privateID;
  std::string publicID;
};
/// The private identifier from the core configuration (or its backup), the public one from the
/// product key; both empty when the product key cannot be opened.
EndpointIDs GetPrivatePublicEndpointIDFromREG();
/// The endpoint identifier of the backed-up core configuration, or empty.
std::string GetEndpointFromBackup();

/// "Version" of the agent's manifest in the config folder.
Result<std::string> GetCurrentAgentVersion();
/// Hardware addresses of the network interfaces, in the system's order.
Result<std::vector<std::string>> GetMacAddr();
/// Whether the process runs as the local system account.
Result<bool> IsSystemAccount();

/// Whether a scheduled run may go ahead: no last time, or at least `window` since it (whole
/// seconds; a sum past the end of time stays there). An unparsable time answers false with an error.
Result<bool> ShouldExecute(std::string_view lastExecutionTime, std::chrono::seconds window);
/// The same at `now` (whole seconds since the epoch) instead of the clock's time.
Result<bool> ShouldExecuteAt(std::string_view lastExecutionTime, std::chrono::seconds window, std::int64_t now);
/// Now in UTC as RFC 3339 without fractional seconds ("2026-12-15T10:00:00Z").
std::string GetCurrentExecutionTime();
/// The same for `now` (whole seconds since the epoch).
std::string ExecutionTimeText(std::int64_t now);

/// False only when the path is known not to exist.
bool Exists(std::string_view path);
/// Creates the folder with its missing parents when it does not exist.
Status CreateIfNotExists(std::string_view path);

}  // namespace wd::utils
