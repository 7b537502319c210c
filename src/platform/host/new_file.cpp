// New files on POSIX systems: O_CREAT | O_EXCL, which never follows a link at the name.
#include "platform/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"
#include "base/paths.h"
#include "platform/fault_plan.h"
#include "platform/remove_tree.h"

namespace wd::platform {
Result<NewFile> NewFile::Create(const std::filesystem::path& path) {
  if (FaultInjected("create", PathText(path))) return Fail(ErrnoError("create " + PathText(path), EIO));
  auto open = [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666); };
  int fd = open();
  if (fd < 0 && errno == EEXIST) {
    // Whatever has the name goes first, links unfollowed, a folder only when empty; something
    // put back in between makes the second creation fail.
    if (Status cleared = RemoveEntryWithoutFollowingLinks(path); !cleared) {
      return Fail(Error("create " + PathText(path) + ": " + cleared.error().Message(), cleared.error().Code()));
    }
    fd = open();
  }
  if (fd < 0) return Fail(ErrnoError("create " + PathText(path), errno));
  return NewFile(fd, path);
}

void NewFile::Release() noexcept {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

Status NewFile::Write(std::span<const std::byte> bytes) {
  if (handle_ == kNone) return Fail(ErrnoError("write " + PathText(path_), EBADF));
  if (FaultInjected("write", PathText(path_))) return Fail(ErrnoError("write " + PathText(path_), EIO));
  const auto* p = reinterpret_cast<const char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write " + PathText(path_), errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return Ok();
}

Status NewFile::Close() {
  if (handle_ == kNone) return Ok();
  const int fd = static_cast<int>(handle_);
  handle_ = kNone;
  if (::close(fd) != 0) return Fail(ErrnoError("close " + PathText(path_), errno));
  return Ok();
}

}  // namespace wd::platform
