// Random (version 4) UUIDs in their canonical text form, from the system's secure generator.
#pragma once

#include <string>

#include "base/error.h"

namespace wd::utils {

/// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" in lower-case hex.
Result<std::string> NewUUID();

}  // namespace wd::utils
