// The service-init record.
#include "common/clar/clar.h"

namespace wd::clar {

// Fills the process-wide record with the configuration path, log path and program folder. The
// defaults go in first, then usable command-line elements replace them. Negative indices are
// refused before anything is assigned, so a refused call leaves the record as it was.
Status ServiceInit::SetupOsArgs(const std::string& defaultConfigPath, const std::string& defaultLogPath,
                                const std::vector<std::string>& args, int configIndex, int logIndex) {
  if (configIndex < 0 || logIndex < 0) return Fail("index must not be negative");
  configFilePath_ = defaultConfigPath;
  logFilePath_ = defaultLogPath;
  configIndex_ = configIndex;
  logIndex_ = logIndex;
  const auto size = static_cast<int>(args.size());
  if (configIndex < size && !args[static_cast<std::size_t>(configIndex)].empty()) {
    configFilePath_ = args[static_cast<std::size_t>(configIndex)];
  }
  if (logIndex < size && !args[static_cast<std::size_t>(logIndex)].empty()) {
    logFilePath_ = args[static_cast<std::size_t>(logIndex)];
  }
  if (!args.empty() && !args[0].empty()) {
    // The directory part of the program path, as the program was invoked ("." for a bare name).
    const std::string& p = args[0];
    auto cut = p.find_last_of("\\/");
    // "/opt/app/wd" gives "/opt/app", and "/wd" keeps its root as "/" instead of becoming empty.
    executablePath_ = cut == std::string::npos ? "." : cut == 0 ? p.substr(0, 1) : p.substr(0, cut);
  }
  return Ok();
}

ServiceInit& GetServiceInit() {
  static ServiceInit init;
  return init;
}

}  // namespace wd::clar
