// Opened files on POSIX systems: O_NOFOLLOW, so a link at the path is refused. POSIX has no
// sharing modes; the host build exists to test the portable core.
#include "platform/opened_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"
#include "base/paths.h"

namespace wd::platform {

Result<OpenedFile> OpenedFile::Open(std::string_view path) {
  const std::string context = "open " + std::string(path);
  const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return Fail(context + ": is a link, which is not followed");
    return Fail(ErrnoError(context, errno));
  }
  OpenedFile file(fd, std::string(path));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(ErrnoError(context, errno));
  if (!S_ISREG(st.st_mode)) return Fail(context + ": is not a regular file");
  return file;
}

void OpenedFile::Release() noexcept {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

Result<std::string> OpenedFile::ReadAt(std::uint64_t offset, std::size_t count) const {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(static_cast<int>(handle_), bytes.data() + done, count - done,
                                static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("read " + path_, errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace wd::platform
