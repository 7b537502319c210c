// BCrypt reports NTSTATUS values, not Win32 codes: the error carries the status itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/win32/win32.h"

#include <bcrypt.h>

namespace wd::platform::win32 {

inline Error BcryptStatusError(std::string_view call, NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
  return Error(std::string(call) + " failed with status " + text,
               static_cast<std::int64_t>(static_cast<std::uint32_t>(status)));
}

}  // namespace wd::platform::win32
