// File helpers of the backup and the restores: copying, existence and the kind of a path.
#include "utils/files.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/base/files.h"
#include "common/base/paths.h"
#include "common/fmt/fmt.h"
#include "utils/run.h"

namespace fs = std::filesystem;

namespace wd::utils {
namespace {

constexpr const char* kErrFileCopyError = "ErrFileCopyError";
// Large enough that the stream buffers are bypassed and each chunk is one read and one write.
constexpr std::size_t kChunk = 1 << 20;

/// "op path: reason", the way a failed file call reads. The C runtime's errno is the reason the
/// stream's open, read or write failed (fopen/_wfopen, fread, fwrite set it); `fallback` stands in
/// when it left none.
Error StreamError(std::string_view op, std::string_view path, std::errc fallback) {
  const int err = errno;
  const std::error_code ec = err != 0 ? std::error_code(err, std::generic_category()) : std::make_error_code(fallback);
  return files::FileError(op, path, ec);
}

void LogCloseFailure(const char* which, std::string_view path, const Error& error) {
  LogAndDisplay(Timestamp(), "ErrFileCloseError",
                fmt::Sprintf(std::string("%s : Unable to close ") + which + " file %s, Error : %v", kErrFileCopyError,
                             path, error));
}

/// Copies everything; the failure of the read or the write that stopped it.
Status CopyBytes(std::filebuf& in, std::filebuf& out, std::string_view source, std::string_view destination) {
  // One buffer for the thread's copies: a backup copies thousands of mostly small files, and a
  // fresh zero-filled megabyte for each would cost more than the copying itself.
  thread_local std::vector<char> buffer(kChunk);
  for (;;) {
    std::streamsize got = 0;
    try {
      // The stream buffer reports a failed read (a folder opened as a file, an I/O error) by
      // throwing; 0 is the end of the file.
      got = in.sgetn(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    } catch (const std::ios_base::failure& e) {
      return Fail(files::FileError("read", source, e.code()));
    }
    if (got <= 0) break;
    errno = 0;
    if (out.sputn(buffer.data(), got) != got) return Fail(StreamError("write", destination, std::errc::no_space_on_device));
  }
  // Whatever the stream still buffers must reach the file now: a failure found only at close
  // would not change the result.
  errno = 0;
  if (out.pubsync() != 0) return Fail(StreamError("write", destination, std::errc::no_space_on_device));
  return Ok();
}

}  // namespace

Status CopyFile(std::string_view source, std::string_view destination) {
  const fs::path src = NativePath(source);
  const fs::path dst = NativePath(destination);

  std::filebuf in;
  errno = 0;
  if (in.open(src, std::ios::in | std::ios::binary) == nullptr) {
    const Error why = StreamError("open", source, files::Exists(source) ? std::errc::permission_denied
                                                                        : std::errc::no_such_file_or_directory);
    return Fail(Error(fmt::Sprintf("%s | %s | %s : Unable to open source file %s, Error : %v", "FileSystem",
                                   "FileNotFound", kErrFileCopyError, source, why),
                      why));
  }

  std::error_code ec;
  fs::perms perm = fs::status(src, ec).permissions();
  if (ec || perm == fs::perms::unknown) perm = fs::perms(0766);

  // Read and write, created or truncated; the permission bits apply to a file made here only.
  const bool existed = files::Exists(destination);
  std::filebuf out;
  errno = 0;
  if (out.open(dst, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary) == nullptr) {
    const Error why = StreamError("open", destination, std::errc::permission_denied);
    if (in.close() == nullptr) LogCloseFailure("source", source, StreamError("close", source, std::errc::io_error));
    return Fail(Error(fmt::Sprintf("%s | %s | %s : Unable to open destination file %s, Error : %v", "FileSystem",
                                   "FileNotFound", kErrFileCopyError, destination, why),
                      why));
  }
  if (!existed) {
    // On Windows only the owner-write bit has an effect: without it the new file is read-only.
    fs::permissions(dst, perm & fs::perms::mask, fs::perm_options::replace, ec);
  }

  Status copied = CopyBytes(in, out, source, destination);
  errno = 0;
  if (in.close() == nullptr) LogCloseFailure("source", source, StreamError("close", source, std::errc::io_error));
  errno = 0;
  if (out.close() == nullptr) {
    LogCloseFailure("destination", destination, StreamError("close", destination, std::errc::io_error));
  }
  if (!copied) {
    return Fail(Error(fmt::Sprintf("%s | %s | %s : Unable to copy file. Source : %s  to Destination : %s, Error : %v",
                                   "FileSystem", "Diskfull", kErrFileCopyError, source, destination, copied.error()),
                      copied.error()));
  }
  return Ok();
}

bool PathExists(std::string_view path) { return files::Exists(path); }

Result<FileType> CheckFileType(std::string_view path) {
  auto type = files::TypeOf(path);
  if (!type) return Fail(Error(fmt::Sprintf("%s : %v", "ErrCheckFileTypeError", type.error()), type.error()));
  switch (*type) {
    case files::FileType::kDirectory:
      return FileType(kDirectory);
    case files::FileType::kRegular:
      return FileType(kRegular);
    case files::FileType::kOther:
      break;
  }
  // Links are followed; what remains (device, named pipe, socket, ...) has no type of its own.
  return FileType();
}

}  // namespace wd::utils
