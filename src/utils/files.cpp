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
    if (out.sputn(buffer.data(), got) != got) return Fail(files::ErrnoFileError("write", destination, std::errc::no_space_on_device));
  }
  // Whatever the stream still buffers must reach the file now: a failure found only at close
  // would not change the result.
  errno = 0;
  if (out.pubsync() != 0) return Fail(files::ErrnoFileError("write", destination, std::errc::no_space_on_device));
  return Ok();
}

}  // namespace

Status CopyFile(std::string_view source, std::string_view destination) {
  const fs::path src = NativePath(source);
  const fs::path dst = NativePath(destination);

  std::filebuf in;
  errno = 0;
  if (in.open(src, std::ios::in | std::ios::binary) == nullptr) {
    const Error why = files::ErrnoFileError("open", source, files::Exists(source) ? std::errc::permission_denied
                                                                        : std::errc::no_such_file_or_directory);
    return Fail(Error(fmt::Sprintf("%s | %s | %s : Unable to open source file %s, Error : %v", "FileSystem",
                                   "FileNotFound", kErrFileCopyError, source, why),
                      why));
  }
  auto closeSource = [&] {
    errno = 0;
    if (in.close() == nullptr) LogCloseFailure("source", source, files::ErrnoFileError("close", source, std::errc::io_error));
  };

  std::error_code ec;
  fs::perms perm = fs::status(src, ec).permissions();
  if (ec || perm == fs::perms::unknown) perm = fs::perms(0766);

  // The copy is written beside the destination and takes its place only when complete, so an
  // interrupted copy or a full disk leaves the old file whole. Something other than a regular
  // file (a device) is written in place: it cannot be replaced, and nothing beside it is ours.
  std::error_code typeEc;
  const fs::file_status existing = fs::status(dst, typeEc);
  const bool existed = fs::exists(existing);
  const bool inPlace = existed && !fs::is_regular_file(existing);
  fs::path target = dst;
  if (!inPlace) target += ".copy.tmp";
  auto removeTemporary = [&] {
    if (inPlace) return;
    std::error_code ignored;
    // A read-only file cannot be removed on Windows.
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove(target, ignored);
  };

  // A copy left by a run that was killed midway (possibly read-only by then) is ours to replace.
  if (!inPlace && fs::exists(target, typeEc)) removeTemporary();
  std::filebuf out;
  errno = 0;
  if (out.open(target, std::ios::out | std::ios::trunc | std::ios::binary) == nullptr) {
    const Error why = files::ErrnoFileError("open", destination, std::errc::permission_denied);
    closeSource();
    return Fail(Error(fmt::Sprintf("%s | %s | %s : Unable to open destination file %s, Error : %v", "FileSystem",
                                   "FileNotFound", kErrFileCopyError, destination, why),
                      why));
  }

  Status copied = CopyBytes(in, out, source, destination);
  closeSource();
  errno = 0;
  if (out.close() == nullptr && copied) {
    // Written bytes that did not reach the file: the copy is not whole.
    copied = Fail(files::ErrnoFileError("close", destination, std::errc::io_error));
  }
  if (!copied) {
    removeTemporary();
    return Fail(Error(fmt::Sprintf("%s | %s | %s : Unable to copy file. Source : %s  to Destination : %s, Error : %v",
                                   "FileSystem", "Diskfull", kErrFileCopyError, source, destination, copied.error()),
                      copied.error()));
  }
  if (inPlace) return Ok();

  // On Windows only the owner-write bit has an effect: without it the new file is read-only.
  fs::permissions(target, perm & fs::perms::mask, fs::perm_options::replace, ec);
  // Windows refuses to replace a read-only file; its bit is put back if the replacement fails.
  const fs::perms oldPerm = existing.permissions();
  const bool madeWritable = existed && (oldPerm & fs::perms::owner_write) == fs::perms::none;
  if (madeWritable) fs::permissions(dst, fs::perms::owner_write, fs::perm_options::add, ec);
  std::error_code moveEc;
  // One step: the destination is either the old file or the whole copy. A file in use (a running
  // program on Windows) cannot be replaced; that is reported, and the old file stays.
  fs::rename(target, dst, moveEc);
  if (moveEc) {
    removeTemporary();
    if (madeWritable) fs::permissions(dst, oldPerm & fs::perms::mask, fs::perm_options::replace, ec);
    const Error why = files::FileError("replace", destination, moveEc);
    return Fail(Error(fmt::Sprintf("%s | %s | %s : Unable to replace destination file %s, Error : %v", "FileSystem",
                                   "FileReplaceError", kErrFileCopyError, destination, why),
                      why));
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
