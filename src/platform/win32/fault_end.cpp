// The end of a process that a fault plan cuts: TerminateProcess on itself, as an outside kill
// does (no DLL detach, no destructors, no stream flushed).
#include "platform/fault_plan.h"
#include "platform/win32/win32.h"

namespace wd::platform {

void EndProcessNow() {
  ::TerminateProcess(::GetCurrentProcess(), kFaultKillExitCode);
  ::ExitProcess(kFaultKillExitCode);  // TerminateProcess on the own process does not return
}

}  // namespace wd::platform
