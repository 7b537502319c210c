// JSON records: threshold, sampling, one write per record per output.
#include "common/runtime/logger/structured.h"

#include "common/json/time.h"
#include "platform/platform.h"

namespace wd::logger {

// Filters records by severity and, if enabled, by a per-severity count, then encodes each survivor
// once and hands the same line to every output. The counters sit behind their own mutex, which is
// released before encoding and writing.
bool StructuredLogger::Sample(Severity severity, platform::TimePoint now) {
  std::lock_guard lock(samplerMutex_);
  Tick& tick = ticks_[static_cast<std::size_t>(static_cast<int>(severity) + 1)];
  if (now >= tick.resetAt) {
    tick.count = 0;
    tick.resetAt = now + std::chrono::seconds{1};
  }
  long long n = ++tick.count;
  // Records 1 to 100 of a window pass, then 200, 300 and so on.
  return n <= kSampleFirst || (n - kSampleFirst) % kSampleThereafter == 0;
}

void StructuredLogger::Write(Severity severity, const LogRecord& record) {
  if (!Enabled(severity)) return;
  platform::TimePoint now = platform::Current().clock->Now();
  if (settings_.sampling && !Sample(severity, now)) return;
  if (settings_.outputs.empty()) return;
  auto line = EncodeLogLine(record);
  std::string failure;
  if (!line) {
    failure = line.error().Message();
  } else {
    for (const auto& out : settings_.outputs) {
      // A failing output does not stop the others; the first failure is reported.
      if (auto written = out->Write(*line); !written && failure.empty()) failure = written.error().Message();
    }
  }
  if (!failure.empty()) {
    platform::Current().console->WriteErr(json::Time::FromTimePoint(now).Format() + " write error: " + failure + "\n");
  }
}

}  // namespace wd::logger
