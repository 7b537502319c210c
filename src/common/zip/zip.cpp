// ZIP reading on zlib: end record search, central directory parsing with every offset and count
// checked against the bytes present, and bounded-memory streaming of entry content.
#include "common/zip/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/file_ops.h"
#include "platform/new_file.h"

namespace fs = std::filesystem;

namespace wd::zip {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kDirectoryHeaderSignature = 0x02014b50;
constexpr std::uint32_t kDirectoryEndSignature = 0x06054b50;
constexpr std::uint32_t kDirectory64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDirectory64EndSignature = 0x06064b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kDirectoryHeaderSize = 46;
constexpr std::size_t kDirectoryEndSize = 22;
constexpr std::size_t kDirectory64LocatorSize = 20;
constexpr std::size_t kDirectory64EndSize = 56;
// The end record sits within the last 22 bytes plus the longest comment.
constexpr std::size_t kEndSearchSize = kDirectoryEndSize + 0xFFFF;

constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint8_t kHostMacOs = 19;

// Large reads and writes keep system calls few; one buffer of each per open entry, whatever
// the entry's size.
constexpr std::size_t kIoBufferSize = 256 * 1024;
// A central directory record is at most 46 + 3 * 65535 bytes; the window holds any one whole.
constexpr std::size_t kDirectoryWindowSize = 256 * 1024;
// zlib counts in 32-bit units; larger caller buffers are filled in several steps.
constexpr std::size_t kMaxStep = std::size_t{1} << 30;

std::uint16_t Le16(const std::byte* p) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) | (std::to_integer<unsigned>(p[1]) << 8));
}
std::uint32_t Le32(const std::byte* p) {
  return static_cast<std::uint32_t>(Le16(p)) | (static_cast<std::uint32_t>(Le16(p + 2)) << 16);
}
std::uint64_t Le64(const std::byte* p) {
  return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

// offset + size <= limit, without overflow.
bool FitsBelow(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

Error NotValid() { return Error("zip: not a valid zip file"); }
Error UnexpectedEnd() { return Error("zip: unexpected end of data"); }

Error Wrapped(const std::string& prefix, const Error& cause) {
  if (prefix.empty()) return cause;
  return Error(prefix + cause.Message(), cause);
}

class FileSource final : public Source {
 public:
  explicit FileSource(std::string pathText) : pathText_(std::move(pathText)) {}

  Status Open() {
    const fs::path native = NativePath(pathText_);
    file_.pubsetbuf(nullptr, 0);  // unbuffered: every read is already large
    errno = 0;
    if (file_.open(native, std::ios::in | std::ios::binary) == nullptr) {
      return Fail(files::ErrnoFileError("open", pathText_, std::errc::no_such_file_or_directory));
    }
    std::error_code ec;
    if (fs::is_directory(native, ec)) {
      return Fail(files::FileError("open", pathText_, std::make_error_code(std::errc::is_a_directory)));
    }
    const auto end = file_.pubseekoff(0, std::ios::end, std::ios::in);
    if (end == std::streampos(-1)) return Fail(files::ErrnoFileError("seek", pathText_, std::errc::io_error));
    size_ = static_cast<std::uint64_t>(static_cast<std::streamoff>(end));
    position_ = size_;
    return Ok();
  }

  std::uint64_t Size() const override { return size_; }

  Status ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override {
    if (!FitsBelow(offset, buffer.size(), size_)) return Fail(UnexpectedEnd());
    if (offset != position_) {
      if (file_.pubseekpos(static_cast<std::streamoff>(offset), std::ios::in) == std::streampos(-1)) {
        position_ = std::numeric_limits<std::uint64_t>::max();
        return Fail(files::ErrnoFileError("seek", pathText_, std::errc::io_error));
      }
      position_ = offset;
    }
    std::size_t done = 0;
    while (done < buffer.size()) {
      const std::size_t step = std::min(buffer.size() - done, kMaxStep);
      const auto got = file_.sgetn(reinterpret_cast<char*>(buffer.data() + done), static_cast<std::streamsize>(step));
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    position_ += done;
    if (done != buffer.size()) return Fail(UnexpectedEnd());
    return Ok();
  }

 private:
  std::string pathText_;
  std::filebuf file_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;  ///< where the next read starts without a seek
};

class MemoryBytes final : public Source {
 public:
  explicit MemoryBytes(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  Status ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override {
    if (!FitsBelow(offset, buffer.size(), bytes_.size())) return Fail(UnexpectedEnd());
    if (!buffer.empty()) std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
    return Ok();
  }

 private:
  std::span<const std::byte> bytes_;
};

// Sequential reads of the central directory through a fixed window.
class DirectoryReader {
 public:
  DirectoryReader(Source& source, std::uint64_t begin, std::uint64_t end)
      : source_(source), next_(begin), end_(end), window_(std::min<std::uint64_t>(kDirectoryWindowSize, end - begin)) {}

  // The next `size` bytes, valid until the next call; fails when the directory ends first.
  Result<const std::byte*> Take(std::size_t size) {
    if (size > window_.size()) {
      // Only possible when the directory is smaller than the record it claims to hold.
      return Fail(Error("zip: central directory record runs past the end of the directory"));
    }
    if (used_ - start_ < size) {
      std::memmove(window_.data(), window_.data() + start_, used_ - start_);
      used_ -= start_;
      start_ = 0;
      const std::size_t room = window_.size() - used_;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, end_ - next_));
      if (auto read = source_.ReadAt(next_, std::span(window_).subspan(used_, want)); !read) return Fail(read.error());
      next_ += want;
      used_ += want;
      if (used_ < size) return Fail(Error("zip: central directory record runs past the end of the directory"));
    }
    const std::byte* out = window_.data() + start_;
    start_ += size;
    return out;
  }

 private:
  Source& source_;
  std::uint64_t next_;  ///< source offset of the first byte not yet in the window
  std::uint64_t end_;
  std::vector<std::byte> window_;
  std::size_t start_ = 0;  ///< first unread byte in the window
  std::size_t used_ = 0;   ///< bytes held in the window
};

Timestamp DecodeDosTime(std::uint16_t date, std::uint16_t time) {
  Timestamp t;
  t.year = 1980 + (date >> 9);
  t.month = (date >> 5) & 0x0F;
  t.day = date & 0x1F;
  t.hour = time >> 11;
  t.minute = (time >> 5) & 0x3F;
  t.second = (time & 0x1F) * 2;
  return t;
}

fs::perms DecodePermissions(std::uint16_t madeBy, std::uint32_t external, bool isDirectory) {
  const auto host = static_cast<std::uint8_t>(madeBy >> 8);
  if (host == kHostUnix || host == kHostMacOs) {
    const std::uint32_t mode = (external >> 16) & 0777;  // never set-user-id and the like
    if (mode != 0) return fs::perms(mode);
  }
  std::uint32_t mode = isDirectory ? 0755 : 0644;
  if ((external & 0x01) != 0) mode &= ~std::uint32_t{0222};  // MS-DOS read-only attribute
  return fs::perms(mode);
}

struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;  ///< where the directory must end: the first end record
};

Result<Directory> ReadDirectoryEnd(Source& source) {
  const std::uint64_t fileSize = source.Size();
  if (fileSize < kDirectoryEndSize) return Fail(NotValid());
  const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndSearchSize));
  const std::uint64_t tailStart = fileSize - tailSize;
  std::vector<std::byte> tail(tailSize);
  if (auto read = source.ReadAt(tailStart, tail); !read) return Fail(read.error());

  // The last signature whose record and comment fit in the file.
  std::optional<std::size_t> found;
  for (std::size_t i = tailSize - kDirectoryEndSize + 1; i-- > 0;) {
    if (Le32(&tail[i]) != kDirectoryEndSignature) continue;
    if (i + kDirectoryEndSize + Le16(&tail[i + 20]) <= tailSize) {
      found = i;
      break;
    }
  }
  if (!found) return Fail(NotValid());
  const std::byte* end = &tail[*found];
  const std::uint64_t endOffset = tailStart + *found;
  Directory dir;
  dir.entries = Le16(end + 10);
  dir.size = Le32(end + 12);
  dir.offset = Le32(end + 16);
  dir.limit = endOffset;

  if (dir.entries == 0xFFFF || dir.size == 0xFFFFFFFF || dir.offset == 0xFFFFFFFF) {
    // ZIP64: a locator right before the end record points at the 64-bit end record. Without a
    // locator the saturated values are taken as they are.
    if (endOffset >= kDirectory64LocatorSize) {
      std::byte locator[kDirectory64LocatorSize];
      if (auto read = source.ReadAt(endOffset - kDirectory64LocatorSize, locator); !read) return Fail(read.error());
      if (Le32(locator) == kDirectory64LocatorSignature) {
        const std::uint64_t recordOffset = Le64(locator + 8);
        if (!FitsBelow(recordOffset, kDirectory64EndSize, endOffset - kDirectory64LocatorSize)) return Fail(NotValid());
        std::byte record[kDirectory64EndSize];
        if (auto read = source.ReadAt(recordOffset, record); !read) return Fail(read.error());
        if (Le32(record) != kDirectory64EndSignature) return Fail(NotValid());
        dir.entries = Le64(record + 32);
        dir.size = Le64(record + 40);
        dir.offset = Le64(record + 48);
        dir.limit = recordOffset;
      }
    }
  }
  if (!FitsBelow(dir.offset, dir.size, dir.limit)) {
    return Fail(Error("zip: central directory (offset " + std::to_string(dir.offset) + ", size " +
                      std::to_string(dir.size) + ") lies outside the file"));
  }
  // Every record takes at least 46 bytes: a larger count is a lie, and must not size anything.
  if (dir.entries > dir.size / kDirectoryHeaderSize) {
    return Fail(Error("zip: " + std::to_string(dir.entries) + " entries cannot fit in a central directory of " +
                      std::to_string(dir.size) + " bytes"));
  }
  return dir;
}

