// A small ZIP writer for tests and fuzz seeds: well-formed archives by default, and any field of
// the central directory or end record overridable to make lying or broken ones.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wd::zip::testing {

constexpr std::uint16_t kMadeByUnix = 0x0314;   // host 3, version 2.0
constexpr std::uint16_t kMadeByMsDos = 0x0014;  // host 0, version 2.0

/// One file of a test archive: deflated, Unix-made with 0644 by default. The Claim... setters
/// make the central directory say something other than the truth.
struct FileSpec {
  FileSpec(std::string n, std::string d) : name(std::move(n)), data(std::move(d)) {}
  FileSpec& Stored() { return Method(0); }
  // BuildZip compresses for method 8 alone. With another number the data goes in as it is under
  // that label, which is enough to test how unsupported methods are refused.
  FileSpec& Method(std::uint16_t m) { method = m; return *this; }
  // Written to both headers without being acted on: Flags(1) marks an entry as encrypted, but its
  // data stays plain.
  FileSpec& Flags(std::uint16_t f) { flags = f; return *this; }
  FileSpec& MadeBy(std::uint16_t host, std::uint32_t attributes) { madeBy = host; external = attributes; return *this; }
  FileSpec& Mode(std::uint32_t unixMode) { return MadeBy(kMadeByUnix, unixMode << 16); }
  // Takes the date first and then the time, both already packed in DOS format.
  FileSpec& Modified(std::uint16_t date, std::uint16_t time) { dosDate = date; dosTime = time; return *this; }
  FileSpec& Zip64() { zip64 = true; return *this; }
  // Changes the central directory alone; the local header keeps the real checksum. The same holds
  // for the claimed sizes and offset.
  FileSpec& ClaimCrc(std::uint32_t v) { crc = v; return *this; }
  FileSpec& ClaimCompressedSize(std::uint64_t v) { compressedSize = v; return *this; }
  FileSpec& ClaimUncompressedSize(std::uint64_t v) { uncompressedSize = v; return *this; }
  FileSpec& ClaimOffset(std::uint64_t v) { offset = v; return *this; }
  // Replaces what is written as the entry's data. The compressed size then follows the payload,
  // while checksum and uncompressed size still come from data.
  FileSpec& Payload(std::string raw) { payload = std::move(raw); return *this; }

  std::string name;
  std::string data;
  std::uint16_t method = 8;
  std::uint16_t flags = 0;
  std::uint16_t madeBy = kMadeByUnix;
  std::uint32_t external = 0100644u << 16;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0x21;  // 1980-01-01
  bool zip64 = false;            ///< sizes and offset only in the ZIP64 extra fields
  // Unset means the true value is written. Being optional, these fields also allow zero to be
  // claimed.
  std::optional<std::uint32_t> crc;
  std::optional<std::uint64_t> compressedSize;
  std::optional<std::uint64_t> uncompressedSize;
  std::optional<std::uint64_t> offset;
  std::optional<std::string> payload;  ///< raw bytes stored instead of the (compressed) data
};

/// The archive's end: classic by default, ZIP64 on request, any value claimable.
struct ArchiveSpec {
  ArchiveSpec& Zip64End() { zip64End = true; return *this; }
  // Without Zip64End only the low 16 bits of the count are written, so claims above 65535 need the
  // ZIP64 record to arrive whole.
  ArchiveSpec& ClaimEntryCount(std::uint64_t v) { entryCount = v; return *this; }
  ArchiveSpec& ClaimDirectorySize(std::uint64_t v) { directorySize = v; return *this; }
  ArchiveSpec& ClaimDirectoryOffset(std::uint64_t v) { directoryOffset = v; return *this; }
  ArchiveSpec& Comment(std::string c) { comment = std::move(c); return *this; }
  /// Adds a central directory record pointing at the local header of an earlier file.
  ArchiveSpec& RecordAgain(std::size_t index) { extraRecordsFor.push_back(index); return *this; }

  bool zip64End = false;  ///< ZIP64 end record and locator, with a saturated classic end record
  std::optional<std::uint64_t> entryCount;
  std::optional<std::uint64_t> directorySize;
  std::optional<std::uint64_t> directoryOffset;
  std::string comment;
  // Indexes into the file list. These records follow the regular ones and raise the true entry
  // count; an index out of range makes BuildZip throw.
  std::vector<std::size_t> extraRecordsFor;
};

