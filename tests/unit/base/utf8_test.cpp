// UTF-8 decoding and encoding at the edges: every kind of invalid sequence, the boundaries of
// each length, surrogates and values past U+10FFFF.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace wd {
namespace {

std::string Hex(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    out += ' ';
  }
  return out;
}

TEST(Utf8Test, DecodesValidSequencesWithTheirLength) {
  struct Case {
    std::string_view bytes;
    std::size_t length;
    char32_t cp;
  };
  const Case cases[] = {
      {std::string_view("\0", 1), 1, 0},
      {"A", 1, U'A'},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xED\x9F\xBF", 3, 0xD7FF},  // just below the surrogates
      {"\xEE\x80\x80", 3, 0xE000},  // just above them
      {"\xEF\xBF\xBD", 3, 0xFFFD},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC3\xA4rest", 2, 0xE4},  // only the first sequence is taken
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(DecodeUtf8(c.bytes, 0, cp), c.length) << Hex(c.bytes);
    EXPECT_EQ(cp, c.cp) << Hex(c.bytes);
  }
}

TEST(Utf8Test, RefusesEveryInvalidSequence) {
  const std::string_view cases[] = {
      "\x80",              // a continuation byte first
      "\xBF",
      "\xC0\x80",          // overlong forms
      "\xC1\xBF",
      "\xE0\x9F\xBF",
      "\xF0\x8F\xBF\xBF",
      "\xED\xA0\x80",      // surrogates
      "\xED\xBF\xBF",
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xF5\x80\x80\x80",  // first bytes that are never used
      "\xF8\x88\x80\x80\x80",
      "\xFF",
      "\xC3",              // cut short by the end
      "\xE2\x82",
      "\xF0\x9F\x98",
      "\xC3(",             // a byte that is not a continuation byte
      "\xE2\x28\xA1",
      "\xF0\x9F\x98\x41",
  };
  for (std::string_view bytes : cases) {
    char32_t cp = 0;
    EXPECT_EQ(DecodeUtf8(bytes, 0, cp), 0u) << Hex(bytes);
  }
}

TEST(Utf8Test, DecodesAtAnOffsetAndStopsAtTheEndOfTheView) {
  const std::string text = "a\xE2\x82\xAC\xE2\x82";
  char32_t cp = 0;
  EXPECT_EQ(DecodeUtf8(text, 1, cp), 3u);
  EXPECT_EQ(cp, 0x20AC);
  EXPECT_EQ(DecodeUtf8(text, 4, cp), 0u);  // "\xE2\x82" at the end is incomplete
  // The view ends inside the euro sign: the byte after it must not be read.
  EXPECT_EQ(DecodeUtf8(std::string_view(text).substr(0, 3), 1, cp), 0u);
}

TEST(Utf8Test, EncodesEachLengthAndRoundTrips) {
  struct Case {
    char32_t cp;
    std::string_view bytes;
  };
  const Case cases[] = {
      {0, std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    AppendUtf8(out, c.cp);
    std::string expected = "x";
    expected.append(c.bytes);
    EXPECT_EQ(out, expected) << std::hex << static_cast<unsigned>(c.cp);
    char32_t back = 0;
    EXPECT_EQ(DecodeUtf8(out, 1, back), c.bytes.size());
    EXPECT_EQ(back, c.cp);
  }
}

TEST(Utf8Test, EncodesOutOfRangeAsReplacementAndSurrogatesAsGiven) {
  struct Case {
    char32_t cp;
    std::string_view bytes;
  };
  const Case cases[] = {
      {0x110000, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
      // A surrogate keeps its three-byte form (not valid UTF-8); callers replace it first.
      {0xD800, "\xED\xA0\x80"},
      {0xDFFF, "\xED\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendUtf8(out, c.cp);
    EXPECT_EQ(out, c.bytes) << std::hex << static_cast<unsigned>(c.cp);
  }
}

}  // namespace
}  // namespace wd
