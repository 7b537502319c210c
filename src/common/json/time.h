// A point in time as the records hold it: seconds and nanoseconds since the Unix epoch and the
// zone offset it was given in, reaching back to January 1 of year 1 (the zero time).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace wd::json {

/// Reads exactly `n` decimal digits of `s` at `pos` into `out`; false when they are not all digits
/// or the text is shorter.
bool ParseDigits(std::string_view s, std::size_t pos, std::size_t n, int& out);

struct Time {
  static constexpr std::string_view kGoTypeName = "time.Time";
  static constexpr std::int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

  std::int64_t unixSeconds = kZeroUnix;
  std::int32_t nanos = 0;
  std::int32_t offsetSeconds = 0;  ///< the zone it is shown in; does not change the moment

  static Time FromTimePoint(platform::TimePoint t, std::int32_t offsetSeconds = 0);
  /// The moment as a time point; one beyond the time point's range (about the years 1678 to 2262,
  /// so the zero time too) stops at its end.
  platform::TimePoint ToTimePoint() const;
  bool IsZero() const { return unixSeconds == kZeroUnix && nanos == 0; }

  /// RFC 3339 with the fraction trimmed of trailing zeros ("2006-01-02T15:04:05.5Z",
  /// "...+02:00"); the zero time is "0001-01-01T00:00:00Z".
  std::string Format() const;
  /// RFC 3339 as Go reads it: "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)".
  static std::optional<Time> Parse(std::string_view text);

  /// The same moment (offsets aside).
  friend bool operator==(const Time& a, const Time& b) { return a.unixSeconds == b.unixSeconds && a.nanos == b.nanos; }
};

}  // namespace wd::json
