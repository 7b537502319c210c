// The fleet simulation on one endpoint over two days, with every run worked out by hand from the
// task's trigger (02:00, 08:00, 14:00 and 20:00), the execution window, a fixed start-up delay
// and the snapshot rule. A simulation that re-implemented any of those rules differently would
// give other runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fleet_model.h"
#include "platform/platform.h"
#include "unit/case_name.h"

namespace wd::fleet {
namespace {

constexpr std::int64_t kStart = 1767571200;  // 2026-01-05 00:00 UTC
constexpr std::int64_t H = 3600, M = 60;

// No scheduler delay; the agent breaks at the given moments (from the first day's start) only.
class ScriptedWorld final : public World {
 public:
  explicit ScriptedWorld(std::vector<std::int64_t> breaks) : breaks_(std::move(breaks)) {}
  std::int64_t TaskDelay(std::int64_t, std::int64_t) override { return 0; }
  std::optional<std::int64_t> BreakTime(std::int64_t, std::int64_t dayStart) override {
    for (auto b : breaks_) {
      if (kStart + b >= dayStart && kStart + b < dayStart + 86400) return kStart + b;
    }
    return std::nullopt;
  }
  std::int64_t Uniform(std::int64_t from, std::int64_t) override { return from; }

 private:
  std::vector<std::int64_t> breaks_;
};

struct Expected {
  std::int64_t start, end;
  bool reported;
};

struct Case {
  const char* name;
  const char* window;
  bool reportEveryRun;
  std::vector<std::int64_t> breaks;
  std::int64_t repairSeconds;
  std::int64_t skipped, stopped;
  std::vector<Expected> runs;
};

class FleetOfOne : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    platform_.digest = &platform::NativeDigest();
    scoped_.emplace(platform_);
  }
  platform::Platform platform_{};
  std::optional<platform::ScopedPlatform> scoped_;
};

TEST_P(FleetOfOne, RunsAndReportsAreThoseWorkedOutByHand) {
  const Case& c = GetParam();
  Settings s;
  s.endpoints = 1;
  s.days = 2;
  s.warmupDays = 0;
  s.startUnix = kStart;
  s.timeWindowInHours = c.window;
  s.minSleepStartupInSeconds = "600";
  s.maxSleepStartupInSeconds = "600";
  s.sendSnapshotInSeconds = 86400;
  s.checkSeconds = 2;
  s.repairSeconds = c.repairSeconds;
  s.reportEveryRun = c.reportEveryRun;
  s.installedAtRandom = false;  // installed at the start: no last execution time, no snapshot file
  s.keepRuns = true;
  ScriptedWorld world(c.breaks);

  auto out = Simulate(s, world);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->firings, 8);
  EXPECT_EQ(out->skipped, c.skipped);
  EXPECT_EQ(out->stopped, c.stopped);
  std::vector<std::int64_t> requestMinutes;
  std::int64_t reports = 0;
  ASSERT_EQ(out->runs.size(), c.runs.size());
  for (std::size_t i = 0; i < c.runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out->runs[i].start - kStart, c.runs[i].start);
    EXPECT_EQ(out->runs[i].checked - kStart, c.runs[i].start + 10 * M);
    EXPECT_EQ(out->runs[i].end - kStart, c.runs[i].end);
    EXPECT_EQ(out->runs[i].reported, c.runs[i].reported);
    if (c.runs[i].reported) {
      ++reports;
      requestMinutes.push_back(c.runs[i].end / 60);
    }
  }
  EXPECT_EQ(out->passed, static_cast<std::int64_t>(c.runs.size()) + c.stopped);
  EXPECT_EQ(out->reports, reports);
  // Two requests per report, in the minute the run ended.
  std::vector<std::int64_t> seen;
  for (std::size_t m = 0; m < out->requestsPerMinute.size(); ++m) {
    if (out->requestsPerMinute[m] != 0) {
      EXPECT_EQ(out->requestsPerMinute[m], 2u) << m;
      seen.push_back(static_cast<std::int64_t>(m));
    }
  }
  EXPECT_EQ(seen, requestMinutes);
}

constexpr std::int64_t D = 24 * H;
const std::int64_t kHealthyEnd = 10 * M + 2;  // start-up delay and check after each start
// A healthy endpoint with the 6-hour window.
const std::vector<Expected> kEveryOtherStart = {{2 * H, 2 * H + kHealthyEnd, false},
                                                {14 * H, 14 * H + kHealthyEnd, false},
                                                {D + 2 * H, D + 2 * H + kHealthyEnd, false},
                                                {D + 14 * H, D + 14 * H + kHealthyEnd, true}};

INSTANTIATE_TEST_SUITE_P(
    Fleet, FleetOfOne,
    ::testing::Values(
        // Each run stores its end as the last execution time, so the next start 6 hours later
        // is a few minutes short of the window: every other start runs. The first healthy run
        // only makes the snapshot; 24 hours after it, to the second, the period has not yet run
        // out, so the next report is 36 hours on.
        Case{"healthy", "6", false, {}, 300, 4, 0,
             kEveryOtherStart},
        Case{"healthy, reporting after every run", "6", true, {}, 300, 4, 0,
             {{2 * H, 2 * H + kHealthyEnd, true},
              {14 * H, 14 * H + kHealthyEnd, true},
              {D + 2 * H, D + 2 * H + kHealthyEnd, true},
              {D + 14 * H, D + 14 * H + kHealthyEnd, true}}},
        // Broken at 10:00: the 14:00 run finds it, repairs for 5 minutes and reports at once,
        // whatever the snapshot says; the snapshot's period still counts from the first run.
        Case{"broken once", "6", false, {10 * H}, 300, 4, 0,
             {{2 * H, 2 * H + kHealthyEnd, false},
              {14 * H, 14 * H + 10 * M + 300, true},
              {D + 2 * H, D + 2 * H + kHealthyEnd, false},
              {D + 14 * H, D + 14 * H + kHealthyEnd, true}}},
        // A window of one hour lets every start run.
        Case{"one-hour window", "1", false, {}, 300, 0, 0,
             {{2 * H, 2 * H + kHealthyEnd, false},
              {8 * H, 8 * H + kHealthyEnd, false},
              {14 * H, 14 * H + kHealthyEnd, false},
              {20 * H, 20 * H + kHealthyEnd, false},
              {D + 2 * H, D + 2 * H + kHealthyEnd, false},
              {D + 8 * H, D + 8 * H + kHealthyEnd, true},
              {D + 14 * H, D + 14 * H + kHealthyEnd, false},
              {D + 20 * H, D + 20 * H + kHealthyEnd, false}}},
        // Not a number: the 6-hour default, the same runs as "healthy".
        Case{"window not a number", "six", false, {}, 300, 4, 0,
             kEveryOtherStart},
        // A repair that outlasts the task's 2-hour limit is stopped: nothing is reported or
        // stored, so the next start runs again and finds the agent still broken.
        Case{"repair past the time limit", "6", false, {10 * H}, 2 * H, 1, 6,
             {{2 * H, 2 * H + kHealthyEnd, false}}}),
    [](const ::testing::TestParamInfo<Case>& row) { return wd::testing::CaseName({row.param.name}, row.index); });

}  // namespace
}  // namespace wd::fleet
