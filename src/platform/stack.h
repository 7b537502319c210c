// Return addresses of the calling thread's stack.
#pragma once

#include <cstdint>
#include <vector>

namespace wd::platform {

/// Up to `max` return addresses, innermost first, skipping this function and `skip` callers.
std::vector<std::uintptr_t> CaptureStack(int skip, int max);

}  // namespace wd::platform
