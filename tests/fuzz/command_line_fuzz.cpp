// The action run's command-line options ("-action=", "-display=", the usage requests). The input
// is the arguments after the program path, separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/dependency_factory.h"
#include "fakes/fake_platform.h"
#include "services/userinput/user_input.h"
#include "utils/run.h"

namespace {

using namespace wd;

bool OneOf(const std::string& value, std::initializer_list<std::string_view> known) {
  for (std::string_view k : known) {
    if (value == k) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fakes::FakePlatform* platform = new fakes::FakePlatform();
  static app::watchdogDepFactories factory;
  utils::ResetRunForTesting();
  auto& run = utils::Run();
  run.commandLine = {"C:\\Korvalis\\plugin\\watchdog\\tarvex-watchdog-plugin.exe"};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    run.commandLine.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  platform->console.out.clear();
  platform->console.input = "\n";

  services::userinput::UserInputImpl parser(factory);
  const bool accepted = parser.ParseArguments();
  // An accepted command line names a known action and display; any other ends in the usage text.
  if (accepted) {
    if (!OneOf(run.actionOption, {"healthcheck", "restore", "healthcheckandrestore", "healthcheckandrestoreviatask",
                                  "uninstall", "autoupdatecleanup"}) ||
        !OneOf(run.displayOption, {"yes", "no"}) || !platform->console.out.empty()) {
      __builtin_trap();
    }
  } else if (platform->console.out.find(services::userinput::UsageText()) == std::string::npos) {
    __builtin_trap();
  }
  return 0;
}
