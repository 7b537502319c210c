// The fake clock.
#include "fakes/fake_clock.h"

#include <numeric>

namespace wd::fakes {

// Begins at a fixed instant and adds up recorded pauses from zero, so a clock that never slept
// totals 0 ms.
FakeClock::FakeClock()
    : now_(std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + std::chrono::hours{3} + std::chrono::minutes{4} +
           std::chrono::seconds{5}) {}

std::chrono::milliseconds FakeClock::TotalSlept() const {
  return std::accumulate(sleeps_.begin(), sleeps_.end(), std::chrono::milliseconds{0});
}

}  // namespace wd::fakes
