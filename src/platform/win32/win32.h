// The one include of <windows.h>: lean, no min/max macros, and a Windows version high enough for
// the APIs the backends use (MinGW's default is too low).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#undef WINVER
#define WINVER 0x0A00

#include <windows.h>

// <windows.h> renames these to their wide forms, which would also rename our own operations of
// the same names (the identity facility's method, the service control manager service's query,
// the event-log helper) in every file that includes this one.
#undef LookupAccountSid
#undef QueryServiceConfig
#undef ReportEvent
