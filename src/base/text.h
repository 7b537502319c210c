// Small text helpers of the bottom layer: ASCII letter case and blanks. They work on bytes: a
// byte from 0x80 up (any part of a UTF-8 sequence) is never changed, folded or trimmed, so a
// UTF-8 text stays valid and two texts that differ outside A-Z/a-z never compare equal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wd {

/// A-Z turned into a-z; every other byte (UTF-8 sequences included) unchanged.
constexpr char ToLowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// a-z turned into A-Z; every other byte unchanged.
constexpr char ToUpperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

/// ToLowerASCII for each byte of a text.
inline std::string ToLowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLowerASCII(c);
  return out;
}

/// ToUpperASCII for each byte of a text.
inline std::string ToUpperASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToUpperASCII(c);
  return out;
}

/// Equal when compared without regard to ASCII letter case (same length, bytes equal after
/// ToLowerASCII).
constexpr bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLowerASCII(a[i]) != ToLowerASCII(b[i])) return false;
  }
  return true;
}

/// Whether `text` starts with `prefix`, ignoring ASCII letter case. An empty prefix always matches.
constexpr bool HasPrefixFoldASCII(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualFoldASCII(text.substr(0, prefix.size()), prefix);
}

/// Whether `text` ends with `suffix`, ignoring ASCII letter case. An empty suffix always matches.
constexpr bool HasSuffixFoldASCII(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualFoldASCII(text.substr(text.size() - suffix.size()), suffix);
}

/// Whether `text` holds `word` somewhere, ignoring ASCII letter case. An empty word is found in
/// every text.
inline bool ContainsFoldASCII(std::string_view text, std::string_view word) {
  return ToLowerASCII(text).find(ToLowerASCII(word)) != std::string::npos;
}

/// The blanks TrimSpaceASCII removes: space, tab, line feed, vertical tab, form feed, carriage
/// return. Unicode blanks (U+0085, U+00A0, ...) are not among them.
inline constexpr std::string_view kASCIISpace = " \t\n\v\f\r";

/// `text` without the kASCIISpace bytes at its start and end; empty when it has nothing else.
constexpr std::string_view TrimSpaceASCII(std::string_view text) {
  const auto first = text.find_first_not_of(kASCIISpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kASCIISpace) - first + 1);
}

/// The parts of `text` between the `sep` bytes: n separators give n + 1 parts, empty ones kept
/// ("a,,b" gives "a", "", "b"; "" gives one empty part; ",a," gives "", "a", "").
inline std::vector<std::string> SplitAt(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(sep); at != std::string_view::npos; at = text.find(sep, start)) {
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

}  // namespace wd
