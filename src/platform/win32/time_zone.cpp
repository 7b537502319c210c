// Local time from the Windows zone rules, abbreviated as Go's time package shows it.
#include "platform/win32/time_zone.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <optional>
#include <string>

#include "platform/win32/unique_handle.h"

namespace wd::platform::win32 {
namespace {

// ---- Time zone abbreviations --------------------------------------------------------------------

struct KnownZone {
  std::wstring_view name;  // standard name as GetTimeZoneInformation gives it, or the zone's key name
  // Numeric abbreviations carry the sign of the offset east of UTC, so "-0930" is nine and a half
  // hours behind. That is the opposite sign to the Bias field Windows uses.
  std::string_view standard;
  // Repeats `standard` where the table makes no difference between the two halves of the year, so
  // callers can pick either field without a special case.
  std::string_view daylight;
};

// Each Windows zone with the abbreviations of its representative location. Where the standard
// name differs from the key name, both are listed.
constexpr KnownZone kKnownZones[] = {
    {L"Dateline Standard Time", "-12", "-12"},
    {L"UTC-11", "-11", "-11"},
    {L"Aleutian Standard Time", "HST", "HDT"},
    {L"Hawaiian Standard Time", "HST", "HST"},
    {L"Marquesas Standard Time", "-0930", "-0930"},
    {L"Alaskan Standard Time", "AKST", "AKDT"},
    {L"UTC-09", "-09", "-09"},
    {L"Pacific Standard Time (Mexico)", "PST", "PDT"},
    {L"UTC-08", "-08", "-08"},
    {L"Pacific Standard Time", "PST", "PDT"},
    {L"US Mountain Standard Time", "MST", "MST"},
    {L"Mountain Standard Time (Mexico)", "MST", "MST"},
    {L"Mountain Standard Time", "MST", "MDT"},
    {L"Yukon Standard Time", "MST", "MST"},
    {L"Central America Standard Time", "CST", "CST"},
    {L"Central Standard Time", "CST", "CDT"},
    {L"Easter Island Standard Time", "-06", "-05"},
    {L"Central Standard Time (Mexico)", "CST", "CST"},
    {L"Canada Central Standard Time", "CST", "CST"},
    {L"SA Pacific Standard Time", "-05", "-05"},
    {L"Eastern Standard Time (Mexico)", "EST", "EST"},
    {L"Eastern Standard Time", "EST", "EDT"},
    {L"Haiti Standard Time", "EST", "EDT"},
    {L"Cuba Standard Time", "CST", "CDT"},
    {L"US Eastern Standard Time", "EST", "EDT"},
    {L"Turks And Caicos Standard Time", "EST", "EDT"},
    {L"Paraguay Standard Time", "-04", "-03"},
    {L"Atlantic Standard Time", "AST", "ADT"},
    {L"Venezuela Standard Time", "-04", "-04"},
    {L"Central Brazilian Standard Time", "-04", "-04"},
    {L"SA Western Standard Time", "-04", "-04"},
    {L"Pacific SA Standard Time", "-04", "-03"},
    {L"Newfoundland Standard Time", "NST", "NDT"},
    {L"Tocantins Standard Time", "-03", "-03"},
    {L"E. South America Standard Time", "-03", "-03"},
    {L"SA Eastern Standard Time", "-03", "-03"},
    {L"Argentina Standard Time", "-03", "-03"},
    {L"Greenland Standard Time", "-02", "-01"},
    {L"Montevideo Standard Time", "-03", "-03"},
    {L"Magallanes Standard Time", "-03", "-03"},
    {L"Saint Pierre Standard Time", "-03", "-02"},
    {L"Bahia Standard Time", "-03", "-03"},
    {L"UTC-02", "-02", "-02"},
    {L"Azores Standard Time", "-01", "+00"},
    {L"Cape Verde Standard Time", "-01", "-01"},
    {L"UTC", "UTC", "UTC"},
    {L"Coordinated Universal Time", "UTC", "UTC"},
    {L"GMT Standard Time", "GMT", "BST"},
    {L"Greenwich Standard Time", "GMT", "GMT"},
    {L"Sao Tome Standard Time", "GMT", "GMT"},
    {L"Morocco Standard Time", "+00", "+01"},
    {L"W. Europe Standard Time", "CET", "CEST"},
    {L"Central Europe Standard Time", "CET", "CEST"},
    {L"Romance Standard Time", "CET", "CEST"},
    {L"Central European Standard Time", "CET", "CEST"},
    {L"W. Central Africa Standard Time", "WAT", "WAT"},
    {L"Jordan Standard Time", "+03", "+03"},
    {L"GTB Standard Time", "EET", "EEST"},
    {L"Middle East Standard Time", "EET", "EEST"},
    {L"Egypt Standard Time", "EET", "EEST"},
    {L"E. Europe Standard Time", "EET", "EEST"},
    {L"Syria Standard Time", "+03", "+03"},
    {L"West Bank Standard Time", "EET", "EEST"},
    {L"South Africa Standard Time", "SAST", "SAST"},
    {L"FLE Standard Time", "EET", "EEST"},
    {L"Israel Standard Time", "IST", "IDT"},
    {L"South Sudan Standard Time", "CAT", "CAT"},
    {L"Kaliningrad Standard Time", "EET", "EET"},
    {L"Sudan Standard Time", "CAT", "CAT"},
    {L"Libya Standard Time", "EET", "EET"},
    {L"Namibia Standard Time", "CAT", "CAT"},
    {L"Arabic Standard Time", "+03", "+03"},
    {L"Turkey Standard Time", "+03", "+03"},
    {L"Arab Standard Time", "+03", "+03"},
    {L"Belarus Standard Time", "+03", "+03"},
    {L"Russian Standard Time", "MSK", "MSK"},
    {L"E. Africa Standard Time", "EAT", "EAT"},
    {L"Volgograd Standard Time", "MSK", "MSK"},
    {L"Iran Standard Time", "+0330", "+0330"},
    {L"Arabian Standard Time", "+04", "+04"},
    {L"Astrakhan Standard Time", "+04", "+04"},
    {L"Azerbaijan Standard Time", "+04", "+04"},
    {L"Russia Time Zone 3", "+04", "+04"},
    {L"Russia TZ 3 Standard Time", "+04", "+04"},
    {L"Mauritius Standard Time", "+04", "+04"},
    {L"Saratov Standard Time", "+04", "+04"},
    {L"Georgian Standard Time", "+04", "+04"},
    {L"Caucasus Standard Time", "+04", "+04"},
    {L"Afghanistan Standard Time", "+0430", "+0430"},
    {L"West Asia Standard Time", "+05", "+05"},
    {L"Ekaterinburg Standard Time", "+05", "+05"},
    {L"Pakistan Standard Time", "PKT", "PKT"},
    {L"Qyzylorda Standard Time", "+05", "+05"},
    {L"India Standard Time", "IST", "IST"},
    {L"Sri Lanka Standard Time", "+0530", "+0530"},
    {L"Nepal Standard Time", "+0545", "+0545"},
    {L"Central Asia Standard Time", "+06", "+06"},
    {L"Bangladesh Standard Time", "+06", "+06"},
    {L"Omsk Standard Time", "+06", "+06"},
    {L"Myanmar Standard Time", "+0630", "+0630"},
    {L"SE Asia Standard Time", "+07", "+07"},
    {L"Altai Standard Time", "+07", "+07"},
    {L"W. Mongolia Standard Time", "+07", "+07"},
    {L"North Asia Standard Time", "+07", "+07"},
    {L"N. Central Asia Standard Time", "+07", "+07"},
    {L"Tomsk Standard Time", "+07", "+07"},
    {L"China Standard Time", "CST", "CST"},
    {L"North Asia East Standard Time", "+08", "+08"},
    {L"Singapore Standard Time", "+08", "+08"},
    {L"W. Australia Standard Time", "AWST", "AWST"},
    {L"Taipei Standard Time", "CST", "CST"},
    {L"Ulaanbaatar Standard Time", "+08", "+08"},
    {L"Aus Central W. Standard Time", "+0845", "+0845"},
    {L"Transbaikal Standard Time", "+09", "+09"},
    {L"Tokyo Standard Time", "JST", "JST"},
    {L"North Korea Standard Time", "KST", "KST"},
    {L"Korea Standard Time", "KST", "KST"},
    {L"Yakutsk Standard Time", "+09", "+09"},
    {L"Cen. Australia Standard Time", "ACST", "ACDT"},
    {L"AUS Central Standard Time", "ACST", "ACST"},
    {L"E. Australia Standard Time", "AEST", "AEST"},
    {L"AUS Eastern Standard Time", "AEST", "AEDT"},
    {L"West Pacific Standard Time", "+10", "+10"},
    {L"Tasmania Standard Time", "AEST", "AEDT"},
    {L"Vladivostok Standard Time", "+10", "+10"},
    {L"Lord Howe Standard Time", "+1030", "+11"},
    {L"Bougainville Standard Time", "+11", "+11"},
    {L"Russia Time Zone 10", "+11", "+11"},
    {L"Russia TZ 10 Standard Time", "+11", "+11"},
    {L"Magadan Standard Time", "+11", "+11"},
    {L"Norfolk Standard Time", "+11", "+12"},
    {L"Sakhalin Standard Time", "+11", "+11"},
    {L"Central Pacific Standard Time", "+11", "+11"},
    {L"Russia Time Zone 11", "+12", "+12"},
    {L"Russia TZ 11 Standard Time", "+12", "+12"},
    {L"Kamchatka Standard Time", "+12", "+12"},
    {L"New Zealand Standard Time", "NZST", "NZDT"},
    {L"UTC+12", "+12", "+12"},
    {L"Fiji Standard Time", "+12", "+12"},
    {L"Chatham Islands Standard Time", "+1245", "+1345"},
    {L"UTC+13", "+13", "+13"},
    {L"Tonga Standard Time", "+13", "+13"},
    {L"Samoa Standard Time", "+13", "+13"},
    {L"Line Islands Standard Time", "+14", "+14"},
};

// Each subkey here is one zone. The subkey's name does not depend on the display language, which
// is what makes it usable as a lookup key for the table.
constexpr wchar_t kTimeZonesKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";

/// The ASCII capital letters of a name ("Foo Bar Standard Time" gives "FBST").
std::string Capitals(std::wstring_view name) {
  std::string caps;
  for (wchar_t c : name) {
    // The range check keeps the narrowing cast lossless. Letters outside A to Z are dropped, so a
    // name written wholly in another script gives an empty string.
    if (c >= L'A' && c <= L'Z') caps.push_back(static_cast<char>(c));
  }
  return caps;
}

/// A text value of a zone key: the MUI form (in the user's language) when `mui`, else as stored.
std::optional<std::wstring> ZoneText(HKEY key, const wchar_t* value, bool mui) {
  wchar_t buffer[256];  // zone names are at most 32 characters; display texts a little longer
  // Both registry functions take and return the size in bytes, not in characters, so this must
  // stay sizeof and not std::size.
  DWORD bytes = sizeof buffer;
  // The MUI form is stored as a reference to a string resource, which RegLoadMUIStringW resolves
  // into text. The plain form must be a REG_SZ value; RegGetValueW refuses other types.
  const LSTATUS st =
      mui ? ::RegLoadMUIStringW(key, value, buffer, bytes, &bytes, 0, nullptr)
          : ::RegGetValueW(key, nullptr, value, RRF_RT_REG_SZ, nullptr, buffer, &bytes);
  // A missing value, a wrong type and a text too long for the buffer all end here. The caller
  // treats them alike, as a name it cannot get in this form.
  if (st != ERROR_SUCCESS) return std::nullopt;
  // The text is measured up to its terminator, so the returned byte count, which includes the
  // terminator, is not needed. The bound keeps the scan inside the buffer.
  return std::wstring(buffer, ::wcsnlen(buffer, std::size(buffer)));
}

// Tells whether one subkey of the zone list is the zone with the given pair of names. Both names
// are compared as whole strings, case included, and a key that cannot be opened or lacks a name
// counts as no match, so the search goes on.
bool ZoneKeyMatches(HKEY zones, const std::wstring& keyName, std::wstring_view standardName,
                    std::wstring_view daylightName) {
  UniqueHkey key;
  if (::RegOpenKeyExW(zones, keyName.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  // The names in the user's language first; the stored (English) names if either is missing.
  auto standard = ZoneText(key.get(), L"MUI_Std", true);
  // The second lookup is skipped when the first failed, because the pair is then replaced as a
  // whole anyway.
  auto daylight = standard ? ZoneText(key.get(), L"MUI_Dlt", true) : std::nullopt;
  // Both names are read again even if only one was missing, so a localised name is never paired
  // with a stored one.
  if (!standard || !daylight) {
    standard = ZoneText(key.get(), L"Std", false);
    daylight = ZoneText(key.get(), L"Dlt", false);
    if (!standard || !daylight) return false;
  }
  if (*standard != standardName) return false;
  // A zone whose two names are the same matches on the standard name alone.
  return *daylight == daylightName || daylightName == standardName;
}

// ---- Local time from the zone rules -------------------------------------------------------------

using Seconds = std::int64_t;

/// Seconds since the epoch of the rule's moment in `year`, read as if local time were UTC. The
/// rule is "the n-th (5: last) weekday of the month, at the time".
Seconds RuleMoment(int year, const SYSTEMTIME& rule) {
  using namespace std::chrono;
  // The calendar steps below, traced for the second Sunday of March 2024 (wMonth 3, wDayOfWeek 0,
  // wDay 2): March 1 is a Friday (5), so the first Sunday is 1 + (0 - 5 + 7) % 7 = 3, and one week
  // more gives March 10.
  const auto y = std::chrono::year{year};
  const auto m = month{rule.wMonth};
  const sys_days first = year_month_day{y, m, day{1}};
  // Adding 7 before the remainder keeps it from going negative when the wanted weekday comes
  // earlier in the week than the first of the month. The result is 1 to 7.
  int dayOfMonth = 1 + (static_cast<int>(rule.wDayOfWeek) - static_cast<int>(weekday{first}.c_encoding()) + 7) % 7;
  const int week = static_cast<int>(rule.wDay) - 1;
  if (week < 4) {
    dayOfMonth += week * 7;
  } else {
    // "Last" starts from the fifth occurrence and steps back a week if the month has none. For the
    // last Sunday of October 2024 the first is the 6th, 6 + 28 = 34 exceeds 31, and the result is
    // the 27th.
    dayOfMonth += 4 * 7;
    const auto last = static_cast<int>(static_cast<unsigned>(year_month_day_last{y, month_day_last{m}}.day()));
    if (dayOfMonth > last) dayOfMonth -= 7;
  }
  const sys_days date = first + days{dayOfMonth - 1};
  // The time of day is added without any zone offset. The caller subtracts the offset in force
  // before the change to get the true UTC moment.
  return duration_cast<seconds>(date.time_since_epoch()).count() + rule.wHour * Seconds{3600} +
         rule.wMinute * Seconds{60} + rule.wSecond;
}

int UtcYear(Seconds s) {
  using namespace std::chrono;
  // floor, not a truncating cast, so that moments before 1970 fall on the right day: -1 belongs to
  // 1969-12-31, where truncation would give 1970-01-01.
  const sys_days d = floor<days>(sys_seconds{seconds{s}});
  return static_cast<int>(year_month_day{d}.year());
}

// Windows sets wMonth to 0 when a zone has no daylight time. The check also keeps such a month
// from reaching the calendar arithmetic in RuleMoment.
bool ValidRule(const SYSTEMTIME& rule) { return rule.wMonth >= 1 && rule.wMonth <= 12; }

}  // namespace

// Compares the exact name, case included, with each table entry in order and copies the first
// match into owned strings. Standard names and key names share one column, so the same call serves
// both steps of AbbreviationsFor.
std::optional<ZoneAbbreviations> KnownZoneAbbreviations(std::wstring_view name) {
  for (const KnownZone& zone : kKnownZones) {
    if (zone.name == name) return ZoneAbbreviations{std::string(zone.standard), std::string(zone.daylight)};
  }
  return std::nullopt;
}

// Walks the subkeys of the zone list and returns the first whose names match. An unreadable list
// gives the same empty result as no match, and AbbreviationsFor then falls back to capitals.
std::optional<std::wstring> ZoneKeyName(std::wstring_view standardName, std::wstring_view daylightName) {
  UniqueHkey zones;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTimeZonesKey, 0, KEY_READ, zones.put()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    // Reset on every pass: the call takes the capacity in characters here and overwrites it with
    // the length of the name it found. Without the reset, a short name would shrink the room for
    // the next one.
    DWORD length = static_cast<DWORD>(std::size(name));
    const LSTATUS st = ::RegEnumKeyExW(zones.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) return std::nullopt;
    if (st != ERROR_SUCCESS) continue;  // a name too long for any zone
    // The returned length leaves out the terminator, so the string holds just the key name.
    const std::wstring keyName(name, length);
    if (ZoneKeyMatches(zones.get(), keyName, standardName, daylightName)) return keyName;
  }
}

// Tries the cheap table first and searches the registry only for names it does not hold. With
// neither, the names "Foo Standard Time" and "Foo Daylight Time" give "FST" and "FDT".
ZoneAbbreviations AbbreviationsFor(std::wstring_view standardName, std::wstring_view daylightName) {
  if (auto known = KnownZoneAbbreviations(standardName)) return *known;
  // A name in the user's language: find the zone's English key name.
  if (auto keyName = ZoneKeyName(standardName, daylightName)) {
    if (auto known = KnownZoneAbbreviations(*keyName)) return *known;
  }
  return {Capitals(standardName), Capitals(daylightName)};
}

LocalTime LocalTimeIn(const TIME_ZONE_INFORMATION& zone, const ZoneAbbreviations& names, TimePoint t) {
  // Rounds down to whole seconds, also before the epoch, so a moment within the second before a
  // change still counts as before it. The returned value keeps the full precision of `t`.
  const Seconds at = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  if (!ValidRule(zone.StandardDate) || !ValidRule(zone.DaylightDate)) {
    // No daylight time: the standard bias does not apply either.
    return {t, static_cast<int>(-zone.Bias * 60), names.standard};
  }
  // Windows gives biases in minutes with UTC = local + bias, so the sign is turned to get seconds
  // east of UTC. Bias 480, StandardBias 0 and DaylightBias -60 give -28800 and -25200.
  const int offsets[2] = {static_cast<int>(-(zone.Bias + zone.StandardBias) * 60),
                          static_cast<int>(-(zone.Bias + zone.DaylightBias) * 60)};
  // The change that comes first in the year, and the zone it leads into (0 standard, 1 daylight).
  const SYSTEMTIME* first = &zone.StandardDate;
  const SYSTEMTIME* second = &zone.DaylightDate;
  int firstZone = 0;
  int secondZone = 1;
  // Northern rules, with daylight from March and standard from November, are swapped here;
  // southern ones, with standard from April and daylight from October, already stand in order.
  // Pointers and zone indexes must be swapped together, or each change would lead into the wrong
  // zone.
  if (first->wMonth > second->wMonth) {
    std::swap(first, second);
    std::swap(firstZone, secondZone);
  }
  // Each change happens at its local time in the zone in force before it. The last change at or
  // before `at` decides; the changes of the year before always lie before it.
  int current = secondZone;
  // The lowest value lets the first change at or before `at` be accepted whatever its date.
  Seconds latest = std::numeric_limits<Seconds>::min();
  const int year = UtcYear(at);
  // The year before supplies the change still in force in early January. The year after is needed
  // because rules use local years: a change at midnight on January 1 at +13 hours falls on
  // December 31 in UTC.
  for (int y = year - 1; y <= year + 1; ++y) {
    // Each change subtracts the offset of the other zone, the one being left. With the offsets
    // above, 02:00 on March 10, 2024 becomes 10:00 UTC (from standard), and 02:00 on November 3
    // becomes 09:00 UTC (from daylight).
    const Seconds changes[2] = {RuleMoment(y, *first) - offsets[secondZone], RuleMoment(y, *second) - offsets[firstZone]};
    const int into[2] = {firstZone, secondZone};
    for (int i = 0; i < 2; ++i) {
      // A change exactly at `at` already counts, so the new offset holds from that second on.
      // Comparing with `latest` keeps the most recent change.
      if (changes[i] <= at && changes[i] >= latest) {
        latest = changes[i];
        current = into[i];
      }
    }
  }
  return {t, offsets[current], current == 1 ? names.daylight : names.standard};
}

}  // namespace wd::platform::win32
