// A clock that stands still until told, and records every pause asked of it.
#pragma once

#include <chrono>
#include <vector>

#include "platform/clock.h"

namespace wd::fakes {

class FakeClock final : public platform::Clock {
 public:
  /// Starts at 2026-01-02T03:04:05Z in a zone 1 hour east of UTC called "CET".
  FakeClock();

  platform::TimePoint Now() override { return now_; }
  platform::LocalTime ToLocal(platform::TimePoint t) override { return {t, offsetSeconds_, zone_}; }
  /// Advances the clock by the pause instead of waiting.
  void Sleep(std::chrono::milliseconds duration) override {
    sleeps_.push_back(duration);
    now_ += duration;
  }

  void Set(platform::TimePoint t) { now_ = t; }
  void Advance(std::chrono::nanoseconds d) { now_ += d; }
  void SetZone(int offsetSeconds, std::string abbreviation) {
    offsetSeconds_ = offsetSeconds;
    zone_ = std::move(abbreviation);
  }
  const std::vector<std::chrono::milliseconds>& Sleeps() const { return sleeps_; }
  std::chrono::milliseconds TotalSlept() const;

 private:
  platform::TimePoint now_;
  int offsetSeconds_ = 3600;
  std::string zone_ = "CET";
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace wd::fakes
