// File helpers of the backup and the restores: copying, existence and the kind of a path.
#include "utils/files.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/files.h"
#include "base/paths.h"
#include "common/fmt/fmt.h"
#include "platform/durable_file.h"
#include "platform/file_copy.h"
#include "platform/file_ops.h"
#include "platform/platform.h"
#include "utils/run.h"

namespace fs = std::filesystem;

namespace wd::utils {
namespace {

constexpr const char* kErrFileCopyError = "ErrFileCopyError";
using Step = platform::FileCopyOutcome::Step;

void LogCloseFailure(const char* which, std::string_view path, const Error& error) {
  LogAndDisplay(Timestamp(), "ErrFileCloseError",
                fmt::Sprintf(std::string("%s : Unable to close ") + which + " file %s, Error : %v", kErrFileCopyError,
                             path, error));
}

}  // namespace

namespace {

/// The copy with the bytes moved by `contents(target, mode)`. A source that does not close is
/// logged, or given in `sourceCloseFailure` when that is set.
template <class Contents>
Status CopyWith(std::string_view source, std::string_view destination, Destination known, Contents contents,
                std::optional<Error>* sourceCloseFailure = nullptr) {
  const fs::path dst = NativePath(destination);

  // The copy is written beside the destination and takes its place only when complete, so an
  // interrupted copy or a full disk leaves the old file whole. Something other than a regular
  // file (a device) is written in place: it cannot be replaced, and nothing beside it is ours.
  std::error_code typeEc;
  const fs::file_status existing =
      known == Destination::kAbsent ? fs::file_status(fs::file_type::not_found) : fs::status(dst, typeEc);
  const bool existed = fs::exists(existing);
  const bool inPlace = existed && !fs::is_regular_file(existing);
  fs::path target = dst;
  if (!inPlace) target += ".copy.tmp";
  auto removeTemporary = [&] {
    if (inPlace) return;
    // A read-only file cannot be removed on Windows.
    (void)platform::SetWritable(target, true);
    (void)platform::RemoveFile(target);
  };

  // The bytes, and on the temporary file the source's permission bits (on Windows only the
  // owner-write bit has an effect: without it the new file is read-only). The temporary file is
  // always created new: a copy left by a run that was killed midway, or a link planted under its
  // name, is removed first, never written through.
  const platform::FileCopyOutcome copy =
      contents(target, inPlace ? platform::CopyDestination::kInPlace : platform::CopyDestination::kNew);
  if (copy.sourceCloseReason) {
    Error why = files::FileError("close", source, copy.sourceCloseReason);
    if (sourceCloseFailure != nullptr) *sourceCloseFailure = std::move(why);
    else LogCloseFailure("source", source, why);
  }
  switch (copy.step) {
    case Step::kDone:
      break;
    case Step::kOpenSource: {
      const Error why = files::FileError("open", source, copy.reason);
      return Fail(Error(fmt::Sprintf("%s | %s | %s : Unable to open source file %s, Error : %v", "FileSystem",
                                     "FileNotFound", kErrFileCopyError, source, why),
                        why));
    }
    case Step::kOpenDestination: {
      const Error why = files::FileError("open", destination, copy.reason);
      return Fail(Error(fmt::Sprintf("%s | %s | %s : Unable to open destination file %s, Error : %v", "FileSystem",
                                     "FileNotFound", kErrFileCopyError, destination, why),
                        why));
    }
    case Step::kRead:
    case Step::kWrite:
    case Step::kCloseDestination: {
      // Written bytes that did not reach the file: the copy is not whole.
      const Error why = copy.step == Step::kRead    ? files::FileError("read", source, copy.reason)
                        : copy.step == Step::kWrite ? files::FileError("write", destination, copy.reason)
                                                    : files::FileError("close", destination, copy.reason);
      removeTemporary();
      return Fail(Error(fmt::Sprintf("%s | %s | %s : Unable to copy file. Source : %s  to Destination : %s, Error : %v",
                                     "FileSystem", "Diskfull", kErrFileCopyError, source, destination, why),
                        why));
    }
  }
  if (inPlace) return Ok();

  // Windows refuses to replace a read-only file; its bit is put back if the replacement fails.
  const fs::perms oldPerm = existing.permissions();
  const bool madeWritable = existed && (oldPerm & fs::perms::owner_write) == fs::perms::none;
  if (madeWritable) (void)platform::SetWritable(dst, true);
  // One step: the destination is either the old file or the whole copy. A file in use (a running
  // program on Windows) cannot be replaced; that is reported, and the old file stays.
  if (Status moved = platform::RenameReplacing(target, dst); !moved) {
    removeTemporary();
    if (madeWritable) (void)platform::SetPermissions(dst, oldPerm & fs::perms::mask);
    const std::string reason = moved.error().Message().substr(moved.error().Message().rfind(": ") + 2);
    const Error why(std::string("replace ") + std::string(destination) + ": " + reason, moved.error().Code());
    return Fail(Error(fmt::Sprintf("%s | %s | %s : Unable to replace destination file %s, Error : %v", "FileSystem",
                                   "FileReplaceError", kErrFileCopyError, destination, why),
                      why));
  }
  return Ok();
}

}  // namespace

Status CopyFile(std::string_view source, std::string_view destination, Destination known, platform::CopyFlush flush) {
  return CopyWith(source, destination, known, [src = NativePath(source), flush](const fs::path& target, auto mode) {
    return platform::CopyFileContents(src, target, mode, flush);
  });
}

Status CopyFileWithoutLogging(std::string_view source, std::string_view destination, Destination known,
                              std::optional<Error>& sourceCloseFailure) {
  sourceCloseFailure.reset();
  return CopyWith(
      source, destination, known,
      [src = NativePath(source)](const fs::path& target, auto mode) { return platform::CopyFileContents(src, target, mode); },
      &sourceCloseFailure);
}

void LogSourceCloseFailure(std::string_view source, const Error& error) { LogCloseFailure("source", source, error); }

Status CopyFile(const platform::OpenedFile& source, std::string_view destination, Destination known,
                platform::CopyFlush flush) {
  return CopyWith(source.Path(), destination, known, [&source, flush](const fs::path& target, auto mode) {
    return platform::CopyOpenedFileContents(source, target, mode, flush);
  });
}

namespace {
/// The random part of a unique sibling's name: 8 bytes, as 16 lower-case hex digits.
constexpr std::size_t kUniqueBytes = 8;
}  // namespace

Result<std::string> UniqueSiblingName(std::string_view path, std::string_view suffix) {
  std::array<std::byte, kUniqueBytes> bytes{};
  if (Status filled = platform::Current().random->Fill(bytes); !filled) return Fail(filled.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  for (std::byte b : bytes) {
    digits += kHex[std::to_integer<unsigned>(b) >> 4];
    digits += kHex[std::to_integer<unsigned>(b) & 0xF];
  }
  const std::size_t cut = path.find_last_of('\\');
  const std::string_view folder = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  return std::string(folder) + "~" + std::string(name) + "." + digits + std::string(suffix);
}

bool IsUniqueSiblingName(std::string_view name, std::string_view suffix) {
  constexpr std::size_t tagSize = 1 + 2 * kUniqueBytes;  // ".<digits>"
  if (name.size() < 1 + tagSize + suffix.size() || name.front() != '~' || !name.ends_with(suffix)) return false;
  const std::string_view tag = name.substr(name.size() - suffix.size() - tagSize, tagSize);
  return tag[0] == '.' && tag.substr(1).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<std::string> UniqueSiblingOriginal(std::string_view name, std::string_view suffix) {
  if (!IsUniqueSiblingName(name, suffix)) return std::nullopt;
  constexpr std::size_t tagSize = 1 + 2 * kUniqueBytes;
  std::string original(name.substr(1, name.size() - 1 - tagSize - suffix.size()));
  if (original.empty()) return std::nullopt;
  return original;
}

bool IsOwnWorkingName(std::string_view name) {
  if (name.ends_with(".copy.tmp")) return true;
  for (std::string_view suffix : {".new", ".old", ".del", ".part"}) {
    if (IsUniqueSiblingName(name, suffix)) return true;
  }
  return platform::IsReplacementTemporaryName(name);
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
