// The Windows build's digests (BCrypt), random bytes and clock, with the time zone abbreviations.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/strings.h"
#include "platform/win32/time_zone.h"
#include "platform/win32/unique_handle.h"

namespace wd {
namespace {

using namespace std::chrono_literals;
using platform::DigestAlgorithm;
using platform::TimePoint;
using platform::win32::ZoneAbbreviations;

// Turns each byte into two lowercase digits, so 0x0a gives "0a" and a 20-byte digest gives 40
// characters, the form in which the tests write their expected values.
std::string Hex(const std::vector<std::byte>& bytes) {
  std::string out;
  for (std::byte b : bytes) {
    // Holds two digits and the terminator that snprintf adds; "%02x" of one byte needs no more
    // than this.
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(b));
    out += pair;
  }
  return out;
}

// The span only points into the text, so the text has to outlive its use. A literal or a variable
// that lives through the call is fine.
std::span<const std::byte> Bytes(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

// Feeds the pieces to one new hasher in the order given and returns the digest in hex. The checks
// are EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value.
// On a failure to create or finish, the result is an empty string, which also fails the caller's
// comparison with a real digest. The error() calls run only when the check before them has failed.
std::string DigestOf(DigestAlgorithm algorithm, const std::vector<std::span<const std::byte>>& pieces) {
  auto hasher = platform::NativeDigest().Create(algorithm);
  EXPECT_TRUE(hasher.has_value()) << hasher.error().Message();
  if (!hasher) return {};
  for (auto piece : pieces) {
    auto st = (*hasher)->Update(piece);
    EXPECT_TRUE(st.has_value()) << st.error().Message();
  }
  auto digest = (*hasher)->Finish();
  EXPECT_TRUE(digest.has_value()) << digest.error().Message();
  return digest ? Hex(*digest) : std::string();
}

TEST(NativeDigest, MatchesThePublishedTestVectors) {
  // 56 bytes long: with the padding byte and the 8-byte length this makes 65, one more than a
  // 64-byte block holds, so the padding runs into a second block.
  const std::string longer = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const struct {
    DigestAlgorithm algorithm;
    std::string input;
    std::string hex;
  } cases[] = {
      {DigestAlgorithm::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {DigestAlgorithm::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {DigestAlgorithm::kSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {DigestAlgorithm::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestAlgorithm::kSha1, longer, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {DigestAlgorithm::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {DigestAlgorithm::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestAlgorithm::kSha256, longer, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.algorithm)) + " of \"" + c.input + "\"");
    EXPECT_EQ(DigestOf(c.algorithm, {Bytes(c.input)}), c.hex);
  }
}

TEST(NativeDigest, StreamedInOddPiecesEqualsOneUpdate) {
  std::vector<std::byte> data(1 << 20);
  // The term i * 131 alone would repeat every 256 bytes. Adding i / 977 shifts the pattern every
  // 977 bytes, so a block that is skipped, repeated or swapped is likely to change the digest.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>((i * 131 + i / 977) & 0xFF);
  const std::span<const std::byte> all(data);
  std::vector<std::span<const std::byte>> pieces;
  // One round of sizes adds up to 69654 bytes, so the 1048576 bytes take 15 rounds, then 1, 7 and
  // 13, and a last piece that std::min cuts from 4093 to 3745. The 0 puts an empty update in the
  // middle; it does not move the position, but n still advances, so the loop goes on.
  const std::size_t sizes[] = {1, 7, 13, 4093, 0, 65537, 3};
  for (std::size_t at = 0, n = 0; at < all.size(); ++n) {
    const std::size_t size = std::min(sizes[n % std::size(sizes)], all.size() - at);
    pieces.push_back(all.subspan(at, size));
    at += size;
  }
  for (DigestAlgorithm algorithm : {DigestAlgorithm::kMd5, DigestAlgorithm::kSha1, DigestAlgorithm::kSha256}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    const std::string whole = DigestOf(algorithm, {all});
    EXPECT_EQ(DigestOf(algorithm, pieces), whole);
    // Leaving out the final byte must change the digest, which shows that the equality above does
    // not come from a hasher that ignores the end of its input.
    EXPECT_NE(DigestOf(algorithm, {all.first(all.size() - 1)}), whole);
  }
}

// Finish can succeed once per hasher. Afterwards both Update and a second Finish must report an
// error through their result.
TEST(NativeDigest, AFinishedHasherRefusesMore) {
  auto hasher = platform::NativeDigest().Create(DigestAlgorithm::kSha1);
  ASSERT_TRUE(hasher.has_value());
  ASSERT_TRUE((*hasher)->Finish().has_value());
  EXPECT_FALSE((*hasher)->Update(Bytes("x")).has_value());
  EXPECT_FALSE((*hasher)->Finish().has_value());
}

TEST(NativeDigest, HashersOfManyThreadsAgree) {
  // Sized before the threads start, so the vector is not reallocated while they run. Each thread
  // writes only its own element, which is why no lock is needed.
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    // The index is captured by value because the loop goes on changing t while the thread runs.
    threads.emplace_back([&results, t] {
      const auto algorithm = t % 2 == 0 ? DigestAlgorithm::kSha256 : DigestAlgorithm::kMd5;
      for (int i = 0; i < 50; ++i) results[t] = DigestOf(algorithm, {Bytes("abc")});
    });
  }
  // Joining comes before the results are read, and a std::thread destroyed while still joinable
  // would end the program.
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < results.size(); ++t) {
    EXPECT_EQ(results[t], t % 2 == 0 ? "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
                                     : "900150983cd24fb0d6963f7d28e17f72");
  }
}

TEST(NativeRandom, FillsDifferEachTime) {
  std::vector<std::byte> a(32), b(32), zero(32);
  ASSERT_TRUE(platform::NativeRandom().Fill(a).has_value());
  ASSERT_TRUE(platform::NativeRandom().Fill(b).has_value());
  // Two independent 32-byte fills are equal with a chance of 1 in 2^256, so a match means the
  // bytes are not random.
  EXPECT_NE(a, b);
  EXPECT_NE(a, zero);
  // An empty buffer is a valid request and must succeed.
  EXPECT_TRUE(platform::NativeRandom().Fill({}).has_value());

  // A large fill is filled to its end.
  std::vector<std::byte> large(1 << 20);
  ASSERT_TRUE(platform::NativeRandom().Fill(large).has_value());
  // The vector starts out zeroed, so a fill that stopped early would leave zeros in these last 32
  // bytes.
  EXPECT_NE(std::vector<std::byte>(large.end() - 32, large.end()), zero);
}

TEST(NativeClock, NowIsTheSystemTime) {
  // The two readings bracket the one under test. The comparisons allow equality because the clock
  // may not advance between calls.
  const auto before = std::chrono::system_clock::now();
  const TimePoint now = platform::NativeClock().Now();
  const auto after = std::chrono::system_clock::now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

// ---- Time zones ---------------------------------------------------------------------------------

/// 2024-mm-dd hh:mm:ss UTC.
TimePoint Utc(int month, int day, int hour, int minute = 0, int second = 0) {
  using namespace std::chrono;
  // Months and days count from 1, so Utc(3, 10, 10) is 10:00 on 10 March.
  return sys_days{year{2024} / month / day} + hours{hour} + minutes{minute} + seconds{second};
}

/// A zone with daylight time: biases in minutes and the two yearly rules (month, week 1-5, hour).
TIME_ZONE_INFORMATION Rules(LONG bias, int dstMonth, int dstWeek, int dstHour, int stdMonth, int stdWeek,
                            int stdHour, LONG daylightBias = -60) {
  // The zeroed wYear matters: it makes Windows read wDay as the week of the month, with 5 for the
  // last one, instead of as a calendar day.
  TIME_ZONE_INFORMATION z{};
  // Bias is what is added to local time to get UTC, so zones west of Greenwich are positive: 480
  // means UTC-8. DaylightBias is added to it in summer, and 480 - 60 = 420 gives UTC-7.
  z.Bias = bias;
  z.DaylightBias = daylightBias;
  z.DaylightDate.wMonth = static_cast<WORD>(dstMonth);
  z.DaylightDate.wDay = static_cast<WORD>(dstWeek);
  z.DaylightDate.wHour = static_cast<WORD>(dstHour);
  z.StandardDate.wMonth = static_cast<WORD>(stdMonth);
  z.StandardDate.wDay = static_cast<WORD>(stdWeek);
  z.StandardDate.wHour = static_cast<WORD>(stdHour);
  return z;  // the changes fall on Sundays (wDayOfWeek 0)
}

TIME_ZONE_INFORMATION Fixed(LONG bias) {
  // The months of both dates stay 0, which marks a zone without yearly changes.
  TIME_ZONE_INFORMATION z{};
  z.Bias = bias;
  z.DaylightBias = -60;  // as Wine fills it for zones without daylight time: it must be ignored
  return z;
}

// Placeholder names that tell only which half of the year was chosen, apart from any real
// abbreviation.
const ZoneAbbreviations kNames{"STD", "DST"};

/// The offset the system computes for the moment under the same rules.
int SystemOffset(const TIME_ZONE_INFORMATION& zone, TimePoint t) {
  using namespace std::chrono;
  // FILETIME counts 100 ns ticks from 1601, while the time point counts from 1970; the constant is
  // the distance between the two in ticks.
  const auto ticks = duration_cast<nanoseconds>(t.time_since_epoch()).count() / 100 + 116444736000000000LL;
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  EXPECT_TRUE(::FileTimeToSystemTime(&ft, &utc));
  EXPECT_TRUE(::SystemTimeToTzSpecificLocalTime(&zone, &utc, &local));
  // Both sides through SYSTEMTIME, which keeps milliseconds only.
  FILETIME lf{}, uf{};
  EXPECT_TRUE(::SystemTimeToFileTime(&local, &lf));
  EXPECT_TRUE(::SystemTimeToFileTime(&utc, &uf));
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  const auto localTicks = (static_cast<long long>(lf.dwHighDateTime) << 32) | lf.dwLowDateTime;
  const auto utcTicks = (static_cast<long long>(uf.dwHighDateTime) << 32) | uf.dwLowDateTime;
  // There are 10,000,000 ticks in a second. Eight hours behind UTC is -288,000,000,000 ticks,
  // which gives -28800.
  return static_cast<int>((localTicks - utcTicks) / 10000000);
}

TEST(TimeZone, OffsetsAndDaylightTimeFollowTheZoneRules) {
  // Each change is given in the local time in force just before it. Spring: 02:00 on 10 March plus
  // 480 minutes is 10:00 UTC. Autumn: 02:00 on 3 November is still daylight time, so 420 minutes
  // are added and the change comes at 09:00 UTC.
  const auto pacific = Rules(480, 3, 2, 2, 11, 1, 2);
  const auto westEurope = Rules(-60, 3, 5, 2, 10, 5, 3);
  // Daylight time starts in October and ends in April, so it spans the new year and the start
  // month is greater than the end month. The change at 02:00 on 6 October falls at 16:00 UTC on
  // the 5th.
  const auto sydney = Rules(-600, 10, 1, 2, 4, 1, 3);
  const auto london = Rules(0, 3, 5, 1, 10, 5, 2);
  const struct {
    const char* name;
    TIME_ZONE_INFORMATION zone;
    TimePoint t;
    int offset;
    const char* abbreviation;
  } cases[] = {
      // The changes of 2024, a second before and at the moment.
      {"pacific spring", pacific, Utc(3, 10, 9, 59, 59), -8 * 3600, "STD"},
      {"pacific spring", pacific, Utc(3, 10, 10), -7 * 3600, "DST"},
      {"pacific autumn", pacific, Utc(11, 3, 8, 59, 59), -7 * 3600, "DST"},
      {"pacific autumn", pacific, Utc(11, 3, 9), -8 * 3600, "STD"},
      {"europe spring (last Sunday)", westEurope, Utc(3, 31, 0, 59, 59), 3600, "STD"},
      {"europe spring (last Sunday)", westEurope, Utc(3, 31, 1), 7200, "DST"},
      {"europe autumn", westEurope, Utc(10, 27, 0, 59, 59), 7200, "DST"},
      {"europe autumn", westEurope, Utc(10, 27, 1), 3600, "STD"},
      {"sydney autumn (southern)", sydney, Utc(4, 6, 15, 59, 59), 11 * 3600, "DST"},
      {"sydney autumn (southern)", sydney, Utc(4, 6, 16), 10 * 3600, "STD"},
      {"sydney spring (southern)", sydney, Utc(10, 5, 15, 59, 59), 10 * 3600, "STD"},
      {"sydney spring (southern)", sydney, Utc(10, 5, 16), 11 * 3600, "DST"},
      {"sydney new year", sydney, Utc(1, 1, 0), 11 * 3600, "DST"},
      {"london summer", london, Utc(7, 1, 12), 3600, "DST"},
      {"london winter", london, Utc(12, 31, 23, 59, 59), 0, "STD"},
      {"india", Fixed(-330), Utc(7, 1, 12), 19800, "STD"},
      {"half-hour west", Fixed(570), Utc(1, 1, 0), -34200, "STD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::LocalTime local = platform::win32::LocalTimeIn(c.zone, kNames, c.t);
    EXPECT_EQ(local.utc, c.t);
    EXPECT_EQ(local.offsetSeconds, c.offset);
    EXPECT_EQ(local.zoneAbbreviation, c.abbreviation);
    // Checks the expected numbers of the table themselves against Windows, so a mistake in a row
    // is not blamed on LocalTimeIn.
    EXPECT_EQ(SystemOffset(c.zone, c.t), c.offset) << "the system reads the rules the same way";
  }
}

TEST(TimeZone, AgreesWithTheSystemOverTheYears) {
  const TIME_ZONE_INFORMATION zones[] = {
      Rules(480, 3, 2, 2, 11, 1, 2),      // Pacific
      Rules(-60, 3, 5, 2, 10, 5, 3),      // W. Europe
      Rules(-600, 10, 1, 2, 4, 1, 3),     // AUS Eastern
      Rules(-765, 9, 5, 2, 4, 1, 3),      // Chatham Islands: +12:45
      Rules(210, 3, 2, 2, 11, 1, 2),      // Newfoundland: -03:30
      Rules(-120, 3, 5, 0, 10, 5, 0, -60),  // changes at midnight
      Fixed(0),
      Fixed(-345),
  };
  using namespace std::chrono;
  const TimePoint start = sys_days{year{2019} / 1 / 1};
  // Steps of 5 h 17 min over eight years land on many hours of many days without sitting on a change.
  for (const auto& zone : zones) {
    SCOPED_TRACE(zone.Bias);
    int mismatches = 0;
    // years{8} is eight average years of 365.2425 days, so the loop ends late on 31 December 2026,
    // after 13274 steps for each zone.
    for (TimePoint t = start; t < start + years{8}; t += hours{5} + minutes{17}) {
      const int expected = SystemOffset(zone, t);
      const platform::LocalTime local = platform::win32::LocalTimeIn(zone, kNames, t);
      // The counter rises only when the offsets differ. Only the first five are reported in
      // detail, but all are counted for the check after the loop.
      if (local.offsetSeconds != expected && ++mismatches <= 5) {
        ADD_FAILURE() << "at " << duration_cast<seconds>(t.time_since_epoch()).count() << ": " << local.offsetSeconds
                      << " != " << expected;
      }
      // Derives the expected half of the year from the system's offset: for the Pacific zone,
      // -(480 - 60) * 60 = -25200 means daylight time. A zone without changes is in standard time
      // throughout.
      const bool daylight = zone.StandardDate.wMonth != 0 && expected == -(zone.Bias + zone.DaylightBias) * 60;
      EXPECT_EQ(local.zoneAbbreviation, daylight ? "DST" : "STD");
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(TimeZone, AbbreviationsOfKnownAndUnknownZones) {
  const struct {
    std::wstring standard;
    std::wstring daylight;
    ZoneAbbreviations expected;
  } cases[] = {
      {L"Coordinated Universal Time", L"Coordinated Universal Time", {"UTC", "UTC"}},
      {L"Greenwich Standard Time", L"Greenwich Daylight Time", {"GMT", "GMT"}},  // Wine's zone for TZ=UTC
      {L"Pacific Standard Time", L"Pacific Daylight Time", {"PST", "PDT"}},
      {L"Central Europe Standard Time", L"Central Europe Daylight Time", {"CET", "CEST"}},
      {L"W. Europe Standard Time", L"W. Europe Daylight Time", {"CET", "CEST"}},
      {L"GMT Standard Time", L"GMT Daylight Time", {"GMT", "BST"}},
      {L"Eastern Standard Time", L"Eastern Daylight Time", {"EST", "EDT"}},
      {L"India Standard Time", L"India Daylight Time", {"IST", "IST"}},
      {L"Tokyo Standard Time", L"Tokyo Daylight Time", {"JST", "JST"}},
      {L"AUS Eastern Standard Time", L"AUS Eastern Daylight Time", {"AEST", "AEDT"}},
      {L"Russia TZ 3 Standard Time", L"Russia TZ 3 Daylight Time", {"+04", "+04"}},
      // Not a zone of the table or of the registry: the capital letters, as Go's time package shows.
      {L"Korvalis Test Standard Time", L"Korvalis Test Summer Time", {"KTST", "KTST"}},
      {L"Zone \u00C4rger Standard Time", L"lower only", {"ZST", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::win32::Narrow(c.standard));
    // The expected names show three outcomes: letters such as PST, a numeric offset such as +04,
    // and capitals picked from an unknown name. Only A to Z count there, so "Zone Ärger Standard
    // Time" gives ZST, and a name without capitals gives an empty string.
    const ZoneAbbreviations got = platform::win32::AbbreviationsFor(c.standard, c.daylight);
    EXPECT_EQ(got.standard, c.expected.standard);
    EXPECT_EQ(got.daylight, c.expected.daylight);
  }
}

/// A zone key of the test's own under "Time Zones", removed afterwards.
class ZoneKeyTest : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kZones = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";
  // Runs after a failed assertion too. If the parent key cannot be opened for full access, the
  // removal is skipped without an error.
  void TearDown() override {
    platform::win32::UniqueHkey zones;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kZones, 0, KEY_ALL_ACCESS, zones.put()) == ERROR_SUCCESS) {
      ::RegDeleteTreeW(zones.get(), key_.c_str());
    }
  }
  // Writes a zone key with its two display names. An ASSERT that fails here returns only from this
  // helper, not from the test that called it.
  void Create(const std::wstring& key, const std::wstring& standard, const std::wstring& daylight) {
    // Stored before the key is created, so that TearDown also removes a key whose values could not
    // all be written.
    key_ = key;
    platform::win32::UniqueHkey h;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kZones) + L"\\" + key).c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, h.put(), nullptr),
              ERROR_SUCCESS);
    for (auto [name, text] : {std::pair{L"Std", &standard}, std::pair{L"Dlt", &daylight}}) {
      // The size is in bytes and includes the terminator: the 22 characters of "Kamtschatka
      // Normalzeit" take (22 + 1) * 2 = 46.
      ASSERT_EQ(::RegSetValueExW(h.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                                 static_cast<DWORD>((text->size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
    }
  }
  // A non-empty default keeps the delete in TearDown aimed at a subkey when a test does not call
  // Create.
  std::wstring key_ = L"WdNoSuchZone";
};

TEST_F(ZoneKeyTest, LocalisedNamesAreFoundThroughTheirKey) {
  // The system's own zones, by the names Wine (and an English Windows) report.
  EXPECT_EQ(platform::win32::ZoneKeyName(L"Coordinated Universal Time", L"Coordinated Universal Time"), L"UTC");
  EXPECT_EQ(platform::win32::ZoneKeyName(L"Pacific Standard Time", L"Pacific Daylight Time"), L"Pacific Standard Time");
  // Both names must belong to the same key; a standard name that matches is not enough with
  // another zone's daylight name.
  EXPECT_EQ(platform::win32::ZoneKeyName(L"Pacific Standard Time", L"Mountain Daylight Time"), std::nullopt);
  EXPECT_EQ(platform::win32::ZoneKeyName(L"No Such Standard Time", L"No Such Daylight Time"), std::nullopt);

  // A zone of the table that this system names in another language (the key is not in Wine's list).
  Create(L"Kamchatka Standard Time", L"Kamtschatka Normalzeit", L"Kamtschatka Sommerzeit");
  EXPECT_EQ(platform::win32::ZoneKeyName(L"Kamtschatka Normalzeit", L"Kamtschatka Sommerzeit"),
            L"Kamchatka Standard Time");
  // The abbreviation has to come by way of the key found above. Taking the capitals of the
  // localised names would give KN and KS instead of +12.
  const ZoneAbbreviations names = platform::win32::AbbreviationsFor(L"Kamtschatka Normalzeit", L"Kamtschatka Sommerzeit");
  EXPECT_EQ(names.standard, "+12");
  EXPECT_EQ(names.daylight, "+12");
}

TEST(NativeClock, ToLocalAgreesWithTheSystemZone) {
  // Under Wine the machine's zone is the Linux TZ of the test process (a TZ set in the Windows
  // environment does not reach a child's zone, so a test cannot choose it); run the tests with, say,
  // TZ=Europe/London to see this case with daylight time.
  TIME_ZONE_INFORMATION zone{};
  ASSERT_NE(::GetTimeZoneInformation(&zone), TIME_ZONE_ID_INVALID);
  const ZoneAbbreviations names = platform::win32::AbbreviationsFor(zone.StandardName, zone.DaylightName);
  // Without this, two empty abbreviations would compare equal in the loop below and prove nothing.
  ASSERT_FALSE(names.standard.empty());
  const TimePoint now = platform::NativeClock().Now();
  // Four moments about a quarter of a year apart, so that a zone with a summer and a winter half
  // is normally met in both, whatever the date of the run.
  for (TimePoint t : {now, now - 24h * 91, now + 24h * 91, now + 24h * 182}) {
    const platform::LocalTime local = platform::NativeClock().ToLocal(t);
    EXPECT_EQ(local.utc, t);
    EXPECT_EQ(local.offsetSeconds, SystemOffset(zone, t));
    // ToLocal reads the machine's zone by itself; its abbreviation must match the one worked out
    // from the zone and names fetched here.
    EXPECT_EQ(local.zoneAbbreviation, platform::win32::LocalTimeIn(zone, names, t).zoneAbbreviation);
  }
}

}  // namespace
}  // namespace wd
