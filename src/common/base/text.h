// Small text helpers of the bottom layer.
#pragma once

#include <string>
#include <string_view>

namespace wd {

/// The text with A-Z turned into a-z; every other byte (UTF-8 sequences included) unchanged.
inline std::string ToLowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace wd
