// Integrity of the agent's executables by their version resource, and file checksums.
#include "utils/versioninfo.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <span>
#include <system_error>

#include "base/errors.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "common/checksum/checksum.h"
#include "common/fmt/fmt.h"
#include "platform/platform.h"
#include "utils/run.h"

namespace wd::utils {
namespace {

constexpr std::string_view kTranslationPath = "\\VarFileInfo\\Translation";
constexpr std::string_view kProductVersion = "ProductVersion";

// The checksum errors name where they happened, what went wrong and the error kind, in that order.
constexpr std::string_view kUnreadableFile =
    "%s | %s | %s : UnableToReadFile : Error Occurred while reading the file : %s & Error : %v";
constexpr std::string_view kFileSystem = "FileSystem";
constexpr std::string_view kFileNotFound = "FileNotFound";
constexpr std::string_view kDownload = "Download";
constexpr std::string_view kValidationFailed = "ChecksumValidationFailed";
constexpr std::string_view kValidationError = "ErrChecksumValidationError";

std::span<const std::byte> Bytes(const std::vector<std::uint8_t>& block) { return std::as_bytes(std::span(block)); }

/// Whether a value of `bytes` bytes at the offset lies wholly inside the block. The system hands
/// back an address computed from the block's own length fields, so a damaged resource can point
/// anywhere; nothing is read before this holds.
bool Inside(const platform::VersionValue& value, std::uint64_t bytes, std::size_t blockSize) {
  if (value.offset < 0) return false;
  const auto offset = static_cast<std::uint64_t>(value.offset);
  return offset < blockSize && bytes <= blockSize - offset;
}

std::uint16_t Word(const std::vector<std::uint8_t>& block, std::size_t at) {
  return static_cast<std::uint16_t>(block[at] | (block[at + 1] << 8));
}

/// `units` UTF-16LE code units from the block as UTF-8, up to the first NUL; an unpaired
/// surrogate becomes U+FFFD.
std::string Utf16Text(const std::vector<std::uint8_t>& block, std::size_t at, std::size_t units) {
  std::string out;
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t unit = Word(block, at + 2 * i);
    if (unit == 0) break;
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
      const char32_t low = Word(block, at + 2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, unit >= 0xD800 && unit < 0xE000 ? kReplacementChar : unit);
  }
  return out;
}

/// The product version through the same steps as the corruption test, failing with its texts.
Result<std::string> ReadProductVersion(std::string_view path) {
  if (path.empty()) return Fail("NoPathFound");
  auto block = getFileVersionInfo(path);
  if (!block) {
    return Fail(Error(fmt::Sprintf("Unable to read File Version Information for Application : %s", path), block.error()));
  }
  if (auto root = VerQueryValueRoot(*block); !root) {
    return Fail(Error(fmt::Sprintf("FileQueryValueError for Application : %s", path), root.error()));
  }
  auto keys = VerQueryValueTranslations(*block);
  if (!keys) return Fail(Error(fmt::Sprintf("QueryValueTranslationError for Application : %s", path), keys.error()));
  if (keys->empty()) return Fail(fmt::Sprintf("TranslationLengthError for application : %s", path));
  // Only the first translation counts, even when a later one would have a version.
  auto version = VerQueryValueString(*block, keys->front(), kProductVersion);
  if (!version) return Fail(Error(fmt::Sprintf("AppVersionNotFound for Application : %s", path), version.error()));
  return version;
}

/// Why the file did not open, in the system's words.
Error OpenError(std::string_view path) {
  // errno is read before the existence test, which may change it.
  const std::optional<std::error_code> reason = ErrnoCode();
  if (reason) return files::FileError("open", path, *reason);
  return files::FileError("open", path, files::Exists(path) ? std::make_error_code(std::errc::permission_denied)
                                                            : std::make_error_code(std::errc::no_such_file_or_directory));
}

/// ValidateFileChecksum's failure for a file that did not open, with the open's reason.
Error UnreadableForValidation(std::string_view path, const Error& reason) {
  return Error(fmt::Sprintf(kUnreadableFile, kFileSystem, kFileNotFound, kValidationError, path, reason));
}
/// The same, errno still the open's.
Error UnreadableForValidation(std::string_view path) { return UnreadableForValidation(path, OpenError(path)); }

/// ValidateFileChecksum's answer from the checksum service's.
ValueWithError<bool> ValidationAnswer(const Result<bool>& valid) {
  if (!valid) {
    return {false, Error(fmt::Sprintf("%s | %s | %s : Checksum cannot be verified or Failed to download the checksum "
                                      "with Error : %v",
                                      kDownload, kValidationFailed, kValidationError, valid.error()),
                         valid.error())};
  }
  return {*valid, std::nullopt};
}

/// A saved copy whose bytes differ from its file's: changed, said as a digest mismatch says it.
SavedCopyComparison Changed() {
  return {true, ValidationAnswer(std::unexpected(checksum::MismatchError(checksum::MD5())))};
}

/// CalculateFileMD5's line for a file that did not open, with the open's reason.
void LogUnreadableForMD5(std::string_view path, const Error& reason) {
  LogAndDisplay(Timestamp(), "ErrReadingFile :: ",
                fmt::Sprintf(kUnreadableFile, kFileSystem, kFileNotFound, kValidationError, path, reason));
}

/// The same, errno still the open's.
void LogUnreadableForMD5(std::string_view path) { LogUnreadableForMD5(path, OpenError(path)); }

/// CalculateFileMD5's answer from the checksum service's: the digest, or "" and a logged line.
std::string MD5Text(const Result<std::string>& sum) {
  if (!sum) {
    LogAndDisplay(Timestamp(), "ErrChecksumCalculate :: ",
                  fmt::Sprintf("%s | %s | %s : Checksum cannot be calculated or Failed to download the checksum with "
                               "Error : %v",
                               kDownload, kValidationFailed, kValidationError, sum.error()));
    return {};
  }
  return *sum;
}

/// The size of a file just opened, from its end; none when it cannot be found. The stream is put
/// back at its start, or, when even that fails, marked bad, so that its reading fails as a read
/// error would instead of covering nothing. Through the buffer: one seek each way.
std::optional<std::streamoff> SizeOf(std::ifstream& stream) {
  const std::streamoff end = stream.rdbuf()->pubseekoff(0, std::ios::end, std::ios::in);
  if (stream.rdbuf()->pubseekpos(0, std::ios::in) != std::streampos(0)) {
    stream.setstate(std::ios::badbit);
    return std::nullopt;
  }
  if (end < 0) return std::nullopt;
  return end;
}

}  // namespace

