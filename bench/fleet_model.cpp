/*
 * Plays the self-heal task of each endpoint over simulated days and counts runs, reports and
 * repair delays. Simulate reads the trigger and the settings once and works out the firings of
 * each zone, then takes the endpoints one after another, carrying last execution time, snapshot
 * and open breaks from firing to firing. The endpoints share one World and the program's own
 * generator, so the order of the draws affects the figures.
 */
#include "fleet_model.h"

#include <algorithm>
#include <map>

#include "app/preliminary.h"
#include "app/scheduled_run.h"
#include "common/json/time.h"
#include "model/watchdog_config.h"
#include "services/taskScheduler/trigger.h"
#include "utils/discovery.h"
#include "utils/snapshot.h"

namespace wd::fleet {
namespace {

constexpr std::int64_t kDay = 86400;

// The zone's offset from UTC: `zones` offsets spread evenly around the clock, from -12 h on.
std::int64_t ZoneOffset(std::int64_t zone, std::int64_t zones) {
  const std::int64_t raw = zone * kDay / zones;
  // Wraps offsets of half a day and more to the negative side: with 24 zones, zone 12 has raw
  // 43200 and gets -43200, zone 13 has 46800 and gets -39600, while zone 0 stays at UTC.
  return (raw + kDay / 2) % kDay - kDay / 2;
}

json::Time At(std::int64_t unixSeconds) {
  json::Time t;
  t.unixSeconds = unixSeconds;
  return t;
}

}  // namespace

RandomWorld::RandomWorld(std::uint64_t seed, double unhealthyPerDay)
    : state_(seed * 0x9E3779B97F4A7C15ULL + 1), unhealthyPerDay_(unhealthyPerDay) {}

std::uint64_t RandomWorld::Next() {  // splitmix64
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::int64_t RandomWorld::Uniform(std::int64_t from, std::int64_t to) {
  // An empty range gives its start without a draw, so the generator does not advance.
  if (to <= from) return from;
  return from + static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(to - from));
}

// Uniform leaves out its upper end; the added one lets the full maxSeconds occur.
std::int64_t RandomWorld::TaskDelay(std::int64_t, std::int64_t maxSeconds) { return Uniform(0, maxSeconds + 1); }

std::optional<std::int64_t> RandomWorld::BreakTime(std::int64_t, std::int64_t dayStart) {
  // The top 53 bits scaled by 2^-53 give an exact double in [0, 1), so a share of 0 breaks no
  // agent and a share of 1 breaks each one daily.
  const double draw = static_cast<double>(Next() >> 11) * 0x1.0p-53;
  if (draw >= unhealthyPerDay_) return std::nullopt;
  return Uniform(dayStart, dayStart + kDay);
}

double Outcome::RunsPerEndpointDay() const { return endpoints && days ? double(passed) / double(endpoints * days) : 0; }
double Outcome::SkippedPerEndpointDay() const {
  return endpoints && days ? double(skipped) / double(endpoints * days) : 0;
}
double Outcome::ReportsPerEndpointDay() const {
  return endpoints && days ? double(reports) / double(endpoints * days) : 0;
}
double Outcome::MeanPerMinute() const {
  if (requestsPerMinute.empty()) return 0;
  double sum = 0;
  for (auto n : requestsPerMinute) sum += n;
  return sum / double(requestsPerMinute.size());
}
std::uint32_t Outcome::PercentilePerMinute(double p) const {
  if (requestsPerMinute.empty()) return 0;
  std::vector<std::uint32_t> sorted(requestsPerMinute);
  std::sort(sorted.begin(), sorted.end());
  // Nearest rank: the smallest value with at least p of the minutes at or below it.
  auto rank = static_cast<std::size_t>(p * double(sorted.size()));
  // A fractional rank is rounded up: 10080 minutes at p = 0.99 give 9979.2, hence rank 9980 and
  // index 9979. The clamp below lets p = 0 pick the first value.
  if (double(rank) < p * double(sorted.size())) ++rank;
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}
std::uint32_t Outcome::PeakPerMinute() const {
  return requestsPerMinute.empty() ? 0 : *std::max_element(requestsPerMinute.begin(), requestsPerMinute.end());
}
std::int64_t Outcome::PeakMinute() const {
  if (requestsPerMinute.empty()) return 0;
  return std::max_element(requestsPerMinute.begin(), requestsPerMinute.end()) - requestsPerMinute.begin();
}

Result<Outcome> Simulate(const Settings& s, World& world) {
  using services::taskScheduler::kSelfHealTrigger;
  auto randomDelay = services::taskScheduler::ParseDuration(kSelfHealTrigger.randomDelay);
  if (!randomDelay) return Fail(randomDelay.error());
  auto timeLimit = services::taskScheduler::ParseDuration(kSelfHealTrigger.executionTimeLimit);
  if (!timeLimit) return Fail(timeLimit.error());

  // The settings as the program reads them from its two configuration files.
  const app::ExecutionWindow window = app::ScheduledRunWindow(s.timeWindowInHours);
  const std::chrono::seconds windowSeconds = window.Seconds();
  model::WatchdogPluginConfig watchdog;
  watchdog.MinSleepStartupInSeconds = s.minSleepStartupInSeconds;
  watchdog.MaxSleepStartupInSeconds = s.maxSleepStartupInSeconds;
  watchdog.SendSnapshotInSeconds = s.sendSnapshotInSeconds;
  const app::StartupDelayBounds bounds = app::StartupDelayRange(watchdog);
  // The start-up delays come from the program's randRange, not from World, so its generator needs
  // a seed of its own for a simulation to repeat.
  app::Prng().seed(s.seed);

  // A text's digest does not change: taken once per final status.
  std::map<std::string, std::string, std::less<>> digests;
  auto digestOf = [&](const std::string& text) -> Result<std::string> {
    if (auto it = digests.find(text); it != digests.end()) return it->second;
    auto sum = utils::CreateCheckSum(text);
    if (!sum) return Fail(sum.error());
    return digests.emplace(text, *sum).first->second;
  };

  const std::int64_t zones = std::max<std::int64_t>(1, s.zones);
  const std::int64_t simStart = s.startUnix - s.warmupDays * kDay;
  const std::int64_t countedEnd = s.startUnix + s.days * kDay;
  // The scheduler's starts of each zone, in UTC.
  std::vector<std::vector<std::int64_t>> zoneStarts(static_cast<std::size_t>(zones));
  for (std::int64_t z = 0; z < zones; ++z) {
    const std::int64_t offset = ZoneOffset(z, zones);
    // The trigger is evaluated on the zone's local clock, so the range is shifted by the offset
    // and the results are shifted back: at offset 3600, a start at 10:00 local becomes 09:00 UTC.
    auto starts = services::taskScheduler::TriggerStarts(kSelfHealTrigger, simStart + offset, countedEnd + offset);
    if (!starts) return Fail(starts.error());
    for (auto& t : *starts) t -= offset;
    zoneStarts[static_cast<std::size_t>(z)] = std::move(*starts);
  }

  Outcome out;
  out.endpoints = s.endpoints;
  out.days = s.days;
  out.requestsPerMinute.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, s.days) * 1440), 0);
  auto counted = [&](std::int64_t t) { return t >= s.startUnix && t < countedEnd; };

  std::vector<std::int64_t> breaks;
  for (std::int64_t e = 0; e < s.endpoints; ++e) {
    // The endpoint's files, as the installation leaves them: the restore configuration without a
    // last execution time, no snapshot file.
    std::string lastExecution;
    std::optional<model::ChecksumConfig> snapshot;
    const std::int64_t installed = s.installedAtRandom ? world.Uniform(simStart, simStart + kDay) : simStart;
    breaks.clear();
    for (std::int64_t day = simStart; day < countedEnd; day += kDay) {
      if (auto at = world.BreakTime(e, day); at && *at >= installed) breaks.push_back(*at);
    }
    // The repair cursor below looks only at the first open break, which works only in ascending
    // order.
    std::sort(breaks.begin(), breaks.end());
    std::size_t unrepaired = 0;  // breaks before this one are repaired
    std::int64_t runningUntil = simStart;

    for (std::int64_t fired : zoneStarts[static_cast<std::size_t>(e % zones)]) {
      if (fired < installed) continue;
      const std::int64_t start = fired + world.TaskDelay(e, *randomDelay);
      // The start alone decides whether a run counts, even if it ends after the counted days. Each
      // counted firing then ends up in exactly one of ignored, skipped or passed; stopped runs are
      // a part of passed.
      const bool count = counted(start);
      out.firings += count;
      if (start < runningUntil) {  // a second instance is not started while one runs
        out.ignored += count;
        continue;
      }
      auto pass = utils::ShouldExecuteAt(lastExecution, windowSeconds, start);
      if (pass && !*pass) {
        out.skipped += count;
        runningUntil = start;
        continue;
      }
      // An unreadable last execution time lets the run go ahead, as the gate does.
      std::int64_t delay = app::randRange(bounds.min, bounds.max);
      if (delay < 0) delay = 0;
      const std::int64_t checked = start + delay;
      // A break during the start-up delay is still found: with a start at 09:50 and a delay of
      // 1200 s the check is at 10:10 and sees a break of 10:00. After a delay of 300 s it would
      // wait for a later run.
      const bool broken = unrepaired < breaks.size() && breaks[unrepaired] <= checked;
      const std::int64_t end = checked + (broken ? s.repairSeconds : s.checkSeconds);
      runningUntil = end;
      out.passed += count;
      // The limit covers the start-up delay as well as the work. A stopped run leaves the last
      // execution time and the snapshot as they were, and its break stays open for a later run to
      // find.
      if (end - start > *timeLimit) {  // ended by the scheduler: nothing reported or stored
        out.stopped += count;
        continue;
      }
      const std::string final(broken ? app::kNotHealthyRestoring : app::kHealthy);
      const bool alwaysReports = app::ReportsWithoutSnapshot(final);
      bool report = s.reportEveryRun || alwaysReports;
      if (!alwaysReports) {
        auto digest = digestOf(final);
        if (!digest) return Fail(digest.error());
        const bool expired =
            snapshot && utils::SnapshotExpiredAt(snapshot->LastSnapshotSentAt.unixSeconds, s.sendSnapshotInSeconds, end);
        auto next = utils::NextSnapshot(snapshot ? &*snapshot : nullptr, *digest, expired, At(end));
        if (next.record) snapshot = std::move(next.record);
        // The flag returned by NextSnapshot decides about the report, not the expiry passed into
        // it.
        report = report || next.expired;
      }
      lastExecution = utils::ExecutionTimeText(end);
      if (broken) {
        if (count) {
          ++out.unhealthyRuns;
          // One repair settles all breaks up to the check but records one delay, counted from the
          // oldest: breaks at 100 and 500 found at 900 give a single delay of 800.
          out.repairDelays.push_back(checked - breaks[unrepaired]);
        }
        while (unrepaired < breaks.size() && breaks[unrepaired] <= checked) ++unrepaired;
      }
      // Reports are counted by the end of the run, so one that started before the counted days can
      // add a report without adding to passed. The test also keeps the minute index inside the
      // vector: an end 125 s after the start falls in minute 2.
      if (report && counted(end)) {
        ++out.reports;
        out.requestsPerMinute[static_cast<std::size_t>((end - s.startUnix) / 60)] += 2;
      }
      if (s.keepRuns && count) out.runs.push_back({e, start, checked, end, final, report});
    }
  }
  return out;
}

}  // namespace wd::fleet
