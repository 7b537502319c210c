// Clock facility: the system clock, local time from the Windows zone rules, and sleeping.
#include <chrono>
#include <cwchar>
#include <thread>

#include "platform/platform.h"
#include "platform/win32/time_zone.h"

namespace wd::platform {
namespace win32 {
namespace {

struct LocalZone {
  TIME_ZONE_INFORMATION rules{};
  ZoneAbbreviations names;
};

LocalZone ReadLocalZone() {
  LocalZone zone;
  if (::GetTimeZoneInformation(&zone.rules) == TIME_ZONE_ID_INVALID) {
    zone.rules = {};  // UTC, as Go's time package falls back to
    zone.names = {"UTC", "UTC"};
    return zone;
  }
  const auto name = [](const WCHAR(&text)[32]) { return std::wstring_view(text, ::wcsnlen(text, 32)); };
  zone.names = AbbreviationsFor(name(zone.rules.StandardName), name(zone.rules.DaylightName));
  return zone;
}

class Win32Clock final : public Clock {
 public:
  TimePoint Now() override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
  LocalTime ToLocal(TimePoint t) override {
    // The zone is read once per process, like the local zone of Go's time package; a run is short.
    static const LocalZone zone = ReadLocalZone();
    return LocalTimeIn(zone.rules, zone.names, t);
  }
  void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace
}  // namespace win32

Clock& NativeClock() {
  static win32::Win32Clock clock;
  return clock;
}

}  // namespace wd::platform