// Takes the 64-bit values of the ZIP64 extra field for the 32-bit fields that are saturated.
Status ApplyZip64Extra(const std::byte* extra, std::size_t size, Entry& entry, std::uint64_t entryIndex) {
  bool needUncompressed = entry.uncompressedSize == 0xFFFFFFFF;
  bool needCompressed = entry.compressedSize == 0xFFFFFFFF;
  bool needOffset = entry.localHeaderOffset == 0xFFFFFFFF;
  for (std::size_t pos = 0; size - pos >= 4;) {
    const std::uint16_t id = Le16(extra + pos);
    const std::size_t fieldSize = Le16(extra + pos + 2);
    pos += 4;
    if (fieldSize > size - pos) break;  // a truncated trailing field is ignored, as by most readers
    if (id == kZip64ExtraId) {
      const std::byte* field = extra + pos;
      std::size_t left = fieldSize;
      auto take = [&](std::uint64_t& value) -> bool {
        if (left < 8) return false;
        value = Le64(field);
        field += 8;
        left -= 8;
        return true;
      };
      if (needUncompressed && !take(entry.uncompressedSize)) break;
      needUncompressed = false;
      if (needCompressed && !take(entry.compressedSize)) break;
      needCompressed = false;
      if (needOffset && !take(entry.localHeaderOffset)) break;
      needOffset = false;
    }
    pos += fieldSize;
  }
  // An uncompressed size of exactly 2^32-1 without the field is possible in old archives; a
  // saturated compressed size or offset is not.
  if (needCompressed || needOffset) {
    return Fail(Error("zip: ZIP64 sizes of entry " + std::to_string(entryIndex) + " are missing"));
  }
  return Ok();
}

