// The fleet simulation's program: runs one fleet with the settings of the command line and
// writes its figures as one JSON object (bench/fleet prints the tables and draws the plot).
//
//   fleet_sim [--endpoints N] [--days D] [--warmup-days D] [--window HOURS] [--min-delay S]
//             [--max-delay S] [--snapshot S] [--unhealthy SHARE] [--zones Z] [--seed N]
//             [--check-seconds S] [--repair-seconds S] [--report-every-run] [--installed-at-start]
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fleet_model.h"
#include "platform/platform.h"

namespace {

// Accepts a decimal number only if it fills the whole text: "12x" stops at the x and an empty text
// leaves end at its start. errno is cleared first because strtoll does not reset it on success. On
// failure out keeps its value.
bool Number(const char* text, std::int64_t& out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return false;
  out = v;
  return true;
}

int Usage(const char* problem) {
  std::fprintf(stderr, "fleet_sim: %s\n", problem);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  wd::fleet::Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The two switches without a value must be handled before the code below, which takes the next
    // argument as the option's value.
    if (arg == "--report-every-run") {
      s.reportEveryRun = true;
      continue;
    }
    if (arg == "--installed-at-start") {
      s.installedAtRandom = false;
      continue;
    }
    // An unknown option in last place also ends here, since names are compared only once a value
    // is at hand; hence the double wording.
    if (i + 1 >= argc) return Usage("an option without its value, or an unknown option");
    const char* value = argv[++i];
    std::int64_t n = 0;
    bool ok = true;
    if (arg == "--window") {
      s.timeWindowInHours = value;  // as the configuration holds it: any text
    } else if (arg == "--min-delay") {
      s.minSleepStartupInSeconds = value;
    } else if (arg == "--max-delay") {
      s.maxSleepStartupInSeconds = value;
    } else if (arg == "--unhealthy") {
      char* end = nullptr;
      s.unhealthyPerDay = std::strtod(value, &end);
      // Written as two comparisons that must hold, so "nan", which strtod accepts, is refused
      // along with shares outside 0 to 1.
      ok = end != value && *end == '\0' && s.unhealthyPerDay >= 0 && s.unhealthyPerDay <= 1;
    } else if ((ok = Number(value, n))) {
      // The number is parsed before the name is looked up, so an unknown option followed by text
      // is reported as a bad value, and one followed by a number as unknown.
      if (arg == "--endpoints") s.endpoints = n;
      else if (arg == "--days") s.days = n;
      else if (arg == "--warmup-days") s.warmupDays = n;
      else if (arg == "--snapshot") s.sendSnapshotInSeconds = n;
      else if (arg == "--zones") s.zones = n;
      else if (arg == "--seed") s.seed = static_cast<std::uint64_t>(n);
      else if (arg == "--check-seconds") s.checkSeconds = n;
      else if (arg == "--repair-seconds") s.repairSeconds = n;
      else return Usage(("unknown option " + std::string(arg)).c_str());
    }
    if (!ok) return Usage(("bad value for " + std::string(arg) + ": " + value).c_str());
  }
  // Checked after the whole command line, so the order of options does not matter. The limits keep
  // the divisions by days and zones valid and the per-minute list at 366 * 1440 = 527040 entries
  // or fewer; 1440 zones lie one minute apart.
  if (s.endpoints < 1 || s.days < 1 || s.days > 366 || s.warmupDays < 0 || s.zones < 1 || s.zones > 1440 ||
      s.checkSeconds < 0 || s.repairSeconds < 0) {
    return Usage("endpoints and days must be at least 1 (days at most 366), zones 1 to 1440, times not negative");
  }

  // The snapshot digest is the only facility the decisions use.
  wd::platform::Platform platform{};
  // The other facilities stay null. The digest has to be installed before Simulate, which takes
  // checksums of the final statuses.
  platform.digest = &wd::platform::NativeDigest();
  wd::platform::Install(platform);

  wd::fleet::RandomWorld world(s.seed, s.unhealthyPerDay);
  auto out = wd::fleet::Simulate(s, world);
  if (!out) {
    std::fprintf(stderr, "fleet_sim: %s\n", out.error().Message().c_str());
    return 1;
  }
  // Sorted as a copy, which leaves the outcome in the order of the simulation.
  std::vector<std::int64_t> delays = out->repairDelays;
  std::sort(delays.begin(), delays.end());
  double meanDelay = 0;
  for (auto d : delays) meanDelay += double(d);
  if (!delays.empty()) meanDelay /= double(delays.size());
  // Nearest rank in whole numbers, rounded up: 150 delays give (14850 + 99) / 100 = 149, so index
  // 148, and a single delay gives rank 1, index 0. No delays give 0, as an empty list has no last
  // element.
  const std::int64_t p99Delay = delays.empty() ? 0 : delays[(delays.size() * 99 + 99) / 100 - 1];

  std::printf("{\"endpoints\": %lld, \"days\": %lld, \"warmupDays\": %lld, \"firings\": %lld, \"passed\": %lld, \"skipped\": %lld, "
              "\"ignored\": %lld, \"stopped\": %lld, \"unhealthyRuns\": %lld, \"reports\": %lld,\n",
              (long long)out->endpoints, (long long)out->days, (long long)s.warmupDays, (long long)out->firings, (long long)out->passed,
              (long long)out->skipped, (long long)out->ignored, (long long)out->stopped,
              (long long)out->unhealthyRuns, (long long)out->reports);
  std::printf(" \"runsPerEndpointDay\": %.4f, \"skippedPerEndpointDay\": %.4f, \"reportsPerEndpointDay\": %.4f,\n",
              out->RunsPerEndpointDay(), out->SkippedPerEndpointDay(), out->ReportsPerEndpointDay());
  std::printf(" \"meanPerMinute\": %.2f, \"p99PerMinute\": %u, \"peakPerMinute\": %u, \"peakMinute\": %lld,\n",
              out->MeanPerMinute(), out->PercentilePerMinute(0.99), out->PeakPerMinute(),
              (long long)out->PeakMinute());
  std::printf(" \"meanRepairDelaySeconds\": %.0f, \"p99RepairDelaySeconds\": %lld,\n", meanDelay, (long long)p99Delay);
  std::printf(" \"requestsPerMinute\": [");
  for (std::size_t i = 0; i < out->requestsPerMinute.size(); ++i) {
    // The comma goes before each entry but the first, since JSON allows none after the last.
    std::printf(i ? ",%u" : "%u", out->requestsPerMinute[i]);
  }
  std::printf("]}\n");
  return 0;
}
