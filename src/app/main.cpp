// Process entry of the watchdog: installs the Windows platform and hands the command line over.
// The exit status is 0 on every path; failures are reported as text.
#include <string>
#include <vector>

#include "app/execute.h"
#include "platform/win32/platform_win32.h"
#include "platform/win32/strings.h"

int wmain(int argc, wchar_t** argv) {
  using namespace wd;
  platform::Install(platform::win32::Win32Platform());
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(platform::win32::Narrow(argv[i]));
  app::ProcessEntry(app::Factory(), args);
  return 0;
}
