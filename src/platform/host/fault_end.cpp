// The end of a process that a fault plan cuts: _exit, as a kill leaves it (no destructors, no
// stream flushed, no atexit handler).
#include <unistd.h>

#include "platform/fault_plan.h"

namespace wd::platform {

void EndProcessNow() { ::_exit(kFaultKillExitCode); }

}  // namespace wd::platform
