// Files the program writes under a name it chose (a download's ".part", a copy's ".copy.tmp", the
// task definition, an extracted entry): always a new file, never whatever was found there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.h"

namespace wd::platform {

/// A file that this object created and is writing. Create() first removes any entry of that name
/// (a file, a link, an empty folder; a folder that holds anything makes the creation fail) without
/// following links, then creates the file exclusively, so that nothing planted under the name can
/// redirect the write: a link put there in between makes the creation fail instead.
class NewFile {
 public:
  /// Fails with "create <path>: <reason>"; a parent folder must exist.
  static Result<NewFile> Create(const std::filesystem::path& path);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  /// Closes without reporting; the file stays as far as it was written.
  ~NewFile();

  /// Writes every byte or fails with "write <path>: <reason>" (a full disk).
  Status Write(std::span<const std::byte> bytes);
  Status Write(std::string_view text) { return Write(std::as_bytes(std::span(text.data(), text.size()))); }
  /// Closes the file; a failure means the last bytes may not have reached it.
  Status Close();

 private:
  /// "No file": -1 is both an invalid descriptor and the system's invalid handle value.
  static constexpr std::intptr_t kNone = -1;

  NewFile(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  /// Closes the handle, when there is one, without reporting.
  void Release() noexcept;

  std::intptr_t handle_;  ///< the system's handle or descriptor; kNone when closed
  std::filesystem::path path_;
};

}  // namespace wd::platform
