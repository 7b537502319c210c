// Small text helpers of the bottom layer.
#pragma once

#include <string>
#include <string_view>

namespace wd {

/// A-Z turned into a-z; every other byte (UTF-8 sequences included) unchanged.
constexpr char ToLowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// The same for each byte of a text.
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
