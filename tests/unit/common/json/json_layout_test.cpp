// The writer lays records out byte for byte as Go's encoding/json does.
#include <gtest/gtest.h>

#include <limits>

#include "common/json/json.h"

namespace wd::json {
namespace {

// Checks the JSON writer against exact texts, from whole records down to single strings, numbers
// and times. A record lists its fields in JsonFields, and the writer follows that list for keys,
// order and which empty values to leave out. The large sample puts these rules together in one
// indented text, and the later tests take escapes, number forms and times one by one. Exact text
// matters because a file that is read and written again should not change.
struct Inner {
  std::string Name;
  int Count = 0;
  static constexpr auto JsonFields() {
    return std::tuple{F("name", &Inner::Name), F("count", &Inner::Count, kOmitEmpty)};
  }
};

// Used through Inline, so its region key stands directly in the outer object, between ratio and
// nested, without an object of its own.
struct Embedded {
  std::string Region;
  static constexpr auto JsonFields() { return std::tuple{F("region", &Embedded::Region)}; }
};

// Holds pairs that differ only in their options: Empty is written as [] while Omitted vanishes,
// and an unset Nil is written as null while Absent vanishes.
struct Outer {
  std::string Text;
  std::string Skipped;
  bool Flag = false;
  bool Off = false;
  std::int64_t Big = 0;
  double Ratio = 0;
  Embedded Where;
  Inner Nested;
  std::optional<Inner> Absent;
  std::optional<Inner> Present;
  std::vector<std::string> Empty;
  std::vector<std::string> Omitted;
  std::vector<Inner> Items;
  std::map<std::string, int> Counts;
  std::optional<std::vector<int>> Nil;
  Time When;
  Time Zero;
  Any Extra;
  static constexpr auto JsonFields() {
    return std::tuple{F("text", &Outer::Text),
                      F("skipped", &Outer::Skipped, kOmitEmpty),
                      F("flag", &Outer::Flag),
                      F("off", &Outer::Off, kOmitEmpty),
                      F("big", &Outer::Big),
                      F("ratio", &Outer::Ratio),
                      Inline(&Outer::Where),
                      F("nested", &Outer::Nested),
                      F("absent", &Outer::Absent, kOmitEmpty),
                      F("present", &Outer::Present),
                      F("empty", &Outer::Empty),
                      F("omitted", &Outer::Omitted, kOmitEmpty),
                      F("items", &Outer::Items),
                      F("counts", &Outer::Counts),
                      F("nil", &Outer::Nil),
                      F("when", &Outer::When),
                      F("zero", &Outer::Zero),
                      F("extra", &Outer::Extra, kOmitEmpty)};
  }
};

Outer Sample() {
  Outer o;
  o.Text = "<a href=\"x\">&</a> caf\xC3\xA9 \xE2\x80\xA8 tab\there\x01";
  o.Flag = true;
  // This is 2^53 + 1, which a double cannot hold: a detour through one would write a number ending
  // in 992.
  o.Big = 9007199254740993;
  o.Ratio = 0.5;
  o.Where.Region = "eu";
  // The zero count is left out, but the nested object itself is still written.
  o.Nested = {"n", 0};
  o.Present = Inner{"p", 3};
  o.Items = {{"a", 1}, {"b", 0}};
  // Keys are written in byte order, so capitals come first: Alpha, alpha, zeta.
  o.Counts = {{"zeta", 1}, {"Alpha", 2}, {"alpha", 3}};
  o.When = *Time::Parse("2026-03-04T05:06:07.120Z");
  // Free-form values follow the same rules: a is written before b, and "<" is escaped inside them
  // as well.
  o.Extra = Any::parse(R"({"b":[1,2.5,null],"a":{"y":true,"x":"<"}})");
  return o;
}

TEST(JsonLayout, IndentedRecordMatchesGoByteForByte) {
  // Serialize gives the file form, with three spaces for each level and a line break after the
  // last brace.
  auto text = Serialize(Sample());
  ASSERT_TRUE(text.has_value());
  const char* expected = R"({
   "text": "\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e café \u2028 tab\there\u0001",
   "flag": true,
   "big": 9007199254740993,
   "ratio": 0.5,
   "region": "eu",
   "nested": {
      "name": "n"
   },
   "present": {
      "name": "p",
      "count": 3
   },
   "empty": [],
   "items": [
      {
         "name": "a",
         "count": 1
      },
      {
         "name": "b"
      }
   ],
   "counts": {
      "Alpha": 2,
      "alpha": 3,
      "zeta": 1
   },
   "nil": null,
   "when": "2026-03-04T05:06:07.12Z",
   "zero": "0001-01-01T00:00:00Z",
   "extra": {
      "a": {
         "x": "\u003c",
         "y": true
      },
      "b": [
         1,
         2.5,
         null
      ]
   }
}
)";
  EXPECT_EQ(*text, expected);
}