Result<std::vector<std::uint8_t>> getFileVersionInfo(std::string_view path) {
  platform::VersionInfo& info = *platform::Current().versionInfo;
  const std::string sizeError = fmt::Sprintf("FileSizeLessThanZero for application : %s", path);
  auto size = info.Size(path);
  if (!size) return Fail(Error(sizeError, size.error()));
  if (*size == 0) return Fail(sizeError);
  auto block = info.Block(path, *size);
  if (!block) return Fail(Error(fmt::Sprintf("FileVersionError for application : %s", path), block.error()));
  std::vector<std::uint8_t> bytes(block->size());
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::to_integer<std::uint8_t>((*block)[i]);
  return bytes;
}

Status VerQueryValueRoot(const std::vector<std::uint8_t>& block) {
  auto root = platform::Current().versionInfo->Query(Bytes(block), "\\");
  if (!root) return Fail(Error("Unable to read Version information from \\", root.error()));
  if (!Inside(*root, root->length, block.size())) return Fail("Missmatch in Block value");
  return Ok();
}

Result<std::vector<std::string>> VerQueryValueTranslations(const std::vector<std::uint8_t>& block) {
  auto value = platform::Current().versionInfo->Query(Bytes(block), kTranslationPath);
  if (!value) {
    return Fail(Error("Unable to read Version information from " + std::string(kTranslationPath), value.error()));
  }
  if (!Inside(*value, value->length, block.size())) {
    return Fail("Missmatch in Block value for " + std::string(kTranslationPath));
  }
  if (value->length % 4 != 0) return Fail("Translation data is not 16-bit Code for " + std::string(kTranslationPath));
  std::vector<std::string> keys;
  const auto start = static_cast<std::size_t>(value->offset);
  for (std::size_t at = start; at < start + value->length; at += 4) {
    char key[9];
    std::snprintf(key, sizeof key, "%04x%04x", static_cast<unsigned>(Word(block, at)),
                  static_cast<unsigned>(Word(block, at + 2)));
    keys.emplace_back(key);
  }
  return keys;
}

Result<std::string> VerQueryValueString(const std::vector<std::uint8_t>& block, std::string_view translationKey,
                                        std::string_view valueName) {
  std::string valuePath = "\\StringFileInfo\\";
  valuePath += translationKey;
  valuePath += '\\';
  valuePath += valueName;
  auto value = platform::Current().versionInfo->Query(Bytes(block), valuePath);
  if (!value) return Fail(Error("Unable to read Version information from " + valuePath, value.error()));
  // The length of a string value counts UTF-16 characters, not bytes.
  if (!Inside(*value, std::uint64_t{value->length} * 2, block.size())) {
    return Fail("Missmatch in Block value for " + valuePath);
  }
  return Utf16Text(block, static_cast<std::size_t>(value->offset), value->length);
}

