// The run log: one file that holds exactly one run, emptied when opened, read back whole by the
// report that sends it.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace wd::model {

class RunLog {
 public:
  /// Creates the file or empties it, open for reading and writing.
  static Result<std::unique_ptr<RunLog>> Open(std::string_view path);
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  const std::string& Path() const { return path_; }
  bool IsOpen() const { return file_ != nullptr; }
  /// Appends the text and pushes it to the system at once, so a run that ends abruptly keeps
  /// every line written so far. Failures are ignored, as for any log line.
  void Write(std::string_view text);
  /// Everything written so far, read from the start of the file.
  Result<std::string> ReadAll();
  /// Closes the file; later writes are dropped.
  void Close();

 private:
  RunLog(std::string path, std::unique_ptr<std::fstream> file) : path_(std::move(path)), file_(std::move(file)) {}
  std::string path_;
  std::unique_ptr<std::fstream> file_;
};

}  // namespace wd::model
