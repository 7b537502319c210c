// The event catalogue and the Windows event log: every finding has a problem, an ok and a
// resolved identifier, all derived from one table; problems are recorded in the run's context,
// ok and resolved events are written to the event log.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "model/execution_context.h"

namespace wd::utils {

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
