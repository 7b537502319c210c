// The Windows backend of the launcher facility (CreateProcessW, anonymous pipes).
#pragma once

#include "platform/launcher.h"

namespace wd::platform {

/// Starts programs through CreateProcessW; one object for the life of the process.
Launcher& Win32Launcher();

}  // namespace wd::platform
