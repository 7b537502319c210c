// ASCII letter case and blanks: only A-Z/a-z fold and only the six ASCII blanks trim; every byte
// from 0x80 up (Latin-1 letters, UTF-8 sequences) stays as it is.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace wd {
namespace {

TEST(TextTest, CaseMapsOnlyASCIILetters) {
  struct Case {
    std::string_view in, lower, upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Korvalis.EXE", "korvalis.exe", "KORVALIS.EXE"},
      // The neighbours of the letter ranges: '@' 0x40, '[' 0x5B, '`' 0x60, '{' 0x7B.
      {"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
      // Latin-1 letters (as single bytes) and UTF-8 "ÄÖ" / "äö" are not letters here.
      {"\xC0\xE0", "\xC0\xE0", "\xC0\xE0"},
      {"\xC3\x84\xC3\x96", "\xC3\x84\xC3\x96", "\xC3\x84\xC3\x96"},
      {"x\xC3\xA4Y", "x\xC3\xA4y", "X\xC3\xA4Y"},
      {std::string_view("A\0b", 3), std::string_view("a\0b", 3), std::string_view("A\0B", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(ToLowerASCII(c.in), c.lower);
    EXPECT_EQ(ToUpperASCII(c.in), c.upper);
  }
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool upper = b >= 'A' && b <= 'Z';
    const bool lower = b >= 'a' && b <= 'z';
    EXPECT_EQ(ToLowerASCII(c), upper ? static_cast<char>(b + 32) : c) << b;
    EXPECT_EQ(ToUpperASCII(c), lower ? static_cast<char>(b - 32) : c) << b;
  }
}

TEST(TextTest, EqualFoldIgnoresOnlyASCIICase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"KorvalisManager", "korvalismanager", true},
      {"Content-Length", "content-LENGTH", true},
      {"abc", "abcd", false},
      {"abc", "abd", false},
      {"@", "`", false},   // 0x40 and 0x60 differ by the case bit but are not letters
      {"[", "{", false},
      {"\xC3\x84", "\xC3\xA4", false},  // "Ä" and "ä"
      {"\xC0", "\xE0", false},          // Latin-1 "À" and "à"
      {"\xC3\xA4X", "\xC3\xA4x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFoldASCII(c.a, c.b), c.equal) << testing::PrintToString(std::string(c.a)) << " vs "
                                                 << testing::PrintToString(std::string(c.b));
    EXPECT_EQ(EqualFoldASCII(c.b, c.a), c.equal);
  }
}

TEST(TextTest, PrefixAndContainsFoldASCIICase) {
  struct Case {
    std::string_view text, part;
    bool prefix, contains;
  };
  const Case cases[] = {
      {"HTTPS://host", "https://", true, true},
      {"https://", "https://", true, true},
      {"http://host", "https://", false, false},
      {"http", "https://", false, false},  // shorter than the prefix
      {"", "", true, true},                // the empty part is found everywhere
      {"abc", "", true, true},
      {"tarvex-Agent-CORE-1.2.zip", "-core", false, true},
      {"Korvalis Agent", "KORVALIS", true, true},
      {"Korvalis Agent", "agent", false, true},
      {"\xC3\x84gent", "\xC3\xA4", false, false},  // "Ä" does not hold "ä"
      {"kor", "korvalis", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " / " + testing::PrintToString(std::string(c.part)));
    EXPECT_EQ(HasPrefixFoldASCII(c.text, c.part), c.prefix);
    EXPECT_EQ(ContainsFoldASCII(c.text, c.part), c.contains);
  }
}

TEST(TextTest, TrimSpaceRemovesTheSixASCIIBlanksAtBothEnds) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {" \t\n\v\f\rMD5\r\f\v\n\t ", "MD5"},
      {"a b\tc", "a b\tc"},  // blanks inside stay
      {"x", "x"},
      // A NUL and the UTF-8 no-break space U+00A0 are not blanks here.
      {std::string_view("\0x\0", 3), std::string_view("\0x\0", 3)},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpaceASCII(c.in), c.out) << testing::PrintToString(std::string(c.in));
  }
}

TEST(TextTest, SplitAtKeepsEveryPart) {
  struct Case {
    std::string_view text;
    char sep;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"", ',', {""}},
      {"a", ',', {"a"}},
      {"a,b", ',', {"a", "b"}},
      {"a,,b", ',', {"a", "", "b"}},
      {",a,", ',', {"", "a", ""}},
      {"/delete /tn  x", ' ', {"/delete", "/tn", "", "x"}},  // blanks are not merged
      {"-action=a=b", '=', {"-action", "a", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitAt(c.text, c.sep), c.parts) << testing::PrintToString(std::string(c.text));
  }
}

}  // namespace
}  // namespace wd