TEST(JsonLayout, CompactFormHasNoIndentAndNoLineBreak) {
  Inner i{"x&y", 2};
  EXPECT_EQ(Marshal(i).value(), R"({"name":"x\u0026y","count":2})");
  std::vector<Inner> none;
  // Even with an indent, an empty list or map stays on one line.
  EXPECT_EQ(Marshal(none, "   ").value(), "[]");
  std::map<std::string, int> empty;
  EXPECT_EQ(Marshal(empty, "   ").value(), "{}");
}

TEST(JsonLayout, StringEscapes) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f\x7f", "\"\\u001f\x7f\""},
      {"\xE2\x80\xA9", R"("\u2029")"},
      {"bad\xFFutf8\xC3", R"("bad\ufffdutf8\ufffd")"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    std::string out;
    Writer::AppendQuoted(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// The exponent form starts at 1e21 and below 1e-6, so 1e20 is written with all its digits. Small
// exponents are not padded: 1.5e-7, not 1.5e-07.
TEST(JsonLayout, NumbersAsGoWritesThem) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0, "0"}, {1, "1"}, {-2.5, "-2.5"}, {0.1, "0.1"}, {1e20, "100000000000000000000"},
      {1e21, "1e+21"}, {1.5e-7, "1.5e-7"}, {1e-6, "0.000001"}, {123456789.125, "123456789.125"},
      {-1e-10, "-1e-10"},
  };
  for (const auto& c : cases) {
    std::string out;
    Writer::AppendDouble(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
  // Negative zero: "-0" would read back as the whole number 0 and change on the next rewrite.
  for (const char* text : {"-0.0", "-0e-300", "[-0.0]"}) {
    auto value = ParseFirst(text);
    ASSERT_TRUE(value.has_value()) << text;
    auto once = Marshal(*value);
    ASSERT_TRUE(once.has_value()) << text;
    EXPECT_EQ(once->find("-0"), std::string::npos) << text << " → " << *once;
    // Reading the result and writing it again must give the same text, which proves that the form
    // is stable.
    EXPECT_EQ(Marshal(*ParseFirst(*once)).value(), *once) << text;
  }
  // JSON has no way to write NaN, so this is an error.
  EXPECT_FALSE(Marshal(std::numeric_limits<double>::quiet_NaN()).has_value());
  // The smallest value is written as a subtraction because 9223372036854775808 alone does not fit
  // the signed type.
  EXPECT_EQ(Marshal(std::int64_t{-9223372036854775807 - 1}).value(), "-9223372036854775808");
  EXPECT_EQ(Marshal(std::uint64_t{18446744073709551615u}).value(), "18446744073709551615");
}

// Trailing zeros of the fraction are dropped and the offset is kept as given. Refused are a day
// that does not exist, a space for the T, a missing zone, a point without digits and text after
// the end.
TEST(JsonTime, FormatsAndParsesRfc3339) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"2026-12-15T12:37:12Z", "2026-12-15T12:37:12Z"},
      {"2026-12-15T12:37:12.500000000Z", "2026-12-15T12:37:12.5Z"},
      {"2026-12-15T12:37:12.000000001Z", "2026-12-15T12:37:12.000000001Z"},
      {"2026-12-15T14:37:12+02:00", "2026-12-15T14:37:12+02:00"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59.9Z", "1969-12-31T23:59:59.9Z"},
      {"2026-02-30T00:00:00Z", nullptr},
      {"2026-12-15 12:37:12Z", nullptr},
      {"2026-12-15T12:37:12", nullptr},
      {"2026-12-15T12:37:12.Z", nullptr},
      {"2026-12-15T12:37:12Zjunk", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto t = Time::Parse(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(t.has_value()) << c.in;
      continue;
    }
    ASSERT_TRUE(t.has_value()) << c.in;
    EXPECT_EQ(t->Format(), c.out);
  }
  EXPECT_TRUE(Time{}.IsZero());
  // Equality compares the moment, not the text: 14:37:12 at +02:00 is 12:37:12 in UTC, although
  // the two format differently.
  EXPECT_EQ(*Time::Parse("2026-12-15T14:37:12+02:00"), *Time::Parse("2026-12-15T12:37:12Z"));
  auto tp = Time::Parse("2026-12-15T12:37:12.25Z")->ToTimePoint();
  EXPECT_EQ(Time::FromTimePoint(tp).Format(), "2026-12-15T12:37:12.25Z");
  // Beyond the time point's range a time stops at its end instead of wrapping.
  EXPECT_EQ(Time{}.ToTimePoint(), platform::TimePoint::min());
  EXPECT_EQ(Time::Parse("9999-12-31T23:59:59Z")->ToTimePoint(), platform::TimePoint::max());
}

}  // namespace
}  // namespace wd::json
