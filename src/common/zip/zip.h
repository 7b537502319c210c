// ZIP archive reader: central directory listing, streaming entry reads (stored and deflate) and
// the name policy for extracting into a folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wd::zip {

/// Random-access bytes of an archive: a file or a buffer in memory.
class Source {
 public:
  virtual ~Source() = default;
  /// Total size in bytes; fixed for the life of the source.
  virtual std::uint64_t Size() const = 0;
  /// Fills `buffer` with the bytes at `offset`; fewer bytes than asked for is an error
  /// ("zip: unexpected end of data").
  virtual Status ReadAt(std::uint64_t offset, std::span<std::byte> buffer) = 0;
};

/// A file opened for reading by its Windows path text.
Result<std::shared_ptr<Source>> OpenFileSource(std::string_view pathText);

/// Bytes in memory; the caller keeps them alive as long as the source and anything read from it.
std::shared_ptr<Source> MemorySource(std::span<const std::byte> bytes);

/// Local date and time as the archive stores them (MS-DOS form: two-second steps, no zone).
struct Timestamp {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

/// One central directory record.
struct Entry {
  std::string name;  ///< bytes as stored (UTF-8 by convention), '/' separated
  bool isDirectory = false;  ///< the name ends in '/'
  std::uint16_t method = 0;  ///< 0 stored, 8 deflate; others are refused when opened
  std::uint16_t flags = 0;   ///< general purpose bits; bit 0 means encrypted
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;
  Timestamp modified;
  /// Permission bits (0..0777). Archives made on Unix (host 3) or macOS (host 19) carry them in
  /// the upper half of the external attributes. Any other maker, or a Unix record with no bits,
  /// gives 0644 for a file and 0755 for a folder; the MS-DOS read-only attribute (external & 1)
  /// then clears the write bits. On Windows only the owner-write bit has an effect.
  std::filesystem::perms permissions = std::filesystem::perms(0644);
};

/// Streams the content of one entry, inflated, never reading past the entry's compressed data.
class EntryReader {
 public:
  virtual ~EntryReader() = default;
  /// Fills up to `buffer.size()` bytes and returns how many; 0 means the end, reached only after
  /// the CRC-32 and the size have been checked ("zip: checksum error", "zip: size mismatch").
  /// An empty buffer reads nothing. After an error every later call returns the same error.
  virtual Result<std::size_t> Read(std::span<std::byte> buffer) = 0;
};

/// How ExtractTo words a failure at each of its stages: the prefix is put before the cause's
/// text and the cause stays reachable through Error::Inner().
struct ExtractOptions {
  std::string openEntryPrefix;     ///< opening the entry for reading
  std::string createParentPrefix;  ///< creating the target's parent folders
  std::string createFilePrefix;    ///< creating or truncating the target file
  std::string copyPrefix;          ///< streaming the content
  /// Bits of the parent folders that have to be made (on Windows only owner-write counts).
  std::filesystem::perms parentPermissions = std::filesystem::perms::all;
};

/// An open archive. Memory use is bounded by the central directory actually present in the
/// file, never by counts or sizes the archive claims; entry reads use fixed buffers.
class Archive {
 public:
  /// Opens the file at the Windows path text and reads its central directory. Fails with
  /// "open <path>: <reason>" when the file cannot be opened, with "zip: not a valid zip file"
  /// when there is no sound end record, and with a specific
  /// "zip: ..." text when a record lies outside the file, entries overlap, a count cannot fit
  /// the directory's bytes, or a name holds a NUL byte.
  static Result<Archive> Open(std::string_view pathText);
  /// The same over any source.
  static Result<Archive> Open(std::shared_ptr<Source> source);

  /// The entries in archive (central directory) order.
  const std::vector<Entry>& entries() const noexcept { return entries_; }

  /// A reader of the entry's content. Refuses encrypted entries ("zip: encrypted entry %s is not
  /// supported"), methods other than stored and deflate ("zip: unsupported compression method
  /// %d for %s"), and local headers that are invalid or whose data would not lie between the
  /// header and the central directory. The reader may outlive the Archive object.
  Result<std::unique_ptr<EntryReader>> Open(const Entry& entry) const;

  /// Streams the entry into the file at the target path text: opens the entry, creates the
  /// missing parent folders, creates the file new (whatever had its name is removed first, links
  /// never followed), copies the content and gives the file the entry's permission bits. A
  /// failed copy (a CRC or size that does not match, a full disk) removes the partly written
  /// file. The caller decides where the target may be (see SafeJoin); this function writes
  /// wherever it is told.
  Status ExtractTo(const Entry& entry, std::string_view targetPathText, const ExtractOptions& options = {}) const;

 private:
  Archive(std::shared_ptr<Source> source, std::vector<Entry> entries, std::uint64_t directoryOffset)
      : source_(std::move(source)), entries_(std::move(entries)), directoryOffset_(directoryOffset) {}

  std::shared_ptr<Source> source_;
  std::vector<Entry> entries_;
  std::uint64_t directoryOffset_ = 0;  ///< where entry data must end
};

/// The Windows path text of `entryName` extracted below `folderText`, or nothing when the name
/// would not land strictly inside the folder. Both '/' and '\' separate elements; empty and "."
/// elements are dropped and ".." removes the element before it, lexically. Refused: names that
/// climb above the folder at any point, absolute names ("/x", "\x", "\\server\share"), any ':'
/// (drive letters, and alternate data streams on Windows), NUL bytes, elements made only of
/// dots and blanks other than "." and ".." (Windows drops trailing dots and blanks, so "..."
/// or ". ." could act as ".."), elements that Windows takes for a device in every folder (CON,
/// PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, COM¹-COM³, LPT¹-LPT³, in any case, with or without an
/// extension), and names that clean to nothing (the folder itself).
/// Trailing separators of the folder text are dropped; elements are joined with '\'.
std::optional<std::string> SafeJoin(std::string_view folderText, std::string_view entryName);

}  // namespace wd::zip
