// The local time zone as the operator timestamp shows it: offsets from the Windows zone rules and
// abbreviations as Go's time package on Windows derives them from the zone's names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/win32/win32.h"

namespace wd::platform::win32 {

struct ZoneAbbreviations {
  std::string standard;  ///< "PST"
  std::string daylight;  ///< "PDT"; the same as `standard` for zones without daylight time
};

/// The abbreviations of a zone in the table of known Windows zones, looked up by its standard
/// name or its key name under "Time Zones" (they differ for a few zones, e.g. UTC).
std::optional<ZoneAbbreviations> KnownZoneAbbreviations(std::wstring_view name);

/// The key name under HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Time Zones of the zone
/// whose standard and daylight names (as the user's language shows them, else as stored) are the
/// given ones; nothing when no key matches. This maps a localised name to the English key.
std::optional<std::wstring> ZoneKeyName(std::wstring_view standardName, std::wstring_view daylightName);

/// The abbreviations for a zone as GetTimeZoneInformation names it: from the table by the standard
/// name; else from the table by the zone's key name; else the capital letters of the standard and
/// of the daylight name.
ZoneAbbreviations AbbreviationsFor(std::wstring_view standardName, std::wstring_view daylightName);

/// The moment `t` in the zone given by its rules, with the abbreviation in force then. The zone's
/// yearly daylight rule is applied to every year (the same rule for past and future years).
LocalTime LocalTimeIn(const TIME_ZONE_INFORMATION& zone, const ZoneAbbreviations& names, TimePoint t);

}  // namespace wd::platform::win32
