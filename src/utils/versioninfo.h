// Integrity of the agent's executables, judged by their version resource, and file checksums.
#pragma once

#include <compare>
#include <cstdint>
#include <ios>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/helper_thread.h"

namespace wd::utils {

/// The version information block of a file.
Result<std::vector<std::uint8_t>> getFileVersionInfo(std::string_view path);
/// The root value of the block exists and lies inside it.
Status VerQueryValueRoot(const std::vector<std::uint8_t>& block);
/// The translation keys ("040904b0"), in block order.
Result<std::vector<std::string>> VerQueryValueTranslations(const std::vector<std::uint8_t>& block);
/// A string value of "\StringFileInfo\<key>\<name>", cut at the first NUL.
Result<std::string> VerQueryValueString(const std::vector<std::uint8_t>& block, std::string_view translationKey,
                                        std::string_view valueName);

/// A file version of the fixed file information: four 16-bit parts, most significant first,
/// ordered as numbers part by part.
struct FileVersion {
  std::uint64_t value = 0;
  /// "major.minor.build.revision".
  std::string Text() const;
  auto operator<=>(const FileVersion&) const = default;
};
/// The FileVersion of the file's fixed file information. Nothing when the file has no version
/// resource (the system says so: codes 1812 to 1815) or its resource carries no fixed part. Any
/// other failure is an error with its reason: the file cannot be opened or read (a sharing
/// violation, low memory), or its resource is damaged (a fixed part that does not read whole).
Result<std::optional<FileVersion>> ReadFileVersion(std::string_view path);

/// Corrupted unless the version resource reads and carries a non-empty ProductVersion; every
/// failure comes with corrupted = true and an error naming the path.
ValueWithError<bool> IsExecutableCorrupted(std::string_view path);
/// The ProductVersion text (empty without error when it is empty).
Result<std::string> GetExecutableProductVersion(std::string_view path);

/// Whether the file's content has the expected checksum of the named type ("MD5" when empty; an
/// unknown name accepts anything). An empty expected checksum is valid without reading the file.
ValueWithError<bool> ValidateFileChecksum(std::string_view path, std::string_view expected, std::string_view checksumType);
/// The MD5 checksum of the file in lower-case hex, or empty (and one logged line) on failure.
std::string CalculateFileMD5(std::string_view ignored, std::string_view path);

/// How a file compares with its saved copy by MD5.
struct SavedCopyComparison {
  /// False when CalculateFileMD5 of the saved copy would give "" (its line is logged the same).
  bool savedReadable = false;
  /// When the saved copy is readable: ValidateFileChecksum of the file against the saved copy's
  /// digest, type "MD5" (a mismatch comes back as its error).
  ValueWithError<bool> same{};
};
/// CalculateFileMD5 of the saved copy, then ValidateFileChecksum of the file against that digest,
/// with the same answers and logged lines, but faster: the two digests do not depend on each
/// other and are taken at the same time, the saved copy's on `helper`; and when both open and
/// their sizes differ, no digest is taken at all, as the file cannot match.
SavedCopyComparison CompareWithSavedCopy(std::string_view file, std::string_view saved, HelperThread& helper);

/// What the comparison needs of a saved copy, read before the file is looked at, on any thread:
/// why it did not open, or its size (when known) and its MD5. The MD5 is not taken when the
/// file's size, given to ReadSavedCopy, already differs.
struct SavedCopy {
  std::optional<Error> unopened;
  std::optional<std::streamoff> size;
  std::optional<Result<std::string>> sum;
};
/// Reads the saved copy. Logs nothing, so that it may run ahead on another thread.
SavedCopy ReadSavedCopy(std::string_view saved, std::optional<std::streamoff> fileSize);
/// CompareWithSavedCopy with the saved copy read beforehand: the same answers and logged lines.
/// When the digest was not taken (the file's size changed since) it is taken here.
SavedCopyComparison CompareWithSavedCopy(std::string_view file, std::string_view saved, const SavedCopy& read);
/// The same with the file read beforehand too (ReadSavedCopy of the file, given the saved copy's
/// size), on any thread: the same answers and logged lines.
SavedCopyComparison CompareWithSavedCopy(std::string_view file, std::string_view saved, const SavedCopy& read,
                                         const SavedCopy& fileRead);

}  // namespace wd::utils
