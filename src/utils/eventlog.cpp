// The event catalogue and the event-log writer of the watchdog's findings.
#include "utils/eventlog.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "common/fmt/fmt.h"
#include "platform/platform.h"
#include "utils/snapshot.h"

namespace wd::utils {
namespace {

// Every finding once. Ok and resolved identifiers and the resolved texts are derived from these
// rows (OkID, ResolvedID, ResolvedMessage); nothing else in the program spells them out.
constexpr std::array<EventDefinition, 21> kCatalogue{{
    {event::kKorvalisServiceNotRunning, "Korvalis service is not running", "Korvalis service is running", false},
    {event::kManagerServiceNotRunning, "KorvalisManager service is not running", "KorvalisManager service is running",
     false},
    {event::kKorvalisServiceMissing, "Korvalis service does not exist", "Korvalis service exists", false},
    {event::kManagerServiceMissing, "KorvalisManager service does not exist", "KorvalisManager service exists", false},
    {event::kEndpointIDMissing, "EndpointID does not exists", "EndpointID exists", true},
    {event::kCoreExeMissing, "tarvex-agent-core.exe does not exists", "tarvex-agent-core.exe exists", false},
    {event::kManagerExeMissing, "tarvex-agent-manager.exe does not exists", "tarvex-agent-manager.exe exists", false},
    {event::kInstallationManagerExeMissing, "tarvex-installation-manager.exe does not exists",
     "tarvex-installation-manager.exe exists", false},
    {event::kAssetPluginExeMissing, "tarvex-asset-plugin.exe does not exists", "tarvex-asset-plugin.exe exists", false},
    {event::kVersionPluginExeMissing, "tarvex-version-plugin.exe does not exists", "tarvex-version-plugin.exe exists",
     false},
    {event::kStaticConfigIncomplete, "Missing config entries found, in static core config file",
     "Core static config file exists and its is proper", true},
    {event::kPluginConfigIncomplete, "Missing entries found, in agent pluin config file",
     "Agent pluin config file exists and its is proper", true},
    {event::kScheduleConfigIncomplete, "Missing entries found, in agent schedule config file",
     "Agent schedule config file exists and its is proper", true},
    {event::kCoreExeCorrupted, "tarvex-agent-core.exe is corrupted", "tarvex-agent-core.exe is not corrupted", false},
    {event::kManagerExeCorrupted, "tarvex-agent-manager.exe is corrupted", "tarvex-agent-manager.exe is not corrupted",
     false},
    {event::kInstallationManagerExeCorrupted, "tarvex-installation-manager.exe is corrupted",
     "tarvex-installation-manager.exe is not corrupted", false},
    {event::kAssetPluginExeCorrupted, "tarvex-asset-plugin.exe is corrupted",
     "tarvex-asset-plugin.exe is not corrupted", false},
    {event::kVersionPluginExeCorrupted, "tarvex-version-plugin.exe is corrupted",
     "tarvex-version-plugin.exe is not corrupted", false},
    {event::kCommunicationURLMissing, "CommunicationURL does not exists", "CommunicationURL exists", false},
    {event::kCoreProcessNotRunning, "tarvex-agent-core.exe process is not running",
     "tarvex-agent-core.exe process is running", false},
    {event::kManagerProcessNotRunning, "tarvex-agent-manager.exe process is not running",
     "tarvex-agent-manager.exe process is running", false},
}};

// The comparison is strict, so two rows with the same problem identifier are refused as well as a
// row out of place: 5009 before 5111 passes, 5009 twice does not. The static_assert below runs it
// at compile time, so a misplaced row stops the build instead of making FindEvent miss entries.
constexpr bool CatalogueIsOrdered() {
  for (std::size_t i = 1; i < kCatalogue.size(); ++i) {
    if (kCatalogue[i - 1].problemID >= kCatalogue[i].problemID) return false;
  }
  return true;
}
static_assert(CatalogueIsOrdered(), "FindEvent searches the catalogue by halving it");

/// The level's entry type; anything but the three lower-case words is information.
std::uint16_t EntryType(std::string_view level) {
  // The match is exact, so "WARN" or "warning" ends up as information, and so does an empty level.
  if (level == "warn") return platform::kEventWarning;
  if (level == "error") return platform::kEventError;
  return platform::kEventInformation;
}

/// The text could not become a NUL-terminated UTF-16 string: it holds a NUL of its own.
std::optional<Error> Utf16Refusal(std::string_view text) {
  // The view's whole length is searched, so a NUL in the middle or at the end is found; an empty
  // text passes.
  if (text.find('\0') == std::string_view::npos) return std::nullopt;
  return Error("UTF16PtrFromString failed: invalid argument");
}

/// The formatted text, keeping the cause (and with it the system's code) reachable.
Error Because(std::string_view format, const Error& cause) { return Error(fmt::Sprintf(format, cause), cause); }

}  // namespace

// The span points into the constant table, which lives as long as the program, so callers may keep
// it.
std::span<const EventDefinition> EventCatalogue() { return kCatalogue; }

// lower_bound stops at the first row whose identifier is not below the one asked for. An
// identifier outside the catalogue therefore still lands somewhere: 5002 on the row of 5003, 5142
// on the end. The pointer returned refers to the table itself and must not be deleted.
const EventDefinition* FindEvent(std::uint32_t problemID) {
  auto it = std::lower_bound(kCatalogue.begin(), kCatalogue.end(), problemID,
                             [](const EventDefinition& d, std::uint32_t id) { return d.problemID < id; });
  // The end is tested first, because there is no row to read there; the second test turns away a
  // neighbour such as 5003 found for 5002.
  if (it == kCatalogue.end() || it->problemID != problemID) return nullptr;
  return &*it;
}

std::string ResolvedMessage(std::uint32_t problemID) {
  const EventDefinition* event = FindEvent(problemID);
  if (event == nullptr) return {};
  // The flag picks the opening text: 5009 gives "EndpointID does not exists : Event identified &
  // resolved at the same time : 5009 & 5010", while 5001 opens with its ok text, "Korvalis service
  // is running".
  std::string text(event->resolvedWithProblemText ? event->problemMessage : event->okMessage);
  text += " : Event identified & resolved at the same time : ";
  text += std::to_string(problemID);
  text += " & ";
  text += std::to_string(OkID(problemID));
  return text;
}

// The steps run in a fixed order: configuration, source name, registration, message check, account
// lookup, then the entry itself. A failure in any step but the lookup ends the call with an error;
// a failed lookup only costs the entry its user.
Status ReportEvent(std::string_view level, std::string_view message, std::uint32_t eventID, std::string_view userName) {
  const platform::Platform& os = platform::Current();

  auto config = GetWatchdogPluginConfig();
  if (!config) return Fail(Because("Failed to deserialize watchdog plugin config with error : %v", config.error()));
  // Checked before registering, so a refused name leaves no handle to give back.
  if (auto refused = Utf16Refusal(config->EventSourceName)) return Fail(*refused);

  auto registered = os.eventLog->Register(config->EventSourceName);
  if (!registered) return Fail(Because("RegisterEventSource failed: %v", registered.error()));
  // Deregistered on every way out. A failed deregistration is not reported: the entry has been
  // written (or refused) by then, and there is nothing the caller could do about the handle.
  const std::unique_ptr<platform::EventSource> source = std::move(*registered);
  // Declared after source and so destroyed before it: the event source still exists when
  // Deregister is called on it.
  struct Deregistration {
    platform::EventSource& source;
    ~Deregistration() { (void)source.Deregister(); }
  } deregistration{*source};

  if (auto refused = Utf16Refusal(message)) return Fail(*refused);

  // Stays empty when no user name is given or the lookup fails; Report is called in both cases,
  // without a SID.
  std::optional<std::vector<std::uint8_t>> userSid;
  if (!userName.empty()) {
    auto sid = os.identity->LookupAccountSid(userName);
    if (sid) {
      userSid = std::move(*sid);
    } else {
      // Standard output directly: these lines are for whoever watches the console, never the run log.
      os.console->WriteOut(fmt::Sprintf("Warning: failed to lookup SID for user %s: %v. Using nil SID.\n", userName,
                                        sid.error()));
    }
  }

  auto reported = source->Report(EntryType(level), 0, eventID, userSid, message);
  if (!reported) {
    os.console->WriteOut(fmt::Sprintf("ReportEvent failed: %v\n", reported.error()));
    // The error goes back as it came, without the prefix that only the console line carries.
    return Fail(reported.error());
  }
  os.console->WriteOut("Event logged successfully.\n");
  return Ok();
}

Status WriteEventIntoContext(model::WatchdogExecutionContext* ctx, std::string_view level, std::string_view message,
                             std::uint32_t eventID, std::string_view userName) {
  // A null context drops the finding and still returns Ok, so callers need not test for it.
  // MarkEventTriggered takes the identifier first, unlike this function's own parameters.
  if (ctx != nullptr) ctx->MarkEventTriggered(eventID, level, message, userName);
  return Ok();
}

}  // namespace wd::utils