inline std::string Deflate(std::string_view data) {
  z_stream s{};
  // Negative window bits select raw deflate without the zlib header and trailer, which is the form
  // ZIP entries hold.
  if (deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // deflateBound gives room for the worst case, so a single call with Z_FINISH can complete the
  // stream; anything but Z_STREAM_END is treated as a failure.
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

inline std::uint32_t Crc32(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

/// Deterministic bytes that do not compress.
inline std::string NoiseBytes(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  // A xorshift generator stays at zero forever once it is there, so the lowest bit is forced on.
  // As a result seeds 2 and 3 produce the same bytes.
  std::uint32_t x = seed | 1u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return out;
}

// Appends integers in little-endian order, as ZIP requires, whatever the machine's own byte order.
// The setters take 64-bit values and silently keep only the low bytes: U16(0x12345) writes 45 23.
class Bytes {
 public:
  void U16(std::uint64_t v) { Put(v, 2); }
  void U32(std::uint64_t v) { Put(v, 4); }
  void U64(std::uint64_t v) { Put(v, 8); }
  void Raw(std::string_view s) { out_.append(s); }
  std::size_t size() const { return out_.size(); }
  std::string& str() { return out_; }

 private:
  void Put(std::uint64_t v, int bytes) {
    // The lowest byte goes first, so 0x04034b50 comes out as 50 4b 03 04, the letters PK followed
    // by 3 and 4.
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string out_;
};

// In a classic field 0xFFFFFFFF tells readers to look in the ZIP64 extra field. Larger values are
// clamped to that mark instead of being cut to a misleading small number.
inline std::uint32_t Saturate32(std::uint64_t v) { return v >= 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

// Writes the archive front to back: local headers with their data, the central directory, then the
// end records. Local headers tell the truth about the data written, and claims are applied from
// the directory on, so a reader meets the contradiction between the two.
inline std::string BuildZip(const std::vector<FileSpec>& files, const ArchiveSpec& archive = {}) {
  struct Written {
    std::uint64_t offset, compressed, uncompressed;
    std::uint32_t crc;
  };
  Bytes b;
  std::vector<Written> written;
  for (const FileSpec& f : files) {
    const std::string stored = f.payload ? *f.payload : (f.method == 8 ? Deflate(f.data) : f.data);
    // Taken before the header is written, so the size so far is this entry's header offset.
    Written w{b.size(), stored.size(), f.data.size(), Crc32(f.data)};
    std::string extra;
    if (f.zip64) {
      Bytes x;
      x.U16(0x0001);
      // The local extra field holds two 8-byte sizes, uncompressed first. The directory's version
      // below adds the offset and so declares 24 bytes.
      x.U16(16);
      x.U64(w.uncompressed);
      x.U64(w.compressed);
      extra = x.str();
    }
    b.U32(0x04034b50);
    b.U16(f.zip64 ? 45 : 20);
    b.U16(f.flags);
    b.U16(f.method);
    b.U16(f.dosTime);
    b.U16(f.dosDate);
    b.U32(w.crc);
    b.U32(f.zip64 ? 0xFFFFFFFFu : w.compressed);
    b.U32(f.zip64 ? 0xFFFFFFFFu : w.uncompressed);
    b.U16(f.name.size());
    b.U16(extra.size());
    b.Raw(f.name);
    b.Raw(extra);
    b.Raw(stored);
    written.push_back(w);
  }

  const std::uint64_t directoryOffset = b.size();
  std::uint64_t records = 0;
  // Shared by the regular records and the repeated ones. It reads the claims from the FileSpec and
  // falls back to what was really written.
  auto record = [&](const FileSpec& f, const Written& w) {
    const std::uint64_t compressed = f.compressedSize.value_or(w.compressed);
    const std::uint64_t uncompressed = f.uncompressedSize.value_or(w.uncompressed);
    const std::uint64_t offset = f.offset.value_or(w.offset);
    std::string extra;
    if (f.zip64) {
      Bytes x;
      x.U16(0x0001);
      x.U16(24);
      x.U64(uncompressed);
      x.U64(compressed);
      x.U64(offset);
      extra = x.str();
    }
    b.U32(0x02014b50);
    b.U16(f.madeBy);
    b.U16(f.zip64 ? 45 : 20);
    b.U16(f.flags);
    b.U16(f.method);
    b.U16(f.dosTime);
    b.U16(f.dosDate);
    b.U32(f.crc.value_or(w.crc));
    b.U32(f.zip64 ? 0xFFFFFFFFu : Saturate32(compressed));
    b.U32(f.zip64 ? 0xFFFFFFFFu : Saturate32(uncompressed));
    b.U16(f.name.size());
    b.U16(extra.size());
    b.U16(0);  // comment
    b.U16(0);  // disk
    b.U16(0);  // internal attributes
    b.U32(f.external);
    b.U32(f.zip64 ? 0xFFFFFFFFu : Saturate32(offset));
    b.Raw(f.name);
    b.Raw(extra);
    ++records;
  };
  for (std::size_t i = 0; i < files.size(); ++i) record(files[i], written[i]);
  for (std::size_t i : archive.extraRecordsFor) record(files.at(i), written.at(i));
  // Measured after the repeated records, so the true size includes them.
  const std::uint64_t directorySize = b.size() - directoryOffset;

  const std::uint64_t count = archive.entryCount.value_or(records);
  const std::uint64_t size = archive.directorySize.value_or(directorySize);
  const std::uint64_t offset = archive.directoryOffset.value_or(directoryOffset);
  if (archive.zip64End) {
    const std::uint64_t recordOffset = b.size();
    b.U32(0x06064b50);
    // The length of what follows this field: two 2-byte versions, two 4-byte disk numbers and four
    // 8-byte values make 44.
    b.U64(44);
    b.U16(45);
    b.U16(45);
    b.U32(0);
    b.U32(0);
    b.U64(count);
    b.U64(count);
    b.U64(size);
    b.U64(offset);
    // The locator, 20 bytes directly before the classic end record, through which a reader finds
    // the ZIP64 end record.
    b.U32(0x07064b50);
    b.U32(0);
    b.U64(recordOffset);
    b.U32(1);
  }
  b.U32(0x06054b50);
  b.U16(0);
  b.U16(0);
  // With a ZIP64 end the classic fields are saturated, so the real or claimed values stand in the
  // 64-bit record alone.
  b.U16(archive.zip64End ? 0xFFFF : count);
  b.U16(archive.zip64End ? 0xFFFF : count);
  b.U32(archive.zip64End ? 0xFFFFFFFFu : size);
  b.U32(archive.zip64End ? 0xFFFFFFFFu : offset);
  b.U16(archive.comment.size());
  b.Raw(archive.comment);
  return std::move(b.str());
}

// Returns a view, not a copy. The string must outlive whatever reads through it, so don't pass a
// temporary whose bytes are needed after the statement.
inline std::span<const std::byte> AsBytes(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

}  // namespace wd::zip::testing
