// The process's service-init record: configuration and log paths taken from the command line.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace wd::clar {

class ServiceInit {
 public:
  /// Sets both paths to the defaults and remembers the indices; a non-empty command-line element
  /// at an index replaces its default. The executable path becomes the folder of the first
  /// element. Negative indices are refused.
  Status SetupOsArgs(const std::string& defaultConfigPath, const std::string& defaultLogPath,
                     const std::vector<std::string>& args, int configIndex, int logIndex);
  const std::string& GetConfigPath() const { return configFilePath_; }
  const std::string& GetLogFilePath() const { return logFilePath_; }
  const std::string& GetExecutablePath() const { return executablePath_; }
  int ConfigIndex() const { return configIndex_; }
  int LogIndex() const { return logIndex_; }

 private:
  std::string configFilePath_;
  int configIndex_ = 0;
  std::string logFilePath_;
  int logIndex_ = 0;
  std::string executablePath_;
};

/// The process's record, created empty on first use.
ServiceInit& GetServiceInit();

}  // namespace wd::clar
