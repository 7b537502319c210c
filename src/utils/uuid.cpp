/*
 * Draws 16 random bytes, fixes the version and variant bits and prints them as hex.
 */
#include "utils/uuid.h"

#include <array>
#include <cstddef>

#include "platform/platform.h"

namespace wd::utils {

Result<std::string> NewUUID() {
  std::array<std::byte, 16> b{};
  if (auto filled = platform::Current().random->Fill(b); !filled) return Fail(filled.error());
  b[6] = (b[6] & std::byte{0x0f}) | std::byte{0x40};  // version 4
  // Keeps the low six bits, so 0xff becomes 0xbf and the digit is 8, 9, a or b.
  b[8] = (b[8] & std::byte{0x3f}) | std::byte{0x80};  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before these bytes give groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    const auto v = std::to_integer<unsigned>(b[i]);
    out += kHex[v >> 4];
    out += kHex[v & 0xf];
  }
  return out;
}

}  // namespace wd::utils
