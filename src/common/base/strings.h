// Small text helpers of the bottom layer: ASCII letter case, as Windows and the agent's files
// compare names (never locale-dependent).
#pragma once

#include <string>
#include <string_view>

namespace wd {

constexpr char ToLowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// The text with its ASCII capitals made small; other bytes (UTF-8 included) unchanged.
inline std::string ToLowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLowerASCII(c);
  return out;
}

/// Equal when compared without regard to ASCII letter case.
constexpr bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLowerASCII(a[i]) != ToLowerASCII(b[i])) return false;
  }
  return true;
}

}  // namespace wd
