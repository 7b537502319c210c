// The Windows backend of the process table facility (toolhelp snapshots, process tokens).
#pragma once

#include "platform/process_table.h"

namespace wd::platform {

/// The system's process list; one object for the life of the process.
ProcessTable& Win32ProcessTable();

}  // namespace wd::platform
