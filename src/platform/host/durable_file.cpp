// Durable whole-file replacement on POSIX systems: write, fsync, rename, fsync the folder.
#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "base/errors.h"
#include "base/paths.h"
#include "platform/fault_plan.h"

namespace wd::platform {
Status ReplaceFileDurably(const std::filesystem::path& target, std::string_view content) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::random_device rd;
  std::filesystem::path tmp = dir / ("." + target.filename().string() + "." + std::to_string(rd()) + ".tmp");

  const bool injected = FaultInjected("create", PathText(tmp));
  int fd = injected ? -1 : ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (injected) errno = EIO;
  if (fd < 0) return Fail(ErrnoError("open " + tmp.string(), errno));
  auto fail = [&](const std::string& what, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(ErrnoError(what, err));
  };
  if (FaultInjected("write", PathText(tmp))) return fail("write " + tmp.string(), EIO);
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write " + tmp.string(), errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (FaultInjected("flush", PathText(tmp))) return fail("fsync " + tmp.string(), EIO);
  if (::fsync(fd) != 0) return fail("fsync " + tmp.string(), errno);
  // The new file keeps the old one's permission bits.
  struct stat st;
  std::memset(&st, 0, sizeof st);
  if (::stat(target.c_str(), &st) == 0 && !FaultInjected("chmod", PathText(tmp))) ::fchmod(fd, st.st_mode & 07777);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(ErrnoError("close " + tmp.string(), err));
  }
  const bool existed = ::stat(target.c_str(), &st) == 0;
  ReplacementSteps steps;
  steps.move = [&]() -> Status {
    if (FaultInjected("rename", PathText(tmp) + " to " + PathText(target))) {
      return Fail(ErrnoError("rename " + tmp.string() + " to " + target.string(), EIO));
    }
    if (::rename(tmp.c_str(), target.c_str()) == 0) return Ok();
    return Fail(ErrnoError("rename " + tmp.string() + " to " + target.string(), errno));
  };
  steps.targetExists = [&] {
    struct stat now;
    return ::stat(target.c_str(), &now) == 0 || errno != ENOENT;
  };
  steps.removeTemporary = [&] {
    if (!FaultInjected("remove", PathText(tmp))) ::unlink(tmp.c_str());
  };
  if (Status moved = FinishReplacement(existed, steps, tmp.string()); !moved) return moved;
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    if (!FaultInjected("flush", PathText(dir))) ::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

}  // namespace wd::platform