std::string FileVersion::Text() const {
  return std::to_string(value >> 48) + "." + std::to_string((value >> 32) & 0xFFFF) + "." +
         std::to_string((value >> 16) & 0xFFFF) + "." + std::to_string(value & 0xFFFF);
}

Result<std::optional<FileVersion>> ReadFileVersion(std::string_view path) {
  // VS_FIXEDFILEINFO: its signature, the structure's version, then the file version's high and
  // low double words, each little-endian.
  constexpr std::size_t kFixedSize = 52;
  constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;
  // ERROR_RESOURCE_DATA_NOT_FOUND, _TYPE_, _NAME_ and _LANG_NOT_FOUND: the file has no version
  // resource (Windows and Wine answer a program without one, or a file that is none, so).
  auto noResource = [](const Error& e) { return e.Code() >= 1812 && e.Code() <= 1815; };
  auto fail = [path](std::string_view what, const Error& why) {
    return Fail(Error(fmt::Sprintf("cannot read the file version of %s: %s: %s", path, what, why.Message()), why));
  };
  platform::VersionInfo& info = *platform::Current().versionInfo;
  auto size = info.Size(path);
  if (!size) {
    if (noResource(size.error())) return std::optional<FileVersion>();
    return fail("its size", size.error());
  }
  if (*size == 0) return std::optional<FileVersion>();
  auto block = info.Block(path, *size);
  if (!block) {
    if (noResource(block.error())) return std::optional<FileVersion>();
    return fail("its block", block.error());
  }
  auto root = info.Query(*block, "\\");
  // A resource without the fixed part has no file version; VerQueryValueW answers it with a
  // length of 0, or the fake and some systems with "not found".
  if (!root) {
    if (noResource(root.error())) return std::optional<FileVersion>();
    return fail("its fixed part", root.error());
  }
  if (root->length == 0) return std::optional<FileVersion>();
  if (root->length < kFixedSize || root->offset < 0 || static_cast<std::uint64_t>(root->offset) >= block->size() ||
      kFixedSize > block->size() - static_cast<std::uint64_t>(root->offset)) {
    return Fail(fmt::Sprintf("cannot read the file version of %s: its fixed part does not lie whole in its block", path));
  }
  const auto at = static_cast<std::size_t>(root->offset);
  auto dword = [&](std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) value = value << 8 | std::to_integer<std::uint32_t>((*block)[at + offset + i]);
    return value;
  };
  if (dword(0) != kFixedSignature) {
    return Fail(fmt::Sprintf("cannot read the file version of %s: its fixed part has no signature", path));
  }
  return std::optional<FileVersion>(FileVersion{static_cast<std::uint64_t>(dword(8)) << 32 | dword(12)});
}

ValueWithError<bool> IsExecutableCorrupted(std::string_view path) {
  auto version = ReadProductVersion(path);
  if (!version) return {true, version.error()};
  if (version->empty()) return {true, Error(fmt::Sprintf("version information is missing or empty for component: %s", path))};
  return {false, std::nullopt};
}

Result<std::string> GetExecutableProductVersion(std::string_view path) { return ReadProductVersion(path); }

ValueWithError<bool> ValidateFileChecksum(std::string_view path, std::string_view expected, std::string_view checksumType) {
  if (expected.empty()) return {true, std::nullopt};
  const std::string_view typeName = checksumType.empty() ? std::string_view("MD5") : checksumType;

  errno = 0;
  std::ifstream file(NativePath(path), std::ios::binary);
  if (!file) return {false, UnreadableForValidation(path)};
  // An unknown name resolves to the type that accepts any content.
  return ValidationAnswer(checksum::ServiceFor(checksum::GetType(typeName))->Validate(file, expected));
}

std::string CalculateFileMD5(std::string_view /*ignored*/, std::string_view path) {
  errno = 0;
  std::ifstream file(NativePath(path), std::ios::binary);
  if (!file) {
    LogUnreadableForMD5(path);
    return {};
  }
  return MD5Text(checksum::ServiceFor(checksum::MD5())->Calculate(file));
}

char* ComparisonBlocks::Saved() {
  if (!blocks_) blocks_ = std::make_unique_for_overwrite<char[]>(2 * kSize);
  return blocks_.get();
}