Result<Entry> ReadDirectoryRecord(DirectoryReader& reader, std::uint64_t index) {
  auto header = reader.Take(kDirectoryHeaderSize);
  if (!header) return Fail(header.error());
  const std::byte* h = *header;
  if (Le32(h) != kDirectoryHeaderSignature) {
    return Fail(Error("zip: central directory record " + std::to_string(index) + " has no valid signature"));
  }
  Entry entry;
  const std::uint16_t madeBy = Le16(h + 4);
  entry.flags = Le16(h + 8);
  entry.method = Le16(h + 10);
  entry.modified = DecodeDosTime(Le16(h + 14), Le16(h + 12));
  entry.crc32 = Le32(h + 16);
  entry.compressedSize = Le32(h + 20);
  entry.uncompressedSize = Le32(h + 24);
  const std::size_t nameSize = Le16(h + 28);
  const std::size_t extraSize = Le16(h + 30);
  const std::size_t commentSize = Le16(h + 32);
  const std::uint32_t external = Le32(h + 38);
  entry.localHeaderOffset = Le32(h + 42);

  auto name = reader.Take(nameSize);
  if (!name) return Fail(name.error());
  entry.name.assign(reinterpret_cast<const char*>(*name), nameSize);
  if (entry.name.find('\0') != std::string::npos) {
    return Fail(Error("zip: name of entry " + std::to_string(index) + " contains a NUL byte"));
  }
  entry.isDirectory = !entry.name.empty() && entry.name.back() == '/';
  entry.permissions = DecodePermissions(madeBy, external, entry.isDirectory);

  auto extra = reader.Take(extraSize);
  if (!extra) return Fail(extra.error());
  if (auto zip64 = ApplyZip64Extra(*extra, extraSize, entry, index); !zip64) return Fail(zip64.error());
  if (auto comment = reader.Take(commentSize); !comment) return Fail(comment.error());
  return entry;
}

