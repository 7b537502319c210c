// Whole-number arithmetic on values read from settings: results beyond the range of the type stop
// at its end instead of wrapping (which for signed numbers is undefined behaviour besides).
#pragma once

#include <cstdint>
#include <limits>

namespace wd {

constexpr std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (b > 0 && a > kMax - b) return kMax;
  if (b < 0 && a < kMin - b) return kMin;
  return a + b;
}

constexpr std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (b < 0 && a > kMax + b) return kMax;
  if (b > 0 && a < kMin + b) return kMin;
  return a - b;
}

constexpr std::int64_t SaturatingMul(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (a == 0 || b == 0) return 0;
  const bool negative = (a < 0) != (b < 0);
  if (!negative) {
    if ((a > 0 && a > kMax / b) || (a < 0 && a < kMax / b)) return kMax;
  } else if ((a > 0 && b < kMin / a) || (a < 0 && a < kMin / b)) {
    return kMin;
  }
  return a * b;
}

}  // namespace wd
