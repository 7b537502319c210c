// File copies on POSIX systems: copy_file_range on Linux (the kernel moves the bytes, as cp does),
// read and write through one buffer elsewhere and wherever the kernel declines.
#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "base/paths.h"
#include "platform/fault_plan.h"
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

/// The process's file-creation mask, read once without setting it (umask() would set it, for a
/// moment, for every thread); none where the system does not tell. The program never changes it.
std::optional<mode_t> CreationMask() {
  static const std::optional<mode_t> mask = []() -> std::optional<mode_t> {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return std::nullopt;
    std::optional<mode_t> found;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned value = 0;
      if (std::strncmp(line, "Umask:", 6) == 0 && std::sscanf(line + 6, "%o", &value) == 1) {
        found = static_cast<mode_t>(value & 0777);
        break;
      }
    }
    std::fclose(status);
    return found;
  }();
  return mask;
}

/// The bytes the kernel can move by itself, from the current positions; true when it met the end
/// of the file, so that nothing is left to copy. Stops quietly at anything it cannot do (another
/// file system, a device, an old kernel, a failing disk); the buffered copy then goes on from there
/// and meets any real failure itself.
bool CopyInKernel(int in, int out, const struct stat& st) {
#if defined(__linux__)
  // A file that reports no size (those of /proc, say) has its bytes only for read().
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) return false;
  const auto size = static_cast<std::size_t>(st.st_size);
  // One byte more than the size is asked for: a shorter answer once the whole size is copied is
  // the end of the file, known without another call to find it.
  std::size_t copied = 0;
  for (;;) {
    const std::size_t asked = size + 1 - copied;
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, asked, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    copied += static_cast<std::size_t>(n);
    if (copied > size) return false;  // it grew: the rest goes through the buffer
    if (copied == size && static_cast<std::size_t>(n) < asked) return true;
  }
#else
  (void)in;
  (void)out;
  (void)st;
  return false;
#endif
}

/// Reads to the end and writes everything read; after a kernel copy that did not see the end, this
/// finds it (or the bytes a growing file gained).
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

namespace {

/// Everything after the source was opened: `in` is read from where it stands and stays open.
FileCopyOutcome CopyFrom(int in, const std::filesystem::path& destination, CopyDestination mode, CopyFlush flush) {
  const bool fresh = mode == CopyDestination::kNew;
  FileCopyOutcome outcome;
  struct stat st {};
  // Bits of a file whose own cannot be read: what the program gives its files.
  const bool known = ::fstat(in, &st) == 0;
  const mode_t bits = known ? (st.st_mode & 07777) : 0766;
  // A new file is created with those bits; it needs a chmod afterwards only when the creation mask
  // takes some away, or for the set-id and sticky bits (which a write may clear).
  const std::optional<mode_t> mask = fresh ? CreationMask() : std::nullopt;
  const bool bitsAtCreation = mask && (bits & ~mode_t{0777}) == 0 && (bits & *mask) == 0;

  // A new file is created exclusively; when something has its name (a copy left by a killed run,
  // a planted link), that is removed without following it and the creation tried once more. A
  // file written in place (a device) is opened as it is.
  auto open = [&] {
    return ::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (fresh ? O_EXCL | O_NOFOLLOW : O_TRUNC),
                  fresh ? (bits & 0777) : 0666);
  };
  const bool injected = FaultInjected("create", PathText(destination));
  Descriptor out(injected ? -1 : open());
  if (injected) errno = EIO;
  if (fresh && !out.valid() && errno == EEXIST) {
    if (RemoveEntryWithoutFollowingLinks(destination)) out.Reset(FaultInjected("create", PathText(destination)) ? -1 : open());
    else errno = EEXIST;
    if (!out.valid() && errno == 0) errno = EIO;
  }
  if (!out.valid()) {
    outcome.step = Step::kOpenDestination;
    outcome.reason = Errno(errno);
    return outcome;
  }
  if (FaultInjected("write", PathText(destination))) {
    outcome.step = Step::kWrite;
    outcome.reason = Errno(EIO);
    return outcome;
  }
  const bool whole = known && CopyInKernel(in, out.get(), st);
  if (!whole) outcome.step = CopyThroughBuffer(in, out.get(), outcome.reason);
  // Best effort, as the bits are on Windows: the copy itself succeeded.
  if (outcome.step == Step::kDone && fresh && !bitsAtCreation && !FaultInjected("chmod", PathText(destination))) {
    (void)::fchmod(out.get(), bits);
  }
  if (outcome.step == Step::kDone && flush == CopyFlush::kYes &&
      (FaultInjected("flush", PathText(destination)) ? (errno = EIO, true) : ::fsync(out.get()) != 0)) {
    outcome.step = Step::kCloseDestination;
    outcome.reason = Errno(errno);
  }
  const std::error_code closed = out.Close();
  if (outcome.step == Step::kDone && closed) {
    outcome.step = Step::kCloseDestination;
    outcome.reason = closed;
  }
  return outcome;
}

}  // namespace

FileCopyOutcome CopyFileContents(const std::filesystem::path& source, const std::filesystem::path& destination,
                                 CopyDestination mode, CopyFlush flush) {
  Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    FileCopyOutcome outcome;
    outcome.step = Step::kOpenSource;
    outcome.reason = Errno(errno);
    return outcome;
  }
  FileCopyOutcome outcome = CopyFrom(in.get(), destination, mode, flush);
  outcome.sourceCloseReason = in.Close();
  return outcome;
}

FileCopyOutcome CopyOpenedFileContents(const OpenedFile& source, const std::filesystem::path& destination,
                                       CopyDestination mode, CopyFlush flush) {
  const int in = static_cast<int>(source.Native());
  // Whoever read through the descriptor moved its position; the kernel copy and the buffer go
  // from the position.
  if (::lseek(in, 0, SEEK_SET) != 0) {
    FileCopyOutcome outcome;
    outcome.step = Step::kRead;
    outcome.reason = Errno(errno);
    return outcome;
  }
  return CopyFrom(in, destination, mode, flush);
}

}  // namespace wd::platform