// State shared by both methods: where the compressed bytes are, and the running checks.
class ReaderBase : public EntryReader {
 public:
  ReaderBase(std::shared_ptr<Source> source, const Entry& entry, std::uint64_t dataOffset)
      : source_(std::move(source)),
        name_(entry.name),
        next_(dataOffset),
        compressedLeft_(entry.compressedSize),
        expectedSize_(entry.uncompressedSize),
        expectedCrc_(entry.crc32) {}

  Result<std::size_t> Read(std::span<std::byte> buffer) final {
    if (error_) return Fail(*error_);
    if (done_ || buffer.empty()) return 0;
    auto produced = Produce(buffer.first(std::min(buffer.size(), kMaxStep)));
    if (produced) produced = Account(buffer.first(*produced));
    if (!produced) error_ = produced.error();
    return produced;
  }

 protected:
  // Fills the front of `out` and returns the count; sets ended_ when the data is complete.
  virtual Result<std::size_t> Produce(std::span<std::byte> out) = 0;

  // The next compressed bytes, never past the entry's compressed size.
  Result<std::size_t> Fetch(std::span<std::byte> into) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), compressedLeft_));
    if (size == 0) return 0;
    if (auto read = source_->ReadAt(next_, into.first(size)); !read) {
      return Fail(Error("zip: unexpected end of data in " + name_, read.error()));
    }
    next_ += size;
    compressedLeft_ -= size;
    return size;
  }

  const std::string& name() const { return name_; }
  std::uint64_t compressedLeft() const { return compressedLeft_; }
  bool ended_ = false;

 private:
  // Runs the checksum and size checks over what Produce delivered; at the end, the final verdict.
  Result<std::size_t> Account(std::span<const std::byte> out) {
    const std::size_t count = out.size();
    if (count > 0) {
      crc_ = static_cast<std::uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(count)));
    }
    produced_ += count;
    if (produced_ > expectedSize_) return Fail(Error("zip: size mismatch"));
    if (!ended_) return count;
    if (produced_ != expectedSize_) return Fail(Error("zip: size mismatch"));
    if (crc_ != expectedCrc_) return Fail(Error("zip: checksum error"));
    done_ = true;
    return count;
  }

  std::shared_ptr<Source> source_;
  std::string name_;
  std::uint64_t next_;
  std::uint64_t compressedLeft_;
  std::uint64_t expectedSize_;
  std::uint32_t expectedCrc_;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool done_ = false;
  std::optional<Error> error_;
};

class StoredReader final : public ReaderBase {
 public:
  using ReaderBase::ReaderBase;

 private:
  Result<std::size_t> Produce(std::span<std::byte> out) override {
    auto got = Fetch(out);  // straight into the caller's buffer
    if (got && compressedLeft() == 0) ended_ = true;
    return got;
  }
};

class InflateReader final : public ReaderBase {
 public:
  InflateReader(std::shared_ptr<Source> source, const Entry& entry, std::uint64_t dataOffset)
      : ReaderBase(std::move(source), entry, dataOffset),
        input_(static_cast<std::size_t>(std::min<std::uint64_t>(kIoBufferSize, entry.compressedSize))) {}
  ~InflateReader() override {
    if (initialised_) inflateEnd(&stream_);
  }
  InflateReader(const InflateReader&) = delete;
  InflateReader& operator=(const InflateReader&) = delete;

