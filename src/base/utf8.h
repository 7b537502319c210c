// UTF-8 encoding and decoding, the one place the program takes text apart into code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wd {

/// U+FFFD, what stands in for bytes or code units that are not text.
inline constexpr char32_t kReplacementChar = 0xFFFD;

/// Decodes the UTF-8 sequence that starts at s[i] (i < s.size()): returns its length in bytes
/// (1 to 4) and sets `cp` to its code point, or returns 0 when the bytes there are not one valid
/// sequence. Invalid are: a continuation byte (0x80-0xBF) or 0xC0, 0xC1, 0xF5-0xFF as first byte,
/// a sequence cut short by the end of `s` or by a byte that is not a continuation byte, overlong
/// forms, surrogates (U+D800-U+DFFF) and values past U+10FFFF. On 0, `cp` is unspecified; callers
/// decide what an invalid byte becomes (one U+FFFD per byte, an escape, ...) and go on at i + 1.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp);

/// Appends the UTF-8 form of `cp` (1 to 4 bytes). A value past U+10FFFF is written as U+FFFD. A
/// surrogate (U+D800-U+DFFF) is written as its three-byte form as given, which is not valid UTF-8
/// and which DecodeUtf8 refuses: callers that must produce valid text replace surrogates first.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace wd
