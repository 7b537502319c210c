// Whole numbers from texts, as the configuration files hold them.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace wd::utils {

/// An optionally signed decimal number filling the whole text. Errors:
/// `strconv.Atoi: parsing "<text>": invalid syntax` and `...: value out of range`.
Result<std::int64_t> Atoi(std::string_view text);

}  // namespace wd::utils
