// The event catalogue and the Windows event log: every finding has a problem, an ok and a
// resolved identifier, all derived from one table; problems are recorded in the run's context,
// ok and resolved events are written to the event log.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/execution_context.h"

namespace wd::utils {

/// The problem identifiers of the catalogue's findings, by what they mean.
namespace event {
inline constexpr std::uint32_t kKorvalisServiceNotRunning = 5001;
inline constexpr std::uint32_t kManagerServiceNotRunning = 5003;
inline constexpr std::uint32_t kKorvalisServiceMissing = 5005;
inline constexpr std::uint32_t kManagerServiceMissing = 5007;
inline constexpr std::uint32_t kEndpointIDMissing = 5009;
inline constexpr std::uint32_t kCoreExeMissing = 5111;
inline constexpr std::uint32_t kManagerExeMissing = 5113;
inline constexpr std::uint32_t kInstallationManagerExeMissing = 5115;
inline constexpr std::uint32_t kAssetPluginExeMissing = 5117;
inline constexpr std::uint32_t kVersionPluginExeMissing = 5119;
inline constexpr std::uint32_t kStaticConfigIncomplete = 5121;
inline constexpr std::uint32_t kPluginConfigIncomplete = 5123;
inline constexpr std::uint32_t kScheduleConfigIncomplete = 5125;
inline constexpr std::uint32_t kCoreExeCorrupted = 5127;
inline constexpr std::uint32_t kManagerExeCorrupted = 5129;
inline constexpr std::uint32_t kInstallationManagerExeCorrupted = 5131;
inline constexpr std::uint32_t kAssetPluginExeCorrupted = 5133;
inline constexpr std::uint32_t kVersionPluginExeCorrupted = 5135;
inline constexpr std::uint32_t kCommunicationURLMissing = 5137;
inline constexpr std::uint32_t kCoreProcessNotRunning = 5139;
inline constexpr std::uint32_t kManagerProcessNotRunning = 5141;
}  // namespace event

/// One finding of the catalogue.
struct EventDefinition {
  std::uint32_t problemID;      ///< odd, 5001 to 5141
  std::string_view problemMessage;
  std::string_view okMessage;
  bool resolvedWithProblemText;  ///< the resolved message starts with the problem text, not the ok text
};

/// The whole catalogue, in ascending problem identifier.
std::span<const EventDefinition> EventCatalogue();
/// The finding of a problem identifier, or null when it is not in the catalogue.
const EventDefinition* FindEvent(std::uint32_t problemID);

constexpr std::uint32_t OkID(std::uint32_t problemID) { return problemID + 1; }
constexpr std::uint32_t ResolvedID(std::uint32_t problemID) { return OkID(problemID) + 4000; }
/// "<base text> : Event identified & resolved at the same time : <problem> & <ok>"; empty for an
/// identifier outside the catalogue.
std::string ResolvedMessage(std::uint32_t problemID);

/// Writes one entry to the event log now, under the source named by the watchdog configuration
/// (read afresh). Level "info", "warn" or "error" (anything else is information). The user name
/// may be empty.
Status ReportEvent(std::string_view level, std::string_view message, std::uint32_t eventID, std::string_view userName);

/// Records a problem in the context (nothing is written to the event log); no context, no effect.
/// Never fails.
Status WriteEventIntoContext(model::WatchdogExecutionContext* ctx, std::string_view level, std::string_view message,
                             std::uint32_t eventID, std::string_view userName);

}  // namespace wd::utils
