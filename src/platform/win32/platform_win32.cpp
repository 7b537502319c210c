// The Windows platform record.
#include "platform/win32/platform_win32.h"

#include "platform/win32/backends_http.h"
#include "platform/win32/backends_launcher.h"
#include "platform/win32/backends_processes.h"
#include "platform/win32/backends_services.h"
#include "platform/win32/backends_system.h"

namespace wd::platform::win32 {

// Gathers the addresses of the facility objects into one record, built on the first call and
// shared by later ones.
const Platform& Win32Platform() {
  // Initializers are matched by position, so their order must follow the one Platform declares;
  // entries of different types in swapped places would not compile.
  static const Platform platform{&Win32Registry(),    &Win32ServiceManager(), &Win32ProcessTable(),
                                 &Win32EventLog(),    &Win32VersionInfo(),    &Win32Launcher(),
                                 &Win32Console(),     &Win32Identity(),       &Win32Http(),
                                 &NativeDigest(),     &NativeRandom(),        &NativeClock(),
                                 &NativeCodeSignatures()};
  return platform;
}

}  // namespace wd::platform::win32
