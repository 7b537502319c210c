// The Windows platform record: every facility's Win32 implementation.
#pragma once

#include "platform/platform.h"

namespace wd::platform::win32 {

/// The record of the Win32 backends (one object per facility, made on first use).
const Platform& Win32Platform();

}  // namespace wd::platform::win32
