#include "base/shortest_float.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace wd {
namespace {

// Reads "d.ddde±x" as printed by %e into sign, digits and exponent.
ShortestDecimal FromScientific(const char* text) {
  ShortestDecimal out;
  const char* p = text;
  if (*p == '-') {
    out.negative = true;
    ++p;
  }
  for (; *p != 'e'; ++p) {
    if (*p != '.') out.digits += *p;
  }
  out.exponent = std::atoi(p + 1);
  return out;
}

// The same number of digits, one unit in the last place further from zero ("199" → "200",
// "999" → "100" with the exponent raised).
ShortestDecimal NextAway(ShortestDecimal d) {
  std::size_t i = d.digits.size();
  while (i > 0 && d.digits[i - 1] == '9') d.digits[--i] = '0';
  if (i == 0) {
    d.digits.insert(d.digits.begin(), '1');
    d.digits.pop_back();
    ++d.exponent;
  } else {
    ++d.digits[i - 1];
  }
  return d;
}

// The double a decimal text reads as, correctly rounded. Not strtod: the Windows C runtime's
// rounds some texts near a power of two to the wrong neighbour.
double Read(std::string_view text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

double Read(const ShortestDecimal& d) {
  std::string text = d.negative ? "-" : "";
  text += d.digits;
  text += 'e';
  text += std::to_string(d.exponent - static_cast<int>(d.digits.size()) + 1);
  return Read(text);
}

}  // namespace

ShortestDecimal ShortestDecimalOf(double v) {
  if (v == 0) return ShortestDecimal{std::signbit(v), "0", 0};
  int binaryExponent = 0;
  // At a power of two the doubles below are twice as dense as those above, so the nearest
  // decimal of a length may miss while the next one away from zero reads back.
  const bool powerOfTwo = std::frexp(std::fabs(v), &binaryExponent) == 0.5;
  char buf[40];
  for (int precision = 0; precision < 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*e", precision, v);
    ShortestDecimal nearest = FromScientific(buf);
    if (Read(buf) == v) return nearest;
    if (powerOfTwo && std::fabs(Read(nearest)) < std::fabs(v)) {
      ShortestDecimal away = NextAway(nearest);
      if (Read(away) == v) return away;
    }
  }
  std::snprintf(buf, sizeof buf, "%.16e", v);
  return FromScientific(buf);
}

void AppendPositional(std::string& out, const ShortestDecimal& d) {
  if (d.exponent < 0) {
    out.append("0.").append(static_cast<std::size_t>(-d.exponent - 1), '0').append(d.digits);
    return;
  }
  const std::size_t intDigits = static_cast<std::size_t>(d.exponent) + 1;
  if (d.digits.size() <= intDigits) {
    out.append(d.digits).append(intDigits - d.digits.size(), '0');
  } else {
    out.append(d.digits, 0, intDigits).append(".").append(d.digits, intDigits);
  }
}

void AppendExponential(std::string& out, const ShortestDecimal& d, char letter, int minExponentDigits) {
  out += d.digits[0];
  if (d.digits.size() > 1) out.append(".").append(d.digits, 1);
  out += letter;
  out += d.exponent < 0 ? '-' : '+';
  const std::string exponent = std::to_string(d.exponent < 0 ? -d.exponent : d.exponent);
  if (static_cast<int>(exponent.size()) < minExponentDigits) {
    out.append(static_cast<std::size_t>(minExponentDigits) - exponent.size(), '0');
  }
  out += exponent;
}

}  // namespace wd
