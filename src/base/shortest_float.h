// The shortest decimal form of a double that reads back as the same double, as digits and a
// decimal exponent, for the writers that print numbers the way the agent's runtime does.
#pragma once

#include <string>

namespace wd {

struct ShortestDecimal {
  bool negative = false;
  /// Significant digits without a decimal point: the value is 0.d... times 10^(exponent + 1),
  /// that is, d.ddd times 10^exponent. "0" for zero.
  std::string digits;
  int exponent = 0;
};

/// The fewest significant digits that read back exactly, and of those the digits nearest the
/// value. `v` must be finite.
ShortestDecimal ShortestDecimalOf(double v);

/// The digits in positional form ("0.00015", "1500", "1.5"), without the sign.
void AppendPositional(std::string& out, const ShortestDecimal& d);

/// The digits as "d.ddd", the letter, the exponent's sign and at least `minExponentDigits` digits
/// ("1.5e-07" with 2, "1.5e-7" with 1), without the value's sign.
void AppendExponential(std::string& out, const ShortestDecimal& d, char letter, int minExponentDigits);

}  // namespace wd
