// The decisions of a scheduled run, apart from the files and the clock they are applied to: the
// execution window, the start-up delay's bounds and which endings report without the snapshot
// rule. The action run applies them; the fleet simulation calls the same functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/watchdog_config.h"

namespace wd::app {

inline constexpr std::string_view kHealthy = "Korvalis is healthy.";
inline constexpr std::string_view kUndetermined = "Unable to determine health status of Korvalis.";
inline constexpr std::string_view kNotHealthyRestoring = "Korvalis is not healthy, running restore operations.";

struct ExecutionWindow {
  std::int64_t hours = 6;
  bool invalid = false;                 // not a whole number, or below 1: 6 hours are used
  std::optional<Error> conversionError;  // set when it was not a number at all

  /// In seconds; a huge window stays huge instead of overflowing into a small or negative one.
  std::chrono::seconds Seconds() const;
};
/// The window of scheduled runs from the restore configuration's "TimeWindowInHours".
ExecutionWindow ScheduledRunWindow(std::string_view timeWindowInHours);

struct StartupDelayBounds {
  std::int64_t min = 180;
  std::int64_t max = 5400;
  std::optional<std::string> minError;  // conversion error of a bound that fell back to its default
  std::optional<std::string> maxError;
};
/// The bounds of the random start-up delay from the watchdog configuration.
StartupDelayBounds StartupDelayRange(const model::WatchdogPluginConfig& config);

/// Whether a scheduled run that ended with `finalStatus` reports without asking the snapshot
/// rule: everything but a healthy or undetermined result does.
bool ReportsWithoutSnapshot(std::string_view finalStatus);

}  // namespace wd::app
