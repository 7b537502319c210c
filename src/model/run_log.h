// The run log: one file that holds exactly one run, emptied when opened, read back whole by the
// report that sends it.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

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
  /// every line written so far; inside a Batch, lines are gathered and pushed together. Failures
  /// are ignored, as for any log line.
  void Write(std::string_view text);
  /// Everything written so far, read from the start of the file.
  Result<std::string> ReadAll();
  /// Closes the file; later writes are dropped.
  void Close();

  /// While one exists, the log's lines are gathered in memory and handed to the system in blocks
  /// of kBatchBytes and when the (outermost) batch ends: for a long run of lines with no pause
  /// between them, such as a backup's several lines per file, where one system call per line
  /// costs more than the work. A run that ends abruptly inside a batch loses at most one block.
  class Batch {
   public:
    /// `log` may be null: then nothing changes.
    explicit Batch(RunLog* log);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    RunLog* log_;
  };
  static constexpr std::size_t kBatchBytes = 64 * 1024;

 private:
  RunLog(std::string path, std::unique_ptr<std::fstream> file) : path_(std::move(path)), file_(std::move(file)) {}
  /// Writes the text at the end of the file and pushes it to the system.
  void Append(std::string_view text);
  void WritePending();

  std::string path_;
  std::unique_ptr<std::fstream> file_;
  bool atEnd_ = true;  // false after a read moved the file position away from the end
  int batches_ = 0;
  std::string pending_;  // gathered by a batch, not yet written
};

}  // namespace wd::model
