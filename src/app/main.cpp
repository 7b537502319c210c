// Process entry of the watchdog. The actions arrive with the run-control work; until then the
// program answers the "Version" word and says plainly that it performs no action.
#include <string>
#include <vector>

#include "common/app/app.h"
#include "common/exception/exception.h"
#include "platform/win32/platform_win32.h"
#include "platform/win32/strings.h"

int wmain(int argc, wchar_t** argv) {
  using namespace wd;
  platform::Install(platform::win32::Win32Platform());
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(platform::win32::Narrow(argv[i]));

  auto& console = *platform::Current().console;
  auto result = app::Create(args, [&](const std::vector<std::string>&) -> Status {
    console.WriteErr("tarvex-watchdog-plugin.exe: no action is available in this build yet\n");
    return Ok();
  });
  if (!result) console.WriteOut("Unable to process Request " + exception::Print(result.error(), exception::Verb::kPlusValue) + "\n");
  return 0;
}