  Status Init() {
    stream_ = {};
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) return Fail(Error("zip: cannot start inflating " + name()));
    initialised_ = true;
    return Ok();
  }

 private:
  Result<std::size_t> Produce(std::span<std::byte> out) override {
    if (input_.empty()) {
      // No compressed bytes at all: an empty entry written without a deflate block.
      ended_ = true;
      return 0;
    }
    // Inflate straight into the caller's buffer until something comes out or the stream ends.
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    while (stream_.avail_out == out.size()) {
      if (stream_.avail_in == 0) {
        auto got = Fetch(input_);
        if (!got) return Fail(got.error());
        stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
        stream_.avail_in = static_cast<uInt>(*got);
      }
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      if (rc == Z_OK) continue;
      if (rc == Z_BUF_ERROR && stream_.avail_in == 0) {
        if (compressedLeft() == 0) return Fail(Error("zip: unexpected end of data in " + name()));
        continue;
      }
      std::string why = stream_.msg != nullptr ? stream_.msg : ("zlib error " + std::to_string(rc));
      return Fail(Error("zip: invalid compressed data in " + name() + ": " + why));
    }
    return out.size() - stream_.avail_out;
  }

  std::vector<std::byte> input_;
  z_stream stream_{};
  bool initialised_ = false;
};

}  // namespace

Result<std::shared_ptr<Source>> OpenFileSource(std::string_view pathText) {
  auto source = std::make_shared<FileSource>(std::string(pathText));
  if (auto opened = source->Open(); !opened) return Fail(opened.error());
  return std::shared_ptr<Source>(std::move(source));
}

std::shared_ptr<Source> MemorySource(std::span<const std::byte> bytes) { return std::make_shared<MemoryBytes>(bytes); }

Result<Archive> Archive::Open(std::string_view pathText) {
  auto source = OpenFileSource(pathText);
  if (!source) return Fail(source.error());
  return Open(std::move(*source));
}

Result<Archive> Archive::Open(std::shared_ptr<Source> source) {
  auto dir = ReadDirectoryEnd(*source);
  if (!dir) return Fail(dir.error());

  std::vector<Entry> entries;
  // The count is bounded by the directory's bytes, but a lying one must not reserve gigabytes
  // before the first bad record is seen; larger archives grow the list as records prove real.
  entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(dir->entries, 4096)));
  DirectoryReader reader(*source, dir->offset, dir->offset + dir->size);
  for (std::uint64_t i = 0; i < dir->entries; ++i) {
    auto entry = ReadDirectoryRecord(reader, i);
    if (!entry) return Fail(entry.error());
    // The local header, the name and the data must all lie before the central directory.
    if (!FitsBelow(entry->localHeaderOffset, kLocalHeaderSize + entry->name.size(), dir->offset) ||
        !FitsBelow(entry->localHeaderOffset + kLocalHeaderSize + entry->name.size(), entry->compressedSize,
                   dir->offset)) {
      return Fail(Error("zip: entry " + entry->name + " lies outside the file's data"));
    }
    entries.push_back(std::move(*entry));
  }

  // No two entries may share bytes: each record's header, name and data end before the next one
  // begins (a lower bound, as the local extra field is not read here).
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].localHeaderOffset < entries[b].localHeaderOffset;
  });
  for (std::size_t k = 1; k < order.size(); ++k) {
    const Entry& before = entries[order[k - 1]];
    const Entry& after = entries[order[k]];
    const std::uint64_t end = before.localHeaderOffset + kLocalHeaderSize + before.name.size() + before.compressedSize;
    if (end > after.localHeaderOffset) {
      return Fail(Error("zip: entries " + before.name + " and " + after.name + " overlap"));
    }
  }
  return Archive(std::move(source), std::move(entries), dir->offset);
}

Result<std::unique_ptr<EntryReader>> Archive::Open(const Entry& entry) const {
  if ((entry.flags & kFlagEncrypted) != 0) {
    return Fail(Error("zip: encrypted entry " + entry.name + " is not supported"));
  }
  if (entry.method != kMethodStored && entry.method != kMethodDeflate) {
    return Fail(Error("zip: unsupported compression method " + std::to_string(entry.method) + " for " + entry.name));
  }
  if (!FitsBelow(entry.localHeaderOffset, kLocalHeaderSize, directoryOffset_)) {
    return Fail(Error("zip: local header of " + entry.name + " lies outside the file's data"));
  }
  std::byte header[kLocalHeaderSize];
  if (auto read = source_->ReadAt(entry.localHeaderOffset, header); !read) return Fail(read.error());
  if (Le32(header) != kLocalHeaderSignature) return Fail(Error("zip: invalid local header for " + entry.name));
  const std::uint64_t dataOffset = entry.localHeaderOffset + kLocalHeaderSize + Le16(header + 26) + Le16(header + 28);
  if (!FitsBelow(dataOffset, entry.compressedSize, directoryOffset_)) {
    return Fail(Error("zip: data of " + entry.name + " runs into the central directory"));
  }
  if (entry.method == kMethodStored) return std::unique_ptr<EntryReader>(std::make_unique<StoredReader>(source_, entry, dataOffset));
  auto reader = std::make_unique<InflateReader>(source_, entry, dataOffset);
  if (auto init = reader->Init(); !init) return Fail(init.error());
  return std::unique_ptr<EntryReader>(std::move(reader));
}

