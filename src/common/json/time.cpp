// RFC 3339 times.
#include "common/json/time.h"

#include <chrono>
#include <cstdio>

#include "base/saturating.h"

namespace wd::json {
namespace {

using namespace std::chrono;

}  // namespace

// Converts between clock time points, RFC 3339 text and a count of UTC seconds and nanoseconds,
// with the zone offset kept beside them. Format adds the offset to reach the local date and time,
// and Parse subtracts it to get back to UTC. ParseDigits checks its bounds before it reads, so
// Parse can probe fixed positions.
bool ParseDigits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

Time Time::FromTimePoint(platform::TimePoint t, std::int32_t offsetSeconds) {
  auto ns = t.time_since_epoch().count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
  // Division truncates toward zero, so a moment before the epoch leaves a negative remainder.
  // Borrowing a second keeps nanos in 0..999999999: -1 ns becomes second -1 with 999999999 ns.
  if (rem < 0) {
    rem += 1'000'000'000;
    --secs;
  }
  return Time{secs, static_cast<std::int32_t>(rem), offsetSeconds};
}

platform::TimePoint Time::ToTimePoint() const {
  return platform::TimePoint(nanoseconds(SaturatingAdd(SaturatingMul(unixSeconds, 1'000'000'000), nanos)));
}

std::string Time::Format() const {
  const std::int64_t local = unixSeconds + offsetSeconds;
  std::int64_t days = local / 86400;
  std::int64_t secOfDay = local % 86400;
  // The same borrowing for days: local second -1 becomes day -1 and second 86399, shown as
  // 1969-12-31T23:59:59.
  if (secOfDay < 0) {
    secOfDay += 86400;
    --days;
  }
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(secOfDay / 3600), static_cast<int>(secOfDay / 60 % 60),
                        static_cast<int>(secOfDay % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  // A nonzero value has a nonzero digit, which ends the trimming before the point is reached:
  // 500000000 gives ".5".
  if (nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", nanos);
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (offsetSeconds == 0) {
    out += 'Z';
  } else {
    int off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', off / 3600, off / 60 % 60);
    out += buf;
  }
  return out;
}

std::optional<Time> Time::Parse(std::string_view s) {
  int y, mo, d, h, mi, se;
  // Nineteen characters of date and time plus at least one for the zone, so s[19] can be read
  // below.
  if (s.size() < 20 || !ParseDigits(s, 0, 4, y) || s[4] != '-' || !ParseDigits(s, 5, 2, mo) || s[7] != '-' ||
      !ParseDigits(s, 8, 2, d) || s[10] != 'T' || !ParseDigits(s, 11, 2, h) || s[13] != ':' || !ParseDigits(s, 14, 2, mi) ||
      s[16] != ':' || !ParseDigits(s, 17, 2, se)) {
    return std::nullopt;
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  std::size_t pos = 19;
  std::int32_t nanos = 0;
  if (s[pos] == '.' || s[pos] == ',') {
    std::size_t digits = 0;
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are read but dropped, without rounding. Shorter fractions are
      // scaled up below: ".5" ends as 500000000.
      if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (std::size_t k = digits; k < 9; ++k) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!ParseDigits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !ParseDigits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const std::int64_t days = sys_days{ymd}.time_since_epoch().count();
  // 1970-01-01T02:00:00+02:00 gives 7200 - 7200 = 0, the epoch.
  return Time{days * 86400 + h * 3600 + mi * 60 + se - offset, nanos, offset};
}

}  // namespace wd::json
