// File helpers with the semantics the program relies on. Paths are Windows path texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/errors.h"

namespace wd::files {

/// False only when the system says the path does not exist; any other failure counts as existing.
bool Exists(std::string_view path);

enum class FileType { kDirectory, kRegular, kOther };
/// The type of what the path names (symbolic links followed).
Result<FileType> TypeOf(std::string_view path);

struct DirEntry {
  std::string name;  ///< file name only
  bool isDirectory = false;
  bool isRegular = false;  ///< a regular file (links followed), as TypeOf would say when listed
};
/// The entries of a folder, sorted by name (byte order).
Result<std::vector<DirEntry>> ListDirectory(std::string_view path);

/// Creates the folder with its missing parents; `perm` applies to the folders created (on Windows
/// only the owner-write bit means anything: without it a folder is read-only).
Status CreateDirectories(std::string_view path, std::filesystem::perms perm = std::filesystem::perms(0755));

Result<std::string> ReadFile(std::string_view path);

/// Up to `count` bytes of the file from `offset` on; fewer (or none) where the file ends first.
/// Only what is asked for is read, so a caller can look at a header of a file of any size.
Result<std::string> ReadAt(std::string_view path, std::uint64_t offset, std::size_t count);

/// Everything left in an open stream. A read failure (a folder opened as a file, an I/O error)
/// leaves the stream bad instead of throwing, as reading through the stream buffer would.
std::string ReadAll(std::istream& in);

/// An Error for a failed file operation on `path`, in the system's words: "op path: reason", with
/// the error's value as code.
Error FileError(std::string_view op, std::string_view path, const std::error_code& ec);

/// The error of a file facility that named a native path ("<op> <native>: <reason>"), told with
/// the path text the caller knows it by; any other error as it is.
Error RetoldFileError(const Error& error, std::string_view op, const std::filesystem::path& native,
                      std::string_view path);

/// FileError for a failed C-runtime file call (a stream's open, read or write): errno is the reason
/// (see ErrnoCode), `fallback` when the call left none. Call it right after the failure, with a
/// path that needs no work to form, so that nothing can change errno first.
Error ErrnoFileError(std::string_view op, std::string_view path, std::errc fallback);

}  // namespace wd::files
