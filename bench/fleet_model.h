// A fleet of endpoints running the self-heal task over days on a simulated clock. Every decision
// a run makes is taken by the program's own functions: when the task starts (its trigger table),
// whether a started run passes the execution window, how long it sleeps before the check, and
// whether it reports. What lies outside the program (the Task Scheduler's random delay, when an
// agent breaks) comes from a World.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace wd::fleet {

struct Settings {
  std::int64_t endpoints = 100000;
  std::int64_t days = 7;                         // counted days
  std::int64_t warmupDays = 3;                   // simulated before them, not counted
  std::int64_t startUnix = 1767571200;           // first counted day, 00:00 UTC (2026-01-05)
  std::string timeWindowInHours = "6";           // restore configuration
  std::string minSleepStartupInSeconds = "180";  // watchdog configuration
  std::string maxSleepStartupInSeconds = "5400";
  std::int64_t sendSnapshotInSeconds = 86400;
  double unhealthyPerDay = 0.01;  // share of endpoints whose agent breaks on a given day
  std::int64_t zones = 1;         // time zones, evenly around the clock; 1: all at UTC
  std::int64_t checkSeconds = 2;  // a healthy run's work, start-up delay aside, until it reports
  std::int64_t repairSeconds = 300;  // an unhealthy run's (check and repair)
  bool reportEveryRun = false;    // baseline: every run that passes the window reports
  std::uint64_t seed = 1;
  bool keepRuns = false;          // keep each run's record (for tests)
  // Each endpoint is installed (no last execution time, no snapshot file) at a random moment of
  // the first simulated day, so that the fleet's runs fall into the phases they would after
  // installations spread over time. False: every endpoint is installed as the simulation starts.
  bool installedAtRandom = true;
};

/// What the program does not decide.
class World {
 public:
  virtual ~World() = default;
  /// The Task Scheduler's random delay of one start, 0..maxSeconds.
  virtual std::int64_t TaskDelay(std::int64_t endpoint, std::int64_t maxSeconds) = 0;
  /// When the endpoint's agent breaks within [dayStart, dayStart + 86400), if it does that day.
  virtual std::optional<std::int64_t> BreakTime(std::int64_t endpoint, std::int64_t dayStart) = 0;
  /// A moment in [from, to): when an endpoint is installed.
  virtual std::int64_t Uniform(std::int64_t from, std::int64_t to) = 0;
};

/// Uniform random delays; each endpoint breaks on a day with probability `unhealthyPerDay`.
class RandomWorld final : public World {
 public:
  RandomWorld(std::uint64_t seed, double unhealthyPerDay);
  std::int64_t TaskDelay(std::int64_t endpoint, std::int64_t maxSeconds) override;
  std::optional<std::int64_t> BreakTime(std::int64_t endpoint, std::int64_t dayStart) override;
  std::int64_t Uniform(std::int64_t from, std::int64_t to) override;

 private:
  std::uint64_t state_;
  double unhealthyPerDay_;
  std::uint64_t Next();
};

struct Run {
  std::int64_t endpoint = 0;
  std::int64_t start = 0;    // the process starts (after the scheduler's delay), UTC seconds
  std::int64_t checked = 0;  // after the start-up delay
  std::int64_t end = 0;      // reports sent and the last execution time stored
  std::string finalStatus;
  bool reported = false;
};

struct Outcome {
  std::int64_t endpoints = 0, days = 0;
  std::int64_t firings = 0;          // starts of the task within the counted days
  std::int64_t passed = 0;           // runs that passed the window
  std::int64_t skipped = 0;          // ended by the window
  std::int64_t ignored = 0;          // the previous run still ran (a second instance is not started)
  std::int64_t stopped = 0;          // stopped by the task's time limit before they ended
  std::int64_t unhealthyRuns = 0;
  std::int64_t reports = 0;          // each is two requests
  std::vector<std::uint32_t> requestsPerMinute;  // over the counted days, by the end of the run
  std::vector<std::int64_t> repairDelays;        // from a break to the check that found it
  std::vector<Run> runs;                         // with Settings::keepRuns

  double RunsPerEndpointDay() const;
  double SkippedPerEndpointDay() const;
  double ReportsPerEndpointDay() const;
  double MeanPerMinute() const;
  std::uint32_t PercentilePerMinute(double p) const;
  std::uint32_t PeakPerMinute() const;
  std::int64_t PeakMinute() const;  // minute index from the start of the counted days
};

/// Runs the fleet. Fails when the trigger table cannot be read.
Result<Outcome> Simulate(const Settings& settings, World& world);

}  // namespace wd::fleet