namespace {

/// One side of a comparison: the file opened unbuffered (each read goes straight into a block) and
/// its size, from its end.
struct ComparedFile {
  std::ifstream stream;
  std::optional<Error> unopened;
  std::optional<std::streamoff> size;

  explicit ComparedFile(std::string_view path) {
    stream.rdbuf()->pubsetbuf(nullptr, 0);
    errno = 0;
    stream.open(NativePath(path), std::ios::binary);
    if (!stream) {
      unopened = OpenError(path);
      return;
    }
    size = SizeOf(stream);
  }

  /// Up to `count` bytes into `block`: how many came (fewer only at the end). A read that fails
  /// leaves the stream bad.
  std::size_t Read(char* block, std::size_t count) {
    stream.read(block, static_cast<std::streamsize>(count));
    return static_cast<std::size_t>(stream.gcount());
  }
  bool Failed() const { return stream.bad(); }

  /// Reads what is left, only to learn whether it reads (as a digest of it would have).
  bool ReadsToTheEnd(char* block, std::uint64_t& bytesRead) {
    while (!Failed()) {
      const std::size_t n = Read(block, ComparisonBlocks::kSize);
      bytesRead += n;
      if (n < ComparisonBlocks::kSize) break;
    }
    return !Failed();
  }
};

}  // namespace

ContentComparison CompareContents(std::string_view file, std::string_view saved, ComparisonBlocks& blocks) {
  ContentComparison compared;
  ComparedFile savedCopy(saved);
  if (savedCopy.unopened) {
    compared.savedUnopened = std::move(savedCopy.unopened);
    return compared;
  }
  ComparedFile installed(file);
  if (installed.unopened) {
    // The saved copy's digest came first: it is read through for what it would have said.
    compared.fileUnopened = std::move(installed.unopened);
    compared.savedUnread = !savedCopy.ReadsToTheEnd(blocks.Saved(), compared.bytesRead);
    return compared;
  }
  // Sizes that differ tell without a byte read.
  if (savedCopy.size && installed.size && *savedCopy.size != *installed.size) return compared;

  // Known sizes (equal by now) are read exactly, one read for a file that fits a block; when either
  // is unknown, both are read to their ends.
  const bool sized = savedCopy.size && installed.size;
  const std::uint64_t size = sized ? static_cast<std::uint64_t>(*savedCopy.size) : 0;
  std::uint64_t done = 0;
  for (;;) {
    const std::size_t want =
        sized ? static_cast<std::size_t>(std::min<std::uint64_t>(ComparisonBlocks::kSize, size - done))
              : ComparisonBlocks::kSize;
    if (want == 0) break;
    const std::size_t savedCount = savedCopy.Read(blocks.Saved(), want);
    compared.bytesRead += savedCount;
    if (savedCopy.Failed()) {
      compared.savedUnread = true;
      return compared;
    }
    const std::size_t fileCount = installed.Read(blocks.File(), want);
    compared.bytesRead += fileCount;
    if (installed.Failed()) {
      compared.savedUnread = !savedCopy.ReadsToTheEnd(blocks.Saved(), compared.bytesRead);
      compared.fileUnread = !compared.savedUnread;
      return compared;
    }
    if (savedCount != fileCount || std::memcmp(blocks.Saved(), blocks.File(), savedCount) != 0) return compared;
    done += savedCount;
    // Both ended early at the same point: the end of a file of unknown size, or files cut short
    // since their sizes were taken, which counts as changed.
    if (savedCount < want) {
      compared.same = !sized;
      return compared;
    }
  }
  compared.same = true;
  return compared;
}

SavedCopyComparison CompareWithSavedCopy(std::string_view file, std::string_view saved, const ContentComparison& compared) {
  // The lines and answers of CalculateFileMD5 of the saved copy, then ValidateFileChecksum of the
  // file against its digest.
  const Error readError("read error");
  if (compared.savedUnopened) {
    LogUnreadableForMD5(saved, *compared.savedUnopened);
    return {};
  }
  if (compared.savedUnread) {
    MD5Text(std::unexpected(readError));
    return {};
  }
  if (compared.fileUnopened) return {true, {false, UnreadableForValidation(file, *compared.fileUnopened)}};
  if (compared.fileUnread) {
    return {true, ValidationAnswer(checksum::ValidateCalculated(checksum::MD5(), std::unexpected(readError), "-"))};
  }
  if (!compared.same) return Changed();
  return {true, {true, std::nullopt}};
}

}  // namespace wd::utils
