// Defaults of a logger's configuration.
#include "common/runtime/logger/config.h"

#include "common/runtime/util/util.h"

namespace wd::logger {

// Falls back to the running program for a logger's name and log file path when the configuration
// gives none.
std::string NameOf(const Config& config) { return config.Name.empty() ? util::ProcessName() : config.Name; }

std::string FileNameOf(const Config& config) {
  if (!config.FileName.empty()) return config.FileName;
  std::string process = util::ProcessName();
  std::string name = NameOf(config);
  std::string file = process;
  if (name != process) {
    file += '-';
    // Only the space character is dropped: process "app" with name "My Log" gives "app-MyLog.log".
    for (char c : name) {
      if (c != ' ') file += c;
    }
  }
  file += ".log";
  std::string dir = util::InvocationPath();
  if (dir.empty() || dir == ".") return file;  // started by a bare name: the current folder
  if (dir.back() == '\\' || dir.back() == '/') return dir + file;
  return dir + "\\" + file;
}

}  // namespace wd::logger
