// Clock facility: the current time and the one sleeper through which every fixed pause goes.
#pragma once

#include <chrono>
#include <string>

namespace wd::platform {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

/// A moment in the machine's local time zone.
struct LocalTime {
  TimePoint utc;
  int offsetSeconds = 0;         ///< local minus UTC
  std::string zoneAbbreviation;  ///< "UTC", "CET", "PST", ...
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  /// The given moment in the local zone, with the offset and abbreviation in force then.
  virtual LocalTime ToLocal(TimePoint t) = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

}  // namespace wd::platform
