/*
 * Turns a trigger table into the XML of a task definition and, separately, into the list of times
 * at which that trigger fires. The XML side copies the table's texts as they stand, while
 * TriggerStarts first parses them with ParseLocalDateTime and ParseDuration and so is where a
 * malformed table shows up as an error. All arithmetic is in whole seconds of wall-clock time read
 * as UTC, so daylight saving shifts play no part.
 */
#include "services/taskScheduler/trigger.h"

#include <algorithm>
#include <chrono>

#include "common/fmt/fmt.h"
#include "common/json/time.h"

namespace wd::services::taskScheduler {
namespace {

constexpr std::int64_t kDay = 86400;

// Digits from `pos` up to a non-digit; false when there are none or they overflow.
bool ReadNumber(std::string_view text, std::size_t& pos, std::int64_t& value) {
  const std::size_t start = pos;
  value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // Checked before the multiplication: a value up to (INT64_MAX - 9) / 10 can take one more
    // digit, even a 9, without overflow.
    if (value > (INT64_MAX - 9) / 10) return false;
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  return pos > start;
}

// Rounds towards minus infinity, where C++ division rounds towards zero: FloorDiv(-1, 86400) is
// -1, not 0. `b` must not be zero.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// The texts go in unescaped and unchecked, so the table must hold valid schema values.
std::string TriggersXML(const CalendarTrigger& t, std::string_view indent) {
  const std::string i0(indent);
  const std::string i1 = i0 + "  ", i2 = i1 + "  ", i3 = i2 + "  ";
  std::string xml;
  xml += i0 + "<Triggers>\n";
  xml += i1 + "<CalendarTrigger>\n";
  xml += i2 + "<Repetition>\n";
  xml += i3 + "<Interval>" + std::string(t.repetitionInterval) + "</Interval>\n";
  xml += i3 + "<Duration>" + std::string(t.repetitionDuration) + "</Duration>\n";
  xml += i3 + "<StopAtDurationEnd>" + (t.stopAtDurationEnd ? "true" : "false") + "</StopAtDurationEnd>\n";
  xml += i2 + "</Repetition>\n";
  xml += i2 + "<StartBoundary>" + std::string(t.startBoundary) + "</StartBoundary>\n";
  xml += i2 + "<ExecutionTimeLimit>" + std::string(t.executionTimeLimit) + "</ExecutionTimeLimit>\n";
  xml += i2 + "<Enabled>true</Enabled>\n";
  xml += i2 + "<RandomDelay>" + std::string(t.randomDelay) + "</RandomDelay>\n";
  xml += i2 + "<ScheduleByDay>\n";
  xml += i3 + "<DaysInterval>" + std::to_string(t.daysInterval) + "</DaysInterval>\n";
  xml += i2 + "</ScheduleByDay>\n";
  xml += i1 + "</CalendarTrigger>\n";
  xml += i0 + "</Triggers>\n";
  return xml;
}

// Adds up number and unit pairs: "P1DT2H30M15S" gives 86400 + 7200 + 1800 + 15 = 95415.
Result<std::int64_t> ParseDuration(std::string_view text) {
  auto refuse = [&] { return Fail(fmt::Sprintf("unsupported duration %q", text)); };
  if (text.size() < 3 || text[0] != 'P') return refuse();
  std::size_t pos = 1;
  std::int64_t total = 0;
  bool inTime = false, any = false;
  // Units in their order; each at most once.
  std::string_view remaining = "D";
  while (pos < text.size()) {
    if (text[pos] == 'T') {
      // A second "T", or one with nothing after it as in "P1DT", is refused.
      if (inTime || pos + 1 == text.size()) return refuse();
      inTime = true;
      // Days end here and "M" can only mean minutes; before the "T" it is not in the list, which
      // refuses months.
      remaining = "HMS";
      ++pos;
      continue;
    }
    std::int64_t n = 0;
    if (!ReadNumber(text, pos, n) || pos == text.size()) return refuse();
    const char unit = text[pos++];
    const auto at = remaining.find(unit);
    if (at == std::string_view::npos) return refuse();
    // Drops this unit and those before it, so "PT5M2H" and "PT1M1M" both fail at their second
    // unit.
    remaining.remove_prefix(at + 1);
    const std::int64_t scale = unit == 'D' ? kDay : unit == 'H' ? 3600 : unit == 'M' ? 60 : 1;
    // Tests the product and the sum at once, before either can overflow.
    if (n > (INT64_MAX - total) / scale) return refuse();
    total += n * scale;
    any = true;
  }
  if (!any) return refuse();
  return total;
}

Result<std::int64_t> ParseLocalDateTime(std::string_view text) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH:MM:SS
  auto refuse = [&] { return Fail(fmt::Sprintf("unsupported date and time %q", text)); };
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return refuse();
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!json::ParseDigits(text, 0, 4, y) || !json::ParseDigits(text, 5, 2, mo) || !json::ParseDigits(text, 8, 2, d) ||
      !json::ParseDigits(text, 11, 2, h) || !json::ParseDigits(text, 14, 2, mi) || !json::ParseDigits(text, 17, 2, s)) {
    return refuse();
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() refuses dates such as 30 February; hour 24 and second 60 are refused too.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return refuse();
  return sys_days{ymd}.time_since_epoch().count() * kDay + h * 3600 + mi * 60 + std::int64_t{s};
}

Result<std::vector<std::int64_t>> TriggerStarts(const CalendarTrigger& t, std::int64_t from, std::int64_t to) {
  auto start = ParseLocalDateTime(t.startBoundary);
  if (!start) return Fail(start.error());
  auto interval = ParseDuration(t.repetitionInterval);
  if (!interval) return Fail(interval.error());
  auto duration = ParseDuration(t.repetitionDuration);
  if (!duration) return Fail(duration.error());
  // A zero interval would keep the inner loop below from ending, and zero days would make FloorDiv
  // divide by zero.
  if (*interval <= 0 || t.daysInterval < 1) return Fail(std::string("the trigger never repeats"));
  const std::int64_t period = t.daysInterval * kDay;
  std::vector<std::int64_t> starts;
  if (to <= from) return starts;
  // The first day whose repetitions can reach `from`.
  std::int64_t day = std::max<std::int64_t>(0, FloorDiv(from - *start - *duration, period));
  // Starting one duration before `from` catches late repetitions of an earlier day. With a
  // duration of one day and `from` 10 days and 1 hour after the start, the loop begins at day 9.
  for (std::int64_t dayStart = *start + day * period; dayStart < to; dayStart += period) {
    // The end is exclusive: 6 hours within one day gives offsets 0, 21600, 43200 and 64800, not
    // 86400. A zero duration still gives the day's first start.
    for (std::int64_t at = dayStart; at - dayStart < std::max(*duration, std::int64_t{1}); at += *interval) {
      if (at >= from && at < to) starts.push_back(at);
    }
  }
  // A duration longer than the period makes days overlap, so starts can be out of order and
  // doubled; unique drops only neighbours, hence the sort first.
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

}  // namespace wd::services::taskScheduler
