/*
 * Keeps the one set of values shared by the whole run and builds the program's output lines.
 * Timestamp and ErrorLinePrefix both take the local time from LocalNow and pad it with TwoDigits.
 * LogAndDisplayTexts reads the run log and the display option from Run() at each call, so they
 * must be set before its lines can appear; WriteErrorLine uses neither and goes straight to the
 * console's error output.
 */
#include "utils/run.h"

#include <chrono>
#include <cstdio>

#include "platform/platform.h"

namespace wd::utils {
namespace {

struct LocalFields {
  int year, month, day, hour, minute, second;
};

LocalFields LocalNow(std::string* zone) {
  auto& clock = *platform::Current().clock;
  const platform::LocalTime local = clock.ToLocal(clock.Now());
  if (zone != nullptr) *zone = local.zoneAbbreviation;
  // The offset is added before the split into day and time, so the date moves too: 20:00:00 UTC
  // with an offset of 19800 seconds becomes 01:30:00 the next day.
  const auto shifted = std::chrono::floor<std::chrono::seconds>(local.utc) + std::chrono::seconds(local.offsetSeconds);
  const auto days = std::chrono::floor<std::chrono::days>(shifted);
  const std::chrono::year_month_day ymd{days};
  const std::chrono::hh_mm_ss hms{shifted - days};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count())};
}

// Keeps the last two digits, 7 as "07" and 123 as "23"; v must not be negative.
std::string TwoDigits(int v) {
  std::string s(2, '0');
  s[0] = static_cast<char>('0' + (v / 10) % 10);
  s[1] = static_cast<char>('0' + v % 10);
  return s;
}

}  // namespace

RunValues& Run() {
  static RunValues values;
  return values;
}

void ResetRunForTesting() { Run() = RunValues{}; }

std::string Timestamp() {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string zone;
  const LocalFields t = LocalNow(&zone);
  std::string out = TwoDigits(t.day);
  out += ' ';
  out += kMonths[t.month - 1];
  out += ' ';
  out += TwoDigits(t.year % 100);
  out += ' ';
  out += TwoDigits(t.hour);
  out += ':';
  out += TwoDigits(t.minute);
  out += ' ';
  out += zone;
  return out;
}

std::string ErrorLinePrefix() {
  const LocalFields t = LocalNow(nullptr);
  char year[8];
  std::snprintf(year, sizeof year, "%04d", t.year);
  std::string out = year;
  out += '/';
  out += TwoDigits(t.month);
  out += '/';
  out += TwoDigits(t.day);
  out += ' ';
  out += TwoDigits(t.hour);
  out += ':';
  out += TwoDigits(t.minute);
  out += ':';
  out += TwoDigits(t.second);
  out += ' ';
  return out;
}

void WriteErrorLine(std::string_view text) {
  std::string line = ErrorLinePrefix();
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  platform::Current().console->WriteErr(line);
}

void LogAndDisplayTexts(std::span<const std::string> values) {
  std::string line = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) line += ' ';
    line += values[i];
  }
  line += "]\n";
  RunValues& run = Run();
  // The two outputs are independent: without a run log the line can still be shown, and the
  // console gets it only when the option is exactly "yes".
  if (run.runLog) run.runLog->Write(line);
  if (run.displayOption == "yes") platform::Current().console->WriteOut(line);
}

void HideConsole() { platform::Current().console->HideWindow(); }

}  // namespace wd::utils
