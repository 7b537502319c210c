// Integrity of the agent's executables, judged by their version resource, and file checksums.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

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

/// How a file compares with its saved copy, in the terms of the two digests the backup once took
/// in turn: CalculateFileMD5 of the saved copy, then ValidateFileChecksum of the file against it.
struct SavedCopyComparison {
  /// False when CalculateFileMD5 of the saved copy would give "" (its line is logged the same).
  bool savedReadable = false;
  /// When the saved copy is readable: what ValidateFileChecksum would answer, type "MD5" (a
  /// mismatch comes back as its error).
  ValueWithError<bool> same{};
};

/// The two blocks one thread compares in, kept from one comparison to the next.
class ComparisonBlocks {
 public:
  static constexpr std::size_t kSize = std::size_t{256} << 10;
  char* Saved();
  char* File() { return Saved() + kSize; }

 private:
  std::unique_ptr<char[]> blocks_;  // both, made on first use; a page is touched only when read into
};

/// What comparing a file's bytes with its saved copy's found. Files of different sizes are not
/// read at all; otherwise both are read a block at a time, up to the first block that differs.
struct ContentComparison {
  std::optional<Error> savedUnopened;  ///< why the saved copy did not open (the file was not opened)
  bool savedUnread = false;            ///< reading the saved copy failed
  std::optional<Error> fileUnopened;   ///< why the file did not open
  bool fileUnread = false;             ///< reading the file failed
  bool same = false;                   ///< every byte equal, both read whole
  std::uint64_t bytesRead = 0;         ///< of both files together
};
/// Compares the bytes on any thread; logs nothing. A read error is reported only where the digests
/// would have met it before a difference: reading stops at the first block that differs.
ContentComparison CompareContents(std::string_view file, std::string_view saved, ComparisonBlocks& blocks);
/// The comparison's answer and logged lines as the two digests in turn would give them.
SavedCopyComparison CompareWithSavedCopy(std::string_view file, std::string_view saved, const ContentComparison& compared);

}  // namespace wd::utils
