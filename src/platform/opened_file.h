// A file held open from its check to its copy, so that what was checked is what is copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace wd::platform {

/// A regular file opened once for reading. While it is open, others may read it but not write,
/// rename or delete it (Windows sharing: read only), so its bytes stay what they were when it was
/// opened; a link at the path is refused, never followed. POSIX has no such sharing rule: the
/// host build only reads through the one descriptor it opened.
class OpenedFile {
 public:
  /// Opens the program's Windows path text. Fails with "open <path>: <reason>"; a link or a
  /// folder at the path is refused.
  static Result<OpenedFile> Open(std::string_view path);

  OpenedFile(OpenedFile&& other) noexcept;
  OpenedFile& operator=(OpenedFile&& other) noexcept;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  /// Closes; only then may others change the file again.
  ~OpenedFile();

  /// Up to `count` bytes from `offset` on; fewer (or none) where the file ends. Fails with
  /// "read <path>: <reason>".
  Result<std::string> ReadAt(std::uint64_t offset, std::size_t count) const;
  /// The path it was opened by, as given.
  const std::string& Path() const { return path_; }
  /// The system's handle or descriptor, for the platform layer's own use (verifying, copying).
  std::intptr_t Native() const { return handle_; }

 private:
  /// "No file": -1 is both an invalid descriptor and the system's invalid handle value.
  static constexpr std::intptr_t kNone = -1;

  OpenedFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void Release() noexcept;

  std::intptr_t handle_;
  std::string path_;
};

}  // namespace wd::platform
