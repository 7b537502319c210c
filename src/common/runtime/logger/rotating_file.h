// A log file that rotates by size: the full file is renamed with a UTC time stamp, old files are
// gzip-compressed and pruned by count and age.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/runtime/logger/writer.h"

namespace wd::logger {

struct RotationSettings {
  std::string fileName;       ///< the log file, a Windows path text
  std::int64_t maxBytes = 0;  ///< size at which the file is rotated
  int maxBackups = 0;         ///< old files kept; 0 keeps all
  int maxAgeDays = 0;         ///< days an old file is kept; 0 keeps them whatever their age
  bool compress = true;       ///< gzip old files
};

/// The file is opened for each write and closed after it, so that a line is on disk as soon as
/// Write returns, nothing is lost at exit, and the file may be removed or moved away between
/// writes (on Windows too, where an open file cannot be deleted): the next write recreates it,
/// with its folder. The size is taken from the file itself, so appends by others count.
///
/// Old files are named "<name>-<YYYY-MM-DDThh-mm-ss.mmm><ext>" (UTC, from the platform clock),
/// ".gz" added once compressed; "app.exe.log" becomes "app.exe-2026-01-02T03-04-05.000.log.gz".
/// Compression and pruning run right after a rotation, in the writing thread; their failures
/// leave files behind for the next rotation to retry and are not errors of the write.
/// Writes from several threads are serialised.
class RotatingFile final : public WriteCloser {
 public:
  explicit RotatingFile(RotationSettings settings) : settings_(std::move(settings)) {}

  /// Appends `bytes`, first rotating when they would take the file past the maximum size. A
  /// write longer than the maximum size is refused. When the rotation fails (the file cannot be
  /// renamed) the bytes are still appended and the rotation's error is returned.
  Status Write(std::string_view bytes) override;
  /// Nothing stays open between writes; Close only exists for the writer interface.
  Status Close() override { return Ok(); }
  /// Rotates now (when the file exists), then compresses and prunes old files.
  Status Rotate();
  /// Later writes are dropped: the file's folder was removed with what it belongs to, and a
  /// write would put the file, and its folders, back.
  void StopWriting();

  const RotationSettings& Settings() const { return settings_; }

 private:
  Status RotateLocked();
  void Mill();

  RotationSettings settings_;
  std::mutex mutex_;
  bool stopped_ = false;
};

/// gzip-compresses `from` into `to` (created or truncated).
Status GzipFile(std::string_view from, std::string_view to);

}  // namespace wd::logger
