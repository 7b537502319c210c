// The parts of a new file's handling that every system shares: its ownership of the handle.
#include "platform/new_file.h"

#include <utility>

namespace wd::platform {

NewFile::NewFile(NewFile&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = kNone; }

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kNone;
  }
  return *this;
}

NewFile::~NewFile() { Release(); }

}  // namespace wd::platform
