// Stack capture with the C library's backtrace().
#include "platform/stack.h"

#include <execinfo.h>

namespace wd::platform {

// Returns at most max return addresses: with skip 0 and max 3, four frames are captured and the
// first, this function's own, is dropped.
std::vector<std::uintptr_t> CaptureStack(int skip, int max) {
  std::vector<void*> frames(static_cast<std::size_t>(max + skip + 1));
  int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  std::vector<std::uintptr_t> out;
  for (int i = skip + 1; i < n; ++i) out.push_back(reinterpret_cast<std::uintptr_t>(frames[static_cast<std::size_t>(i)]));
  return out;
}

}  // namespace wd::platform
