// The self-heal task's trigger as one table: the task definition is written from it, and the
// times at which the Task Scheduler starts the task are computed from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wd::services::taskScheduler {

/// A daily calendar trigger with a repetition, in the task schema's own notation (durations as
/// "PT6H", the start as a local date and time without a zone).
struct CalendarTrigger {
  std::string_view startBoundary;
  std::string_view repetitionInterval;
  std::string_view repetitionDuration;
  bool stopAtDurationEnd;
  std::string_view executionTimeLimit;
  std::string_view randomDelay;
  int daysInterval;
};

/// Every day at 08:00 local time from 2025-08-28 on, repeated every 6 hours within the day (08:00,
/// 14:00, 20:00, 02:00), each start delayed by up to 10 minutes at random, each run at most 2 hours.
inline constexpr CalendarTrigger kSelfHealTrigger{
    .startBoundary = "2025-08-28T08:00:00",
    .repetitionInterval = "PT6H",
    .repetitionDuration = "P1D",
    .stopAtDurationEnd = false,
    .executionTimeLimit = "PT2H",
    .randomDelay = "PT10M",
    .daysInterval = 1,
};

/// The trigger's `<Triggers>` element, indented by two blanks a level from `indent`, LF line ends.
std::string TriggersXML(const CalendarTrigger& trigger, std::string_view indent);

/// A duration of the schema ("P1D", "PT6H", "PT10M", "P1DT2H30M15S") in seconds. Years, months
/// and weeks, signs and fractions are refused: a task definition of ours has none.
Result<std::int64_t> ParseDuration(std::string_view text);

/// "2025-08-28T08:00:00" as seconds since the epoch of that wall-clock time read as UTC.
Result<std::int64_t> ParseLocalDateTime(std::string_view text);

/// The wall-clock times (seconds since the epoch, read as UTC) at which the trigger starts the
/// task within [from, to), before the random delay, in order. A repetition reaches past the end of
/// its day when the interval does not divide the duration evenly; a start that meets a later
/// day's start is counted once.
Result<std::vector<std::int64_t>> TriggerStarts(const CalendarTrigger& trigger, std::int64_t from, std::int64_t to);

}  // namespace wd::services::taskScheduler
