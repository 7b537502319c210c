// The structured logger behind JSON output: a severity threshold, the outputs and, for the
// console and discarding destinations, sampling.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "common/runtime/logger/level.h"
#include "common/runtime/logger/records.h"
#include "common/runtime/logger/writer.h"
#include "platform/clock.h"

namespace wd::logger {

class StructuredLogger {
 public:
  struct Settings {
    Severity threshold = Severity::kInfoSeverity;
    std::vector<std::shared_ptr<Writer>> outputs;  ///< each record goes to each, in one write
    bool sampling = false;  ///< per second and severity: the first 100 records, then every 100th
  };

  static constexpr int kSampleFirst = 100;
  static constexpr int kSampleThereafter = 100;

  explicit StructuredLogger(Settings settings) : settings_(std::move(settings)) {}

  bool Enabled(Severity severity) const { return severity >= settings_.threshold; }
  /// Writes the record when its severity reaches the threshold and the sampler lets it through.
  /// Failures (encoding, writing) are reported on standard error, never to the caller.
  void Write(Severity severity, const LogRecord& record);
  /// Nothing is buffered here, so there is nothing to flush.
  Status Sync() { return Ok(); }

  const Settings& GetSettings() const { return settings_; }

 private:
  bool Sample(Severity severity, platform::TimePoint now);

  struct Tick {
    platform::TimePoint resetAt{};
    long long count = 0;
  };

  Settings settings_;
  std::mutex samplerMutex_;
  std::array<Tick, 5> ticks_{};
};

}  // namespace wd::logger
