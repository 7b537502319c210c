// Stack capture with RtlCaptureStackBackTrace.
#include "platform/stack.h"

#include "platform/win32/win32.h"

namespace wd::platform {

std::vector<std::uintptr_t> CaptureStack(int skip, int max) {
  std::vector<void*> frames(static_cast<std::size_t>(max));
  // The function itself is one more frame to skip.
  USHORT n = ::RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), static_cast<DWORD>(max), frames.data(), nullptr);
  std::vector<std::uintptr_t> out;
  for (USHORT i = 0; i < n; ++i) out.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
  return out;
}

}  // namespace wd::platform
