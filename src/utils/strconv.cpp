/*
 * Turns a whole text into a signed 64-bit number, refusing blanks, a lone sign and an empty text.
 */
#include "utils/strconv.h"

#include "common/fmt/fmt.h"

namespace wd::utils {

Result<std::int64_t> Atoi(std::string_view text) {
  auto syntax = [&] { return Fail(fmt::Sprintf("strconv.Atoi: parsing %q: invalid syntax", text)); };
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return syntax();
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return syntax();
    // Tested before multiplying, so value never overflows: after 922337203685477580 a 7 fits and
    // an 8 is refused, also behind a minus.
    if (value > (INT64_MAX - (text[i] - '0')) / 10) {
      return Fail(fmt::Sprintf("strconv.Atoi: parsing %q: value out of range", text));
    }
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace wd::utils
