// The opened file's moves, the same on every system.
#include "platform/opened_file.h"

#include <utility>

namespace wd::platform {

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), path_(std::move(other.path_)) {}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, kNone);
    path_ = std::move(other.path_);
  }
  return *this;
}

OpenedFile::~OpenedFile() { Release(); }

}  // namespace wd::platform
