// File copies on Windows: the handles opened as the C runtime opens files (so the same files can
// be shared with the same programs), the bytes moved with ReadFile and WriteFile through one large
// buffer, the read-only attribute set on the open handle.
#include "platform/file_copy.h"

#include <cerrno>
#include <memory>
#include <optional>

#include "platform/remove_tree.h"
#include "base/paths.h"
#include "platform/win32/fault_point.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"

namespace wd::platform {
namespace {

using Step = FileCopyOutcome::Step;
using win32::UniqueFileHandle;

// A 1 MiB read is one call for most files an agent has; larger gains nothing measurable.
constexpr DWORD kBufferBytes = 1 << 20;

/// The error number the C runtime gives for a Win32 code of a file call (its table, for the codes
/// such calls return), so the reason reads as it did when the runtime made these calls; a code it
/// has no number for keeps the system's own text.
std::error_code Reason(DWORD code) {
  int err = 0;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      err = ENOENT;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      err = EMFILE;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_FAIL_I24:
    case ERROR_DRIVE_LOCKED:
    case ERROR_SEEK_ON_DEVICE:
    case ERROR_NOT_LOCKED:
    case ERROR_LOCK_FAILED:
      err = EACCES;
      break;
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_TARGET_HANDLE:
    case ERROR_DIRECT_ACCESS_HANDLE:
      err = EBADF;
      break;
    case ERROR_ARENA_TRASHED:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_INVALID_BLOCK:
    case ERROR_NOT_ENOUGH_QUOTA:
      err = ENOMEM;
      break;
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_ACCESS:
    case ERROR_INVALID_DATA:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      err = EINVAL;
      break;
    case ERROR_NOT_SAME_DEVICE:
      err = EXDEV;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      err = EEXIST;
      break;
    case ERROR_BROKEN_PIPE:
      err = EPIPE;
      break;
    case ERROR_DISK_FULL:
      err = ENOSPC;
      break;
    case ERROR_DIR_NOT_EMPTY:
      err = ENOTEMPTY;
      break;
    default:
      // From write protection to the sharing buffer (sharing and lock violations among them).
      if (code >= ERROR_WRITE_PROTECT && code <= ERROR_SHARING_BUFFER_EXCEEDED) err = EACCES;
      break;
  }
  if (err != 0) return {err, std::generic_category()};
  return {static_cast<int>(code), std::system_category()};
}

std::error_code LastReason() { return Reason(::GetLastError()); }

/// Closes now; the reason when that failed.
std::error_code Close(UniqueFileHandle& handle) { return handle.reset() ? std::error_code() : LastReason(); }

/// Reads to the end and writes everything read. `size` is the size the source's handle reported,
/// when it reported one above zero: a short read once that much is copied is the end of the file,
/// so the read that would only find the end is spared. (A pipe or a device reports none.)
Step CopyThroughBuffer(HANDLE in, HANDLE out, std::optional<ULONGLONG> size, std::error_code& reason) {
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer.reset(new char[kBufferBytes]);
  ULONGLONG copied = 0;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in, buffer.get(), kBufferBytes, &got, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return Step::kDone;
      reason = Reason(code);
      return Step::kRead;
    }
    if (got == 0) return Step::kDone;
    for (DWORD done = 0; done < got;) {
      DWORD put = 0;
      if (!::WriteFile(out, buffer.get() + done, got - done, &put, nullptr)) {
        reason = LastReason();
        return Step::kWrite;
      }
      if (put == 0) {
        reason = Reason(ERROR_DISK_FULL);
        return Step::kWrite;
      }
      done += put;
    }
    copied += got;
    if (size && got < kBufferBytes && copied >= *size) return Step::kDone;
  }
}

}  // namespace

namespace {

/// Everything after the source was opened: `in` is read from where it stands and stays open.
FileCopyOutcome CopyFrom(HANDLE in, const std::filesystem::path& destination, CopyDestination mode, CopyFlush flush) {
  const bool fresh = mode == CopyDestination::kNew;
  FileCopyOutcome outcome;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(in, &info) != FALSE;
  const bool readOnly = known && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  std::optional<ULONGLONG> size;
  if (known && (info.nFileSizeHigh != 0 || info.nFileSizeLow != 0)) {
    size = (ULONGLONG{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  }

  // A new file is created exclusively; when something has its name (a copy left by a killed run,
  // a planted link), that is removed without following it and the creation tried once more. A
  // file written in place (a device) is created or truncated as the C runtime does for "wb".
  auto open = [&] {
    return ::CreateFileW(destination.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         fresh ? CREATE_NEW : CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | (fresh ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
  };
  const std::string shown = PathText(destination);
  UniqueFileHandle out(win32::Injected("create", shown) ? INVALID_HANDLE_VALUE : open());
  if (fresh && !out) {
    const DWORD code = ::GetLastError();
    if ((code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) && RemoveEntryWithoutFollowingLinks(destination)) {
      out.reset(win32::Injected("create", shown) ? INVALID_HANDLE_VALUE : open());
    } else {
      ::SetLastError(code);
    }
  }
  if (!out) {
    outcome.step = Step::kOpenDestination;
    outcome.reason = LastReason();
    return outcome;
  }
  if (win32::Injected("write", shown)) {
    outcome.step = Step::kWrite;
    outcome.reason = LastReason();
    return outcome;
  }
  outcome.step = CopyThroughBuffer(in, out.get(), size, outcome.reason);
  if (outcome.step == Step::kDone && fresh && readOnly && !win32::Injected("chmod", shown)) {
    // Zero times leave the times as they are; only the attribute changes. Best effort, as the
    // copy itself succeeded.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
    (void)::SetFileInformationByHandle(out.get(), FileBasicInfo, &basic, sizeof basic);
  }
  if (outcome.step == Step::kDone && flush == CopyFlush::kYes &&
      (win32::Injected("flush", shown) || !::FlushFileBuffers(out.get()))) {
    outcome.step = Step::kCloseDestination;
    outcome.reason = LastReason();
  }
  const std::error_code closed = Close(out);
  if (outcome.step == Step::kDone && closed) {
    outcome.step = Step::kCloseDestination;
    outcome.reason = closed;
  }
  return outcome;
}

}  // namespace

FileCopyOutcome CopyFileContents(const std::filesystem::path& source, const std::filesystem::path& destination,
                                 CopyDestination mode, CopyFlush flush) {
  // The source may be open in the agent (a running program, a configuration being written):
  // every kind of sharing is allowed, as a reader should.
  UniqueFileHandle in(::CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) {
    FileCopyOutcome outcome;
    outcome.step = Step::kOpenSource;
    outcome.reason = LastReason();
    return outcome;
  }
  FileCopyOutcome outcome = CopyFrom(in.get(), destination, mode, flush);
  outcome.sourceCloseReason = Close(in);
  return outcome;
}

FileCopyOutcome CopyOpenedFileContents(const OpenedFile& source, const std::filesystem::path& destination,
                                       CopyDestination mode, CopyFlush flush) {
  const auto in = reinterpret_cast<HANDLE>(source.Native());
  // Whoever read through the handle (the signature check) moved its position.
  if (LARGE_INTEGER start{}; !::SetFilePointerEx(in, start, nullptr, FILE_BEGIN)) {
    FileCopyOutcome outcome;
    outcome.step = Step::kRead;
    outcome.reason = LastReason();
    return outcome;
  }
  return CopyFrom(in, destination, mode, flush);
}

}  // namespace wd::platform
