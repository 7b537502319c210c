// Small environment helpers: the program's folder, file and command readers.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"

namespace wd::env {

inline constexpr const char* kUnableToGetExeDirectory = "EnvUnableToGetExeDirectory";

/// Stateless; the watchdog obtains one through its dependency factory.
class Env {
 public:
  /// The absolute folder of the program path as invoked (the first command-line element).
  Result<std::string> GetExeDir(const std::vector<std::string>& args) const;
  /// The opened file.
  Result<std::unique_ptr<std::istream>> GetFileReader(const std::string& path) const;
  /// Runs the command to its end; a reader over its standard output. No error when the output is
  /// non-empty; the run's own error when both outputs are empty; else an error whose text is the
  /// standard error.
  Result<std::unique_ptr<std::istream>> GetCommandReader(const std::string& command,
                                                         const std::vector<std::string>& args) const;
  /// Lines of "path count" (or "path a b count" for argument lists filled into the format), the
  /// count being the number of entries of the folder, 0 when it cannot be read. Never fails.
  std::unique_ptr<std::istream> GetDirectoryFileCount(const std::string& pathFormat,
                                                      const std::vector<std::vector<std::string>>& argLists) const;
  /// bash -c command: its standard output with surrounding white space removed.
  Result<std::string> ExecuteBash(const std::string& command) const;
};

}  // namespace wd::env
