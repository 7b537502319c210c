// Process entry of the watchdog: installs the Windows platform and hands the command line over.
// The exit status is 0 on every path; failures are reported as text.
#include <string>
#include <vector>

#include "app/execute.h"
#include "common/runtime/util/util.h"
#include "platform/win32/platform_win32.h"
#include "platform/win32/strings.h"
#include "platform/win32/win32.h"

int wmain(int argc, wchar_t** argv) {
  using namespace wd;
  // Before anything can load a DLL: only the system folder is searched, never the program's or the
  // current folder, which users other than the system may write. The DLLs the program uses beyond
  // the system's known ones are delay-loaded (see src/CMakeLists.txt), so they load under this rule.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  platform::Install(platform::win32::Win32Platform());
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(platform::win32::Narrow(argv[i]));
  // The log facility names itself after the program path; given here, it need not parse the
  // process's command line again, which would load shell32 (and with it shlwapi and shcore) into
  // every run for that alone.
  util::SetCommandLine(args);
  app::ProcessEntry(app::Factory(), args);
  return 0;
}
