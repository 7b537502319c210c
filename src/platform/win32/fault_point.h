// A fault point for the Windows backends: when the plan fails the call, the thread's last error is
// the one the system gives for a failing device, so the backend fails through its own path.
#pragma once

#include <string_view>

#include "platform/fault_plan.h"
#include "platform/win32/win32.h"

namespace wd::platform::win32 {

inline bool Injected(std::string_view operation, std::string_view subject) {
  if (!FaultInjected(operation, subject)) return false;
  ::SetLastError(ERROR_IO_DEVICE);
  return true;
}

}  // namespace wd::platform::win32