Status Archive::ExtractTo(const Entry& entry, std::string_view targetPathText, const ExtractOptions& options) const {
  auto reader = Open(entry);
  if (!reader) return Fail(Wrapped(options.openEntryPrefix, reader.error()));

  const fs::path target = NativePath(targetPathText);
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    if (!fs::is_directory(parent, ec)) {
      if (auto made = files::CreateDirectories(PathText(parent), options.parentPermissions); !made) {
        return Fail(Wrapped(options.createParentPrefix, made.error()));
      }
    }
  }

  // A new file, whatever had the name (an earlier entry of the same name, a link) removed first
  // and never followed. A copy that fails removes what it wrote: a partly written entry must not
  // be found and taken for the whole.
  auto file = platform::NewFile::Create(target);
  if (!file) return Fail(Wrapped(options.createFilePrefix, file.error()));
  auto fail = [&](Error e) {
    (void)file->Close();
    (void)platform::RemoveFile(target);
    return Fail(std::move(e));
  };

  std::vector<std::byte> buffer(kIoBufferSize);
  for (;;) {
    auto got = (*reader)->Read(buffer);
    if (!got) return fail(Wrapped(options.copyPrefix, got.error()));
    if (*got == 0) break;
    if (Status put = file->Write(std::span(buffer.data(), *got)); !put) return fail(Wrapped(options.copyPrefix, put.error()));
  }
  if (Status closed = file->Close(); !closed) return fail(Wrapped(options.copyPrefix, closed.error()));

  // Applied once written: bits without owner-write would otherwise forbid the writing.
  if (Status set = platform::SetPermissions(target, entry.permissions); !set) {
    return fail(Wrapped(options.createFilePrefix, files::RetoldFileError(set.error(), "chmod", target, targetPathText)));
  }
  return Ok();
}

namespace {

/// Whether a path element names one of the devices that Windows opens in every folder (CON, PRN,
/// AUX, NUL, COM1-COM9, LPT1-LPT9, and COM and LPT with a superscript 1, 2 or 3, which Windows
/// takes for those digits), in any case, with or without an extension, with trailing blanks or
/// dots (which Windows drops).
bool IsDeviceName(std::string_view element) {
  std::string_view base = element.substr(0, element.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (base.size() == 3) {
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
      if (EqualFoldASCII(base, device)) return true;
    }
    return false;
  }
  const bool port = base.size() >= 4 && (EqualFoldASCII(base.substr(0, 3), "COM") || EqualFoldASCII(base.substr(0, 3), "LPT"));
  if (!port) return false;
  const std::string_view digit = base.substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // "¹" "²" "³" in UTF-8.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

std::optional<std::string> SafeJoin(std::string_view folderText, std::string_view entryName) {
  if (folderText.empty() || entryName.empty()) return std::nullopt;
  if (entryName.find('\0') != std::string_view::npos || entryName.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
  if (isSeparator(entryName.front())) return std::nullopt;

  std::vector<std::string_view> kept;
  std::size_t pos = 0;
  while (pos <= entryName.size()) {
    std::size_t end = pos;
    while (end < entryName.size() && !isSeparator(entryName[end])) ++end;
    const std::string_view element = entryName.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (kept.empty()) return std::nullopt;  // climbs above the folder
      kept.pop_back();
      continue;
    }
    if (element.find_first_not_of(". ") == std::string_view::npos) return std::nullopt;
    if (IsDeviceName(element)) return std::nullopt;
    kept.push_back(element);
  }
  if (kept.empty()) return std::nullopt;

  std::string out(folderText);
  while (out.size() > 1 && isSeparator(out.back())) out.pop_back();
  if (!isSeparator(out.back())) out.push_back('\\');
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('\\');
    out.append(kept[i]);
  }
  return out;
}

}  // namespace wd::zip
