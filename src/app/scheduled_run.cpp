/*
 * Turns configured texts into the numbers a scheduled run uses; text that does not parse leaves
 * the default standing, with its error beside it.
 */
#include "app/scheduled_run.h"

#include "base/saturating.h"
#include "base/text.h"
#include "utils/strconv.h"

namespace wd::app {

ExecutionWindow ScheduledRunWindow(std::string_view timeWindowInHours) {
  ExecutionWindow window;
  auto hours = utils::Atoi(timeWindowInHours);
  if (!hours) {
    window.invalid = true;
    window.conversionError = hours.error();
  } else if (*hours < 1) {
    // "0" or "-3" keeps the 6 hours too, but without a conversionError.
    window.invalid = true;
  } else {
    window.hours = *hours;
  }
  return window;
}

std::chrono::seconds ExecutionWindow::Seconds() const { return std::chrono::seconds(SaturatingMul(hours, 3600)); }

StartupDelayBounds StartupDelayRange(const model::WatchdogPluginConfig& config) {
  StartupDelayBounds bounds;
  if (auto v = utils::Atoi(config.MinSleepStartupInSeconds)) {
    // The bounds' order is not checked: "600" and "60" give min 600, max 60.
    bounds.min = *v;
  } else {
    bounds.minError = v.error().Message();
  }
  if (auto v = utils::Atoi(config.MaxSleepStartupInSeconds)) {
    bounds.max = *v;
  } else {
    bounds.maxError = v.error().Message();
  }
  return bounds;
}

// An empty status matches neither text, so it reports.
bool ReportsWithoutSnapshot(std::string_view finalStatus) {
  return !EqualFoldASCII(finalStatus, kHealthy) && !EqualFoldASCII(finalStatus, kUndetermined);
}

}  // namespace wd::app
