// File copies on POSIX systems: copy_file_range on Linux (the kernel moves the bytes, as cp does),
// read and write through one buffer elsewhere and wherever the kernel declines.
#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/remove_tree.h"

namespace wd::platform {
namespace {

using Step = FileCopyOutcome::Step;

// Fewer calls for large files; left untouched (and so costing no memory) while the kernel copies.
constexpr std::size_t kBufferBytes = 256 * 1024;

std::error_code Errno(int err) { return {err, std::generic_category()}; }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  /// Closes now; the reason when that failed.
  std::error_code Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code() : Errno(errno);
  }

 private:
  int fd_;
};

/// The bytes the kernel can move by itself: as many as the file's size says, from the current
/// positions. Stops quietly at anything it cannot do (another file system, a device, an old
/// kernel, a failing disk); the buffered copy then goes on from there and meets any real failure
/// itself.
void CopyInKernel(int in, int out, const struct stat& st) {
#if defined(__linux__)
  // A file that reports no size (those of /proc, say) has its bytes only for read().
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) return;
  auto left = static_cast<std::size_t>(st.st_size);
  while (left > 0) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    left -= static_cast<std::size_t>(n);
  }
#else
  (void)in;
  (void)out;
  (void)st;
#endif
}

/// Reads to the end and writes everything read; after a kernel copy this is the one read that
/// finds the end (or the bytes a growing file gained).
Step CopyThroughBuffer(int in, int out, std::error_code& reason) {
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer.reset(new char[kBufferBytes]);  // not zeroed: untouched pages cost nothing
  for (;;) {
    const ssize_t got = ::read(in, buffer.get(), kBufferBytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      reason = Errno(errno);
      return Step::kRead;
    }
    if (got == 0) return Step::kDone;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.get() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        reason = Errno(errno);
        return Step::kWrite;
      }
      done += put;
    }
  }
}

}  // namespace

FileCopyOutcome CopyFileContents(const std::filesystem::path& source, const std::filesystem::path& destination,
                                 CopyDestination mode) {
  const bool fresh = mode == CopyDestination::kNew;
  FileCopyOutcome outcome;
  Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    outcome.step = Step::kOpenSource;
    outcome.reason = Errno(errno);
    return outcome;
  }
  struct stat st {};
  // Bits of a file whose own cannot be read: what the program gives its files.
  const bool known = ::fstat(in.get(), &st) == 0;
  const mode_t bits = known ? (st.st_mode & 07777) : 0766;

  // A new file is created exclusively; when something has its name (a copy left by a killed run,
  // a planted link), that is removed without following it and the creation tried once more. A
  // file written in place (a device) is opened as it is.
  auto open = [&] {
    return ::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (fresh ? O_EXCL | O_NOFOLLOW : O_TRUNC), 0666);
  };
  Descriptor out(open());
  if (fresh && !out.valid() && errno == EEXIST) {
    if (RemoveEntryWithoutFollowingLinks(destination)) out.Reset(open());
    else errno = EEXIST;
  }
  if (!out.valid()) {
    outcome.step = Step::kOpenDestination;
    outcome.reason = Errno(errno);
    outcome.sourceCloseReason = in.Close();
    return outcome;
  }
  if (known) CopyInKernel(in.get(), out.get(), st);
  outcome.step = CopyThroughBuffer(in.get(), out.get(), outcome.reason);
  // Best effort, as the bits are on Windows: the copy itself succeeded.
  if (outcome.step == Step::kDone && fresh) (void)::fchmod(out.get(), bits);
  outcome.sourceCloseReason = in.Close();
  const std::error_code closed = out.Close();
  if (outcome.step == Step::kDone && closed) {
    outcome.step = Step::kCloseDestination;
    outcome.reason = closed;
  }
  return outcome;
}

}  // namespace wd::platform
