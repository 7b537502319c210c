// The task's trigger table: its durations and start, and the times at which the Task Scheduler
// starts the task by it.
#include <gtest/gtest.h>

#include <vector>

#include "services/taskScheduler/trigger.h"

namespace wd::services::taskScheduler {
namespace {

TEST(TriggerTest, DurationsOfTheSchemaInSeconds) {
  struct Case {
    const char* text;
    std::int64_t seconds;  // -1: refused
  } cases[] = {
      {"PT6H", 6 * 3600}, {"P1D", 86400}, {"PT10M", 600}, {"PT2H", 7200}, {"PT45S", 45},
      {"P1DT2H30M15S", 86400 + 2 * 3600 + 30 * 60 + 15}, {"PT0S", 0},
      {"", -1}, {"P", -1}, {"PT", -1}, {"6H", -1}, {"PT6", -1}, {"PT6X", -1}, {"P1Y", -1}, {"P1W", -1},
      {"PT1M2H", -1},  // units out of order
      {"PT1H1H", -1}, {"P1DT", -1}, {"PT-5M", -1}, {"PT1.5H", -1}, {"PT99999999999999999999S", -1},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    if (c.seconds < 0) {
      EXPECT_FALSE(d) << c.text;
    } else {
      ASSERT_TRUE(d) << c.text;
      EXPECT_EQ(*d, c.seconds) << c.text;
    }
  }
}

TEST(TriggerTest, LocalDateAndTime) {
  auto t = ParseLocalDateTime("2025-08-28T08:00:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, 1756368000);  // 2025-08-28 08:00:00 read as UTC
  for (const char* bad : {"2025-08-28 08:00:00", "2025-02-30T08:00:00", "2025-08-28T24:00:00", "2025-08-28T08:00",
                          "2025-08-28T08:00:00Z", "20x5-08-28T08:00:00"}) {
    EXPECT_FALSE(ParseLocalDateTime(bad)) << bad;
  }
}

TEST(TriggerTest, TheSelfHealTaskStartsEverySixHoursFromEightInTheMorning) {
  constexpr std::int64_t day = 1767571200;  // 2026-01-05 00:00
  auto starts = TriggerStarts(kSelfHealTrigger, day, day + 86400);
  ASSERT_TRUE(starts) << starts.error().Message();
  // 02:00 is the last repetition of the day before.
  EXPECT_EQ(*starts, (std::vector<std::int64_t>{day + 2 * 3600, day + 8 * 3600, day + 14 * 3600, day + 20 * 3600}));

  // Nothing before the start boundary; its own day starts at 08:00.
  constexpr std::int64_t boundaryDay = 1756339200;  // 2025-08-28 00:00
  starts = TriggerStarts(kSelfHealTrigger, boundaryDay - 86400, boundaryDay + 86400);
  ASSERT_TRUE(starts);
  EXPECT_EQ(*starts, (std::vector<std::int64_t>{boundaryDay + 8 * 3600, boundaryDay + 14 * 3600, boundaryDay + 20 * 3600}));
}

TEST(TriggerTest, RepetitionsAndDaysOfOtherTriggers) {
  constexpr std::int64_t day = 1767571200;
  struct Case {
    CalendarTrigger trigger;
    std::vector<std::int64_t> hours;  // from `day`, within two days
  } cases[] = {
      // A repetition longer than the day runs on into the next day's starts: each time once.
      {{"2026-01-01T00:00:00", "PT8H", "PT30H", false, "PT1H", "PT0S", 1}, {0, 8, 16, 24, 32, 40}},
      // No repetition: one start a day; every second day.
      {{"2026-01-01T06:00:00", "PT1H", "PT0S", false, "PT1H", "PT0S", 2}, {6}},
      // An interval that does not divide the duration stops inside it.
      {{"2026-01-05T09:00:00", "PT5H", "PT12H", false, "PT1H", "PT0S", 1}, {9, 14, 19, 33, 38, 43}},
  };
  for (const auto& c : cases) {
    auto starts = TriggerStarts(c.trigger, day, day + 2 * 86400);
    ASSERT_TRUE(starts) << starts.error().Message();
    std::vector<std::int64_t> hours;
    for (auto s : *starts) hours.push_back((s - day) / 3600);
    EXPECT_EQ(hours, c.hours) << c.trigger.startBoundary;
  }
  EXPECT_FALSE(TriggerStarts({"2026-01-01T00:00:00", "PT0S", "P1D", false, "PT1H", "PT0S", 1}, day, day + 86400));
}

}  // namespace
}  // namespace wd::services::taskScheduler
