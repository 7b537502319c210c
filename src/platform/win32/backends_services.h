// The Windows backend of the service manager facility (advapi32 service control manager API).
#pragma once

#include "platform/service_manager.h"

namespace wd::platform {

/// The local service control manager; one object for the life of the process.
ServiceManager& Win32ServiceManager();

}  // namespace wd::platform
