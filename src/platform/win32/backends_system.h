// The Windows backends of the registry, event log, version info, identity and console facilities.
#pragma once

#include "platform/console.h"
#include "platform/event_log.h"
#include "platform/identity.h"
#include "platform/registry.h"
#include "platform/version_info.h"

namespace wd::platform {

/// HKEY_LOCAL_MACHINE through the advapi32 registry API; one object for the life of the process.
/// The first call resolves RegDeleteKeyExW from advapi32 (start-up, when the platform is built).
Registry& Win32Registry();
/// The event log of the local machine (RegisterEventSourceW, ReportEventW).
EventLog& Win32EventLog();
/// Version resources through version.dll, loaded from the system folder on first use.
VersionInfo& Win32VersionInfo();
/// The process token's user, the host name and the network adapters' hardware addresses.
Identity& Win32Identity();
/// The process's console window and standard streams. The first call puts the C runtime's
/// standard streams into binary mode, so build the platform before anything is printed.
Console& Win32Console();

}  // namespace wd::platform
