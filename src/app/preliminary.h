// Run preparation: the Korvalis directory, the run log, the machine and identity fields of the
// status record; and the random start-up delay of scheduled runs.
#pragma once

#include <cstdint>
#include <random>

#include "base/error.h"
#include "model/dependencies.h"

namespace wd::app {

/// The process's pseudo-random generator (seeded by the action run).
std::mt19937_64& Prng();

/// Prepares the run: fills the status record of `ctx` and opens the run log.
Status PreliminarySteps(model::WatchdogExecutionContext& ctx);

/// A whole number from `min` to `max`, both included. Bounds given the wrong way round are
/// swapped, so a misconfigured range still gives a delay within it.
std::int64_t randRange(std::int64_t min, std::int64_t max);

/// Sleeps the random start-up delay configured for scheduled runs (180 to 5400 seconds unless
/// the watchdog configuration says otherwise).
void RandomSleep(model::WatchdogServiceDependencies& factory);

}  // namespace wd::app
