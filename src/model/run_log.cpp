/*
 * Lines go straight to the file, or gather in one buffer while a batch is open. That buffer is
 * flushed at the size limit, when the outermost batch ends, before a read back and on close.
 * Nothing here locks, so callers must not use one log from two threads at once.
 */
#include "model/run_log.h"

#include <filesystem>
#include <sstream>
#include <system_error>

#include "base/paths.h"

namespace wd::model {

Result<std::unique_ptr<RunLog>> RunLog::Open(std::string_view path) {
  auto file = std::make_unique<std::fstream>(
      NativePath(path), std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file->is_open()) {
    std::error_code ec;
    auto native = NativePath(path);
    const bool folderMissing = native.has_parent_path() && !std::filesystem::is_directory(native.parent_path(), ec);
    std::string message = "open ";
    message += path;
    message += folderMissing ? ": The system cannot find the path specified." : ": the file cannot be created or emptied";
    return Fail(message, folderMissing ? 3 : 0);
  }
  return std::unique_ptr<RunLog>(new RunLog(std::string(path), std::move(file)));
}

RunLog::~RunLog() { Close(); }

void RunLog::Write(std::string_view text) {
  if (!file_) return;
  if (batches_ == 0) {
    Append(text);
    return;
  }
  pending_ += text;
  // Checked after appending, so a block may exceed the limit: 65,000 bytes pending plus 1,000
  // gives 66,000, written whole.
  if (pending_.size() >= kBatchBytes) WritePending();
}

void RunLog::Append(std::string_view text) {
  // A file stream needs a seek between reading and writing; consecutive appends skip it.
  if (!atEnd_) {
    file_->seekp(0, std::ios::end);
    atEnd_ = true;
  }
  file_->write(text.data(), static_cast<std::streamsize>(text.size()));
  file_->flush();
  // Without this, one failed write would leave the stream's error state set and turn every later
  // write into a no-op.
  file_->clear();
}

void RunLog::WritePending() {
  if (pending_.empty()) return;
  if (file_) Append(pending_);
  pending_.clear();
  // A batch that grew large does not keep its memory after it ends.
  if (batches_ == 0 && pending_.capacity() > kBatchBytes) pending_.shrink_to_fit();
}

Result<std::string> RunLog::ReadAll() {
  if (!file_) return Fail("read " + path_ + ": file already closed");
  WritePending();
  file_->flush();
  file_->seekg(0, std::ios::beg);
  atEnd_ = false;
  std::ostringstream all;
  all << file_->rdbuf();
  file_->clear();
  return all.str();
}

void RunLog::Close() {
  // Must come before the file is released, since WritePending discards the gathered text once
  // there is no file.
  WritePending();
  if (file_) file_->close();
  file_.reset();
}

RunLog::Batch::Batch(RunLog* log) : log_(log) {
  if (log_ != nullptr) ++log_->batches_;
}

// With two nested batches, the inner end takes the count from 2 to 1 and writes nothing. The log
// must outlive its batches.
RunLog::Batch::~Batch() {
  if (log_ == nullptr) return;
  if (--log_->batches_ == 0) log_->WritePending();
}

}  // namespace wd::model
