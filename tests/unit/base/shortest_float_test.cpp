// The shortest decimal form agrees with the standard library's shortest round-trip conversion,
// at the awkward places (powers of two, subnormals, the extremes, carries) and across the range.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/shortest_float.h"

namespace wd {
namespace {

// The library's answer in the same shape: sign, digits without the point, exponent.
std::string Expected(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  const auto e = sci.find('e');
  std::string digits;
  for (std::size_t i = 0; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  return digits + " e" + std::to_string(std::stoi(sci.substr(e + 1)));
}

std::string Got(double v) {
  const ShortestDecimal d = ShortestDecimalOf(v);
  return (d.negative ? "-" : "") + d.digits + " e" + std::to_string(d.exponent);
}

TEST(ShortestFloatTest, MatchesTheShortestRoundTripEverywhere) {
  std::vector<double> values = {
      0.0, -0.0, 1, -1, 0.1, 0.3, 2.5, 100, 1e21, 1e23, 1.5e-7, 123456789.125, 9007199254740993.0,
      5e-324, -5e-324, 2.2250738585072014e-308, 2.2250738585072009e-308, std::numeric_limits<double>::max(),
      std::numeric_limits<double>::lowest(), 0.9999999999999999, 9.999999999999999e22, 1.7976931348623157e308,
  };
  // Every power of two, where the doubles below are twice as dense as those above.
  for (int e = -1074; e <= 1023; ++e) values.push_back(std::ldexp(1.0, e));
  // Random bit patterns cover every exponent; a fixed seed keeps a failure repeatable.
  std::mt19937_64 random(20261216);
  while (values.size() < 12000) {
    const std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  int mismatches = 0;
  for (double v : values) {
    if (Got(v) != Expected(v) && ++mismatches <= 10) {
      ADD_FAILURE() << "for " << Expected(v) << " got " << Got(v);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace wd
