// ZIP reader: listings, content, permission bits, ZIP64, refusals of lying or broken archives,
// extraction into files and the name policy; archives are built here (on Windows under Wine too).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/paths.h"
#include "common/zip/zip.h"
#include "unit/common/zip/zip_writer.h"

namespace wd::zip {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveSpec;
using testing::AsBytes;
using testing::BuildZip;
using testing::FileSpec;
using File = testing::FileSpec;
using testing::kMadeByMsDos;
using testing::kMadeByUnix;
using testing::NoiseBytes;

// Only the owner-write bit survives on Windows; elsewhere the bits are kept as given.
const bool kOnlyWriteBit = fs::path::preferred_separator == '\\';

// Numbers the lines so that no two are alike, which lets a lost, repeated or moved block show up
// in a comparison. The last line is cut wherever the requested length falls, so TextOf(1000) is
// exactly 1000 bytes long.
std::string TextOf(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) out += "line " + std::to_string(i) + " of a compressible text\n";
  out.resize(size);
  return out;
}

// Reads the whole entry with the given buffer size; the error, if any, ends the read.
struct ReadOutcome {
  std::string content;
  std::optional<Error> error;
};
// Collects failures of both stages, opening the entry and reading it, in the same error field.
// Content that arrived before a read error is kept, which the checksum test relies on. The buffer
// size must not be zero, because a read into an empty buffer yields 0 and would be taken for the
// end of the entry.
ReadOutcome ReadAll(const Archive& archive, const Entry& entry, std::size_t bufferSize = 4096) {
  ReadOutcome out;
  auto reader = archive.Open(entry);
  if (!reader) {
    out.error = reader.error();
    return out;
  }
  std::vector<std::byte> buffer(bufferSize);
  for (;;) {
    auto got = (*reader)->Read(buffer);
    if (!got) {
      out.error = got.error();
      return out;
    }
    if (*got == 0) return out;
    out.content.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
}

class ZipFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the random seed and the test's name, so tests of this fixture don't
    // share files within a run. A later run can arrive at the same name, which is why the folder
    // is emptied before use.
    root_ = fs::temp_directory_path() / ("wd-zip-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // Extraction tests leave read-only files behind, and Windows refuses to delete those, so the
    // owner's rights are restored before the removal. The error_code overloads keep a failed
    // cleanup from throwing.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
      // A separate error variable is used here because the loop stops once ec is set; one entry
      // whose rights can't be changed must not end the walk over the rest.
      std::error_code permEc;
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, permEc);
    }
    fs::remove_all(root_, ec);
  }
  // The program's own path texts use backslashes, often doubled.
  std::string Text(std::string_view rel) const { return PathText(root_) + "\\\\" + std::string(rel); }
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // caller can open the path. The returned path has the doubled backslash form of Text, so opening
  // an archive exercises that form too.
  std::string WriteArchive(const std::string& bytes, std::string_view name = "a.zip") const {
    std::ofstream(root_ / std::string(name), std::ios::binary) << bytes;
    return Text(name);
  }
  // A file that can't be opened yields an empty string, just like an empty file. Comparisons
  // should therefore expect some content, or check separately that the file exists.
  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path root_;
};

TEST_F(ZipFileTest, ListsEntriesInArchiveOrderAndReadsStoredAndDeflatedContent) {
  // The text part shrinks well, but the noise part does not, so the deflated entry stays above
  // half a megabyte and can't be taken in with one small input read.
  const std::string big = TextOf(700 * 1024) + NoiseBytes(600 * 1024, 7);  // several input refills
  const std::vector<FileSpec> files = {
      File("pkg/", "").Stored().Mode(040755),
      File("pkg/readme.txt", "hello, archive\n").Stored().Modified(((2024 - 1980) << 9) | (5 << 5) | 17, (13 << 11) | (45 << 5) | 15),
      File("pkg/big.bin", big),
      File("pkg/empty.txt", ""),
      File("pkg/noise", NoiseBytes(1000, 3)).Stored(),
      File("zeta-before-alpha.txt", TextOf(5000)),
      File("alpha.txt", "a"),
  };
  auto archive = Archive::Open(WriteArchive(BuildZip(files)));
  ASSERT_TRUE(archive.has_value()) << archive.error().Message();
  const auto& entries = archive->entries();
  ASSERT_EQ(entries.size(), files.size());
  // BuildZip writes the directory records in the order of files, so the same index names the same
  // file on both sides.
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    const Entry& e = entries[i];
    EXPECT_EQ(e.name, files[i].name);
    EXPECT_EQ(e.isDirectory, files[i].name.ends_with('/'));
    EXPECT_EQ(e.method, files[i].method);
    EXPECT_EQ(e.uncompressedSize, files[i].data.size());
    EXPECT_EQ(e.crc32, testing::Crc32(files[i].data));
    // The sizes cover output trickling out in tiny pieces and output larger than a whole entry.
    // Even the largest buffer, 1048576 bytes, is smaller than big.bin with its 1331200 bytes, so
    // that entry needs more than one read at every size.
    for (std::size_t bufferSize : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
      if (bufferSize == 1 && files[i].data.size() > 100000) continue;  // byte by byte only for the small ones
      ReadOutcome read = ReadAll(*archive, e, bufferSize);
      ASSERT_FALSE(read.error.has_value()) << read.error->Message();
      // Comparing inside EXPECT_TRUE keeps a failure from printing more than a megabyte of
      // content.
      EXPECT_TRUE(read.content == files[i].data) << "buffer " << bufferSize;
    }
  }
  // BuildZip compresses with the same function and settings, so the length can be computed again
  // here instead of being written down as a number.
  EXPECT_EQ(entries[2].compressedSize, testing::Deflate(big).size());
  // The DOS date counts years from 1980 and the DOS time counts seconds in steps of two. The
  // stored fields 44, 5, 17 and 13, 45, 15 must therefore come back as 2024-05-17 13:45:30.
  const Timestamp& t = entries[1].modified;
  EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second}),
            std::vector<int>({2024, 5, 17, 13, 45, 30}));
}

TEST_F(ZipFileTest, MissingFileAndFolderAreRefusedWithThePath) {
  auto missing = Archive::Open(Text("none.zip"));
  ASSERT_FALSE(missing.has_value());
  // Only the start of the message is compared, since the text after the path depends on the
  // operating system.
  EXPECT_TRUE(missing.error().Message().starts_with("open " + Text("none.zip") + ": ")) << missing.error().Message();
  auto folder = Archive::Open(PathText(root_));
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().Message().starts_with("open ")) << folder.error().Message();
}

TEST(ZipPermissions, FromUnixModeOrMsDosAttributes) {
  // The high byte of madeBy names the host system and decides how the attributes are read. For the
  // Unix and macOS rows the mode sits in the upper 16 bits: 0100755 << 16 gives 0755, while a mode
  // of zero falls back to 0644, or 0755 for a folder. For the DOS and NTFS rows only the low
  // attribute bits count: 0x01 takes the write bits away, turning 0644 into 0444 and a folder's
  // 0755 into 0555.
  struct Case {
    const char* name;
    std::uint16_t madeBy;
    std::uint32_t external;
    unsigned expected;
  } cases[] = {
      {"unix-exec", kMadeByUnix, 0100755u << 16, 0755},
      {"unix-private", kMadeByUnix, 0100600u << 16, 0600},
      {"unix-dir/", kMadeByUnix, 040700u << 16, 0700},
      {"unix-setuid", kMadeByUnix, 0104755u << 16, 0755},  // set-user-id is never passed on
      {"unix-no-mode", kMadeByUnix, 0, 0644},
      {"unix-no-mode-dir/", kMadeByUnix, 0x10, 0755},
      {"macos", 0x1314, 0100640u << 16, 0640},
      {"dos-archive-bit", kMadeByMsDos, 0x20, 0644},
      {"dos-read-only", kMadeByMsDos, 0x21, 0444},
      {"dos-dir/", kMadeByMsDos, 0x10, 0755},
      {"dos-read-only-dir/", kMadeByMsDos, 0x11, 0555},
      {"ntfs-read-only", 0x0A14, 0x01, 0444},
      {"dos-high-bits-ignored", kMadeByMsDos, (0100777u << 16) | 0x20, 0644},
  };
  std::vector<FileSpec> files;
  // The case name doubles as the entry name, and a trailing slash in it makes the entry a folder.
  for (const Case& c : cases) files.push_back(File(c.name, "").Stored().MadeBy(c.madeBy, c.external));
  const std::string bytes = BuildZip(files);
  auto archive = Archive::Open(MemorySource(AsBytes(bytes)));
  ASSERT_TRUE(archive.has_value()) << archive.error().Message();
  ASSERT_EQ(archive->entries().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(archive->entries()[i].permissions, fs::perms(cases[i].expected)) << cases[i].name;
  }
}

TEST(ZipZip64, SizesAndOffsetsFromExtraFieldsAndTheZip64EndRecord) {
  // Two entries keep their sizes and offset in the extra field and one uses the plain 32-bit
  // fields, so the reader has to decide for each entry, not once for the archive.
  const std::vector<FileSpec> files = {
      File("first.txt", TextOf(3000)).Zip64(),
      File("second.bin", NoiseBytes(2000, 9)).Stored().Zip64(),
      File("plain.txt", "not zip64"),
  };
  const std::string bytes = BuildZip(files, ArchiveSpec().Zip64End());
  auto archive = Archive::Open(MemorySource(AsBytes(bytes)));
  ASSERT_TRUE(archive.has_value()) << archive.error().Message();
  ASSERT_EQ(archive->entries().size(), 3u);
  // In a ZIP64 record the 32-bit fields hold 0xFFFFFFFF. An exact 2000 for the stored noise shows
  // that the size came from the extra field; reading the content below proves the offset, since a
  // wrong one would miss the local header.
  EXPECT_GT(archive->entries()[1].localHeaderOffset, 0u);
  EXPECT_EQ(archive->entries()[1].compressedSize, 2000u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    ReadOutcome read = ReadAll(*archive, archive->entries()[i]);
    ASSERT_FALSE(read.error.has_value()) << read.error->Message();
    EXPECT_EQ(read.content, files[i].data) << files[i].name;
  }
}

// Archives that must not open at all, each with the reason it gives.
TEST(ZipRefusals, BrokenOrLyingArchivesDoNotOpen) {
  const std::vector<FileSpec> two = {File("a.txt", TextOf(500)), File("b.txt", "bee")};
  const std::string good = BuildZip(two);
  // Long names make the directory 2 * (46 + 60) = 212 bytes. A claimed count of 3 needs at least 3
  // * 46 = 138 bytes, so it passes the early plausibility check and fails only when the third
  // record is read. With the short names of two, 102 bytes, it would be refused earlier with
  // another message.
  const std::vector<FileSpec> longNames = {File(std::string(60, 'a'), "1"), File(std::string(60, 'b'), "2")};
  // Counted back from the end: 22 bytes of end record without a comment, then two directory
  // records of 46 fixed bytes plus 5 bytes of name each. Those 102 bytes are the directory size
  // quoted in the messages below, so changing the names in two changes those texts as well.
  const std::uint64_t directoryOffset = good.size() - 22 - (2 * 46 + 10);
  std::string badDirectorySignature = good;
  badDirectorySignature[directoryOffset] = 'X';
  std::string locatorToNowhere = BuildZip(two, ArchiveSpec().Zip64End());
  // The classic end record takes the last 22 bytes and the locator the 20 before it. Inside the
  // locator the offset follows a 4-byte signature and a 4-byte disk number, hence the 8; this
  // replaces its lowest byte.
  locatorToNowhere[locatorToNowhere.size() - 22 - 20 + 8] = 0x7F;  // 64-bit end record offset

  struct Case {
    // Printed when a case fails, as the loop below has no other way to tell the rows apart.
    const char* what;
    // Some rows need their numbers explained. The overrunning comment declares 0x0010 = 16 bytes
    // with none following. The overflowing size is 2^64 - 9: added to a 30-byte header it wraps
    // round to 21, so a bounds check by plain addition would accept it. In the last overlap row
    // a.txt really occupies 30 + 5 + 4 = 39 bytes, where b.txt begins, but it claims 40 bytes of
    // data.
    std::string bytes;
    // The complete message, compared exactly. Several rows are damaged in similar ways, and the
    // text shows which check refused them.
    std::string error;
  } cases[] = {
      {"empty", "", "zip: not a valid zip file"},
      {"text", "just some text that is long enough to hold an end record", "zip: not a valid zip file"},
      {"cut end record", good.substr(0, good.size() - 5), "zip: not a valid zip file"},
      {"cut in half", good.substr(0, good.size() / 2), "zip: not a valid zip file"},
      {"comment runs past the end", good.substr(0, good.size() - 2) + std::string("\x10\x00", 2), "zip: not a valid zip file"},
      {"directory past the end", BuildZip(two, ArchiveSpec().ClaimDirectoryOffset(1u << 20)),
       "zip: central directory (offset 1048576, size 102) lies outside the file"},
      {"directory size past the end", BuildZip(two, ArchiveSpec().ClaimDirectorySize(5000)),
       "zip: central directory (offset " + std::to_string(directoryOffset) + ", size 5000) lies outside the file"},
      {"count larger than the directory holds", BuildZip(two, ArchiveSpec().ClaimEntryCount(60000)),
       "zip: 60000 entries cannot fit in a central directory of 102 bytes"},
      {"zip64 count larger than the directory holds", BuildZip(two, ArchiveSpec().Zip64End().ClaimEntryCount(1ull << 40)),
       "zip: 1099511627776 entries cannot fit in a central directory of 102 bytes"},
      {"count larger than the records present", BuildZip(longNames, ArchiveSpec().ClaimEntryCount(3)),
       "zip: central directory record runs past the end of the directory"},
      {"bad record signature", badDirectorySignature, "zip: central directory record 0 has no valid signature"},
      {"zip64 locator to nowhere", locatorToNowhere, "zip: not a valid zip file"},
      {"offset past the data", BuildZip({File("a.txt", "x").ClaimOffset(1u << 30)}),
       "zip: entry a.txt lies outside the file's data"},
      {"compressed size past the data", BuildZip({File("a.txt", "x").ClaimCompressedSize(1u << 30)}),
       "zip: entry a.txt lies outside the file's data"},
      {"zip64 offset past the data", BuildZip({File("a.txt", "x").Zip64().ClaimOffset(1ull << 62)}),
       "zip: entry a.txt lies outside the file's data"},
      {"zip64 sizes that overflow", BuildZip({File("a.txt", "x").Zip64().ClaimCompressedSize(~0ull - 8)}),
       "zip: entry a.txt lies outside the file's data"},
      {"saturated size without zip64 field", BuildZip({File("a.txt", "x").ClaimCompressedSize(0xFFFFFFFFu)}),
       "zip: ZIP64 sizes of entry 0 are missing"},
      {"overlapping entries", BuildZip(two, ArchiveSpec().RecordAgain(0)), "zip: entries a.txt and a.txt overlap"},
      {"entry data overlapping the next header",
       BuildZip({File("a.txt", "aaaa").Stored().ClaimCompressedSize(40).ClaimUncompressedSize(40),
                 File("b.txt", "b").Stored()}),
       "zip: entries a.txt and b.txt overlap"},
      {"NUL in a name", BuildZip({File(std::string("evil\0.txt", 9), "x")}),
       "zip: name of entry 0 contains a NUL byte"},
  };
  for (const Case& c : cases) {
    auto archive = Archive::Open(MemorySource(AsBytes(c.bytes)));
    // The assertion must come before error() is called, since an archive that opened has no error
    // to ask for.
    ASSERT_FALSE(archive.has_value()) << c.what;
    EXPECT_EQ(archive.error().Message(), c.error) << c.what;
  }
  // The intact archive opens, so the failures above come from the damage alone.
  EXPECT_TRUE(Archive::Open(MemorySource(AsBytes(good))).has_value());
}

TEST(ZipRefusals, EndRecordIsFoundBehindACommentAndAfterAFalseSignatureInIt) {
  const std::vector<FileSpec> one = {File("a.txt", "content")};
  // 65535 is the longest comment the 16-bit length field can declare, which puts the end record as
  // far from the end of the file as it can be. The second comment is 23 bytes long, so a 22-byte
  // record would fit at its false signature; its length field would then be the letters "en",
  // 0x6E65 = 28261, far past the end of the file, and the search has to go on to the real record.
  for (const std::string& comment : {std::string(65535, 'c'), std::string("PK\x05\x06 inside the comment"), std::string()}) {
    const std::string bytes = BuildZip(one, ArchiveSpec().Comment(comment));
    auto archive = Archive::Open(MemorySource(AsBytes(bytes)));
    ASSERT_TRUE(archive.has_value()) << archive.error().Message();
    EXPECT_EQ(ReadAll(*archive, archive->entries()[0]).content, "content");
  }
}

// Archives that open, but whose entry cannot be read through; the failure comes at the moment
// given (opening the entry, or while reading).
TEST(ZipRefusals, BadEntriesFailWhenOpenedOrRead) {
  const std::string text = TextOf(200000);
  const std::string deflated = testing::Deflate(text);
  std::string corrupt = deflated;
  // The damage starts 100 bytes in, so the stream begins validly and the fault is met while
  // inflating.
  for (std::size_t i = 100; i < 200; ++i) corrupt[i] = static_cast<char>(0xFF);
  // Rows without a patch still need something callable, because the loop calls patch for each row
  // and an empty std::function would throw.
  const std::function<void(std::string&)> intact = [](std::string&) {};

  struct Case {
    const char* what;
    // The first file is the one that gets opened and read.
    std::vector<FileSpec> files;
    // Changes the finished archive, for damage that FileSpec can't express. The first local header
    // starts at byte 0, so b[0] belongs to its signature and b[28] and b[29] are its extra field
    // length. Setting both to 0xFF declares 65535 bytes of extra data and moves the start of the
    // content far beyond the directory.
    std::function<void(std::string&)> patch;
    // Compared as a prefix, because the message for corrupt data goes on with a detail after the
    // colon.
    std::string error;
    // True when Archive::Open(entry) itself must fail; false when it must succeed and the error
    // has to come out of Read.
    bool atOpen;
  } cases[] = {
      {"encrypted", {File("secret.txt", "x").Flags(1)}, intact,
       "zip: encrypted entry secret.txt is not supported", true},
      {"bzip2", {File("b.bz2", "x").Method(12)}, intact,
       "zip: unsupported compression method 12 for b.bz2", true},
      {"deflate64", {File("d64", "x").Method(9)}, intact,
       "zip: unsupported compression method 9 for d64", true},
      {"local header signature damaged", {File("a.txt", "x")}, [](std::string& b) { b[0] = 'Q'; },
       "zip: invalid local header for a.txt", true},
      {"local extra runs into the directory", {File("a.txt", "x").Stored()},
       [](std::string& b) { b[28] = b[29] = '\xFF'; }, "zip: data of a.txt runs into the central directory", true},
      {"checksum", {File("a.txt", text).ClaimCrc(1234)}, intact, "zip: checksum error", false},
      {"stored checksum", {File("a.bin", "stored").Stored().ClaimCrc(1)}, intact, "zip: checksum error",
       false},
      {"size larger than the data", {File("a.txt", text).ClaimUncompressedSize(text.size() + 1)}, intact,
       "zip: size mismatch", false},
      {"size smaller than the data", {File("a.txt", text).ClaimUncompressedSize(text.size() - 1)}, intact,
       "zip: size mismatch", false},
      {"stored compressed size short", {File("s.txt", "12345").Stored().ClaimCompressedSize(3)}, intact,
       "zip: size mismatch", false},
      {"deflate stream cut short", {File("cut.txt", text).Payload(deflated.substr(0, deflated.size() / 2))},
       intact, "zip: unexpected end of data in cut.txt", false},
      {"deflate data corrupt", {File("bad.txt", text).Payload(corrupt)}, intact,
       "zip: invalid compressed data in bad.txt: ", false},
      {"empty deflate with a size", {File("e.txt", "").ClaimUncompressedSize(5).Payload("")}, intact,
       "zip: size mismatch", false},
  };
  for (const Case& c : cases) {
    std::string bytes = BuildZip(c.files);
    c.patch(bytes);
    auto archive = Archive::Open(MemorySource(AsBytes(bytes)));
    ASSERT_TRUE(archive.has_value()) << c.what << ": " << archive.error().Message();
    const Entry& entry = archive->entries()[0];
    // Checks the moment of failure with a reader that is dropped at once. ReadAll then opens the
    // entry afresh and collects the message, whichever stage it comes from.
    EXPECT_EQ(archive->Open(entry).has_value(), !c.atOpen) << c.what;
    ReadOutcome read = ReadAll(*archive, entry, 1000);
    ASSERT_TRUE(read.error.has_value()) << c.what;
    EXPECT_TRUE(read.error->Message().starts_with(c.error)) << c.what << ": " << read.error->Message();
  }
}

TEST(ZipReader, ChecksumIsJudgedOnlyOnceAllContentCameThrough) {
  const std::string text = TextOf(200000);
  const std::string bytes = BuildZip({File("a.txt", text).ClaimCrc(1234)});
  auto archive = Archive::Open(MemorySource(AsBytes(bytes)));
  ASSERT_TRUE(archive.has_value());
  // The buffer is much smaller than the content, so many reads succeed before the wrong checksum
  // can be noticed.
  ReadOutcome read = ReadAll(*archive, archive->entries()[0], 1000);
  ASSERT_TRUE(read.error.has_value());
  EXPECT_EQ(read.error->Message(), "zip: checksum error");
  // Everything but the last buffer was delivered; the verdict replaced the last one.
  EXPECT_GE(read.content.size() + 1000, text.size());
  // With 200000 bytes and a buffer of 1000, at least 199000 bytes must have arrived, and they must
  // be an unchanged beginning of the text.
  EXPECT_EQ(read.content, text.substr(0, read.content.size()));
}

TEST(ZipReader, ErrorsAreStickyAndOutputNeverPassesTheDeclaredSize) {
  // A small declared size over a large stream (a bomb): reading stops once the size is passed.
  const std::string zeros(4 << 20, '\0');
  // Four megabytes of zeros deflate to very little, while the directory admits to just 10 bytes of
  // content.
  const std::string bytes = BuildZip({File("bomb", zeros).ClaimUncompressedSize(10)});
  auto archive = Archive::Open(MemorySource(AsBytes(bytes)));
  ASSERT_TRUE(archive.has_value());
  auto reader = archive->Open(archive->entries()[0]);
  ASSERT_TRUE(reader.has_value());
  std::vector<std::byte> buffer(64);
  std::size_t delivered = 0;
  // Starts as a success because Result needs some value before the loop assigns the first read to
  // it. The loop then ends on an error or on 0, and the assertion after it requires the error.
  Result<std::size_t> got = 0;
  while ((got = (*reader)->Read(buffer)) && *got > 0) delivered += *got;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "zip: size mismatch");
  // The buffer has room for 64 bytes, so this limit has to come from the declared size and not
  // from the space offered.
  EXPECT_LE(delivered, 10u);
  // A repeated read must give the same error. If it returned 0 instead, a caller who tried again
  // would take the broken entry for complete.
  auto again = (*reader)->Read(buffer);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "zip: size mismatch");
  // An empty buffer reads nothing and is not the end.
  auto fresh = archive->Open(archive->entries()[0]);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ((*fresh)->Read({}).value(), 0u);
  // A failure belongs to the reader it happened in: the archive can still open the entry, and a
  // new reader runs into the fault for itself.
  EXPECT_TRUE(ReadAll(*archive, archive->entries()[0]).error.has_value());
}

// The archive is destroyed at the end of the inner block, before the first read, so the reader
// must itself keep alive whatever it needs. The bytes are declared outside the block because
// AsBytes only lends a view of them.
TEST(ZipReader, ReaderOutlivesTheArchive) {
  const std::string bytes = BuildZip({File("a.txt", TextOf(10000))});
  std::unique_ptr<EntryReader> reader;
  {
    auto archive = Archive::Open(MemorySource(AsBytes(bytes)));
    ASSERT_TRUE(archive.has_value());
    reader = std::move(archive->Open(archive->entries()[0]).value());
  }
  std::vector<std::byte> buffer(20000);
  // The buffer is twice the size of the content, so one read delivers everything and the next
  // reports the end.
  EXPECT_EQ(reader->Read(buffer).value(), 10000u);
  EXPECT_EQ(reader->Read(buffer).value(), 0u);
}

// Listing reports names without judging or rewriting them. Code that turns a name into a path has
// to pass it through SafeJoin, whose rules are tested next.
TEST(ZipNames, StoredNamesAreListedAsTheyAre) {
  const char* names[] = {"../../evil.txt", "/etc/passwd", "C:\\Windows\\evil.dll", "a/./b/../c.txt", "dir\\file.txt"};
  std::vector<FileSpec> files;
  for (const char* n : names) files.push_back(File(n, n));
  const std::string bytes = BuildZip(files);
  auto archive = Archive::Open(MemorySource(AsBytes(bytes)));
  ASSERT_TRUE(archive.has_value()) << archive.error().Message();
  for (std::size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(archive->entries()[i].name, names[i]);
}

TEST(ZipSafeJoin, KeepsNamesInsideTheFolder) {
  const std::string folder = "C:\\Korvalis\\tmp\\extract_agentcore";
  // Both slashes separate parts, and empty or "." parts vanish. A ".." takes back one earlier part
  // but may not climb above the folder: "a/b/../../c" becomes "c", while "a/../.." is refused. A
  // name that ends up at the folder itself, such as "a/..", is refused too, as it leaves no file
  // to write.
  struct Case {
    // Parts made of nothing but dots and spaces are refused because Windows drops trailing dots
    // and spaces, so ".. " could turn into "..". A colon is refused wherever it stands, since it
    // can mark a drive or a named stream of a file.
    std::string name;
    std::optional<std::string> joined;  // relative to the folder, or nothing
  } cases[] = {
      {"a.txt", "a.txt"},
      {"dir/", "dir"},
      {"dir/sub/file.exe", "dir\\sub\\file.exe"},
      {"dir\\win\\file.exe", "dir\\win\\file.exe"},
      {"./a//b/./c", "a\\b\\c"},
      {"a/b/../c", "a\\c"},
      {"a/b/../../c", "c"},
      {"a/..hidden/x", "a\\..hidden\\x"},
      {"name.", "name."},
      {"..", std::nullopt},
      {"../evil.txt", std::nullopt},
      {"a/../../evil.txt", std::nullopt},
      {"a/../..", std::nullopt},
      {"..\\evil.txt", std::nullopt},
      {"a\\..\\..\\evil.txt", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\Windows\\evil.dll", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"C:\\Windows\\evil.dll", std::nullopt},
      {"C:evil.dll", std::nullopt},
      {"c:/x", std::nullopt},
      {"file.txt:stream", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"...", std::nullopt},
      {"a/.../b", std::nullopt},
      {". .", std::nullopt},
      {".. ", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"./", std::nullopt},
      {"a/..", std::nullopt},
      // Names Windows opens as devices in every folder, at any depth, in any case, with or
      // without an extension; names that only begin like one are files.
      {"CON", std::nullopt},
      {"dir/nul.txt", std::nullopt},
      {"dir/sub/Aux", std::nullopt},
      {"prn.tar.gz", std::nullopt},
      {"com1", std::nullopt},
      {"dir/LPT9.log", std::nullopt},
      {"con .txt", std::nullopt},
      // Windows takes the superscript digits one to three for the plain ones.
      {"COM\u00b9", std::nullopt},
      {"dir/lpt\u00b2.txt", std::nullopt},
      {"Lpt\u00b3 ", std::nullopt},
      {"com\u2074", "com\u2074"},
      {"com\u00b9\u00b9", "com\u00b9\u00b9"},
      {"CON./x", std::nullopt},
      {"console.txt", "console.txt"},
      {"com0", "com0"},
      {"com10", "com10"},
      {"lpt", "lpt"},
      {"dir/nul_file", "dir\\nul_file"},
  };
  for (const Case& c : cases) {
    auto joined = SafeJoin(folder, c.name);
    if (c.joined) {
      ASSERT_TRUE(joined.has_value()) << c.name;
      // Parts are joined with a backslash whichever separator the archive used, on every platform.
      EXPECT_EQ(*joined, folder + "\\" + *c.joined) << c.name;
    } else {
      EXPECT_FALSE(joined.has_value()) << c.name << " gave " << joined.value_or("");
    }
  }
  // The folder's own trailing separators are not doubled.
  EXPECT_EQ(SafeJoin("C:\\x\\", "a").value(), "C:\\x\\a");
  // All trailing separators go, of either kind, but the slashes inside the folder are left as they
  // were.
  EXPECT_EQ(SafeJoin("/tmp/x//", "a/b").value(), "/tmp/x\\a\\b");
  EXPECT_EQ(SafeJoin("\\", "a").value(), "\\a");
  // The folder "\\" above is still a folder, the root. An empty one is refused, because joining it
  // the same way would also give "\\a" and silently aim at the root.
  EXPECT_FALSE(SafeJoin("", "a").has_value());
}

TEST_F(ZipFileTest, ExtractToCreatesParentsTruncatesAndAppliesPermissions) {
  const std::string content = TextOf(300000);
  const std::vector<FileSpec> files = {
      File("bin/tool", content).Mode(0100750),
      File("ro.txt", "read only").MadeBy(kMadeByMsDos, 0x21),
      File("short.txt", "new").Stored(),
  };
  auto archive = Archive::Open(WriteArchive(BuildZip(files)));
  ASSERT_TRUE(archive.has_value()) << archive.error().Message();
  const auto& entries = archive->entries();

  // The target comes entirely from the caller: the entry is called bin/tool but lands in
  // out/deep/tool, and neither of those folders exists yet.
  auto made = archive->ExtractTo(entries[0], Text("out\\deep\\tool"));
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  EXPECT_TRUE(Slurp(root_ / "out" / "deep" / "tool") == content);
  const fs::perms toolPerms = fs::status(root_ / "out" / "deep" / "tool").permissions();
  if (kOnlyWriteBit) {
    EXPECT_NE(toolPerms & fs::perms::owner_write, fs::perms::none);
  } else {
    EXPECT_EQ(toolPerms, fs::perms(0750));
  }

  ASSERT_TRUE(archive->ExtractTo(entries[1], Text("ro.txt")).has_value());
  EXPECT_EQ(Slurp(root_ / "ro.txt"), "read only");
  // DOS attribute 0x21 contains the read-only bit, which maps to 0444, so the owner's write bit
  // must be gone on both platforms.
  EXPECT_EQ(fs::status(root_ / "ro.txt").permissions() & fs::perms::owner_write, fs::perms::none);

  // What had the name is replaced by a new file with the entry's bits: an older file, even a
  // read-only one, or an empty folder; a folder that holds something is never given up for it.
  std::ofstream(root_ / "short.txt", std::ios::binary) << "much longer old content";
  fs::permissions(root_ / "short.txt", fs::perms(0400), fs::perm_options::replace);
  ASSERT_TRUE(archive->ExtractTo(entries[2], Text("short.txt")).has_value());
  EXPECT_EQ(Slurp(root_ / "short.txt"), "new");
  // The old file was 0400 and the entry carries 0644. A write bit here shows that the rights come
  // from the entry and were not inherited from the file that had the name.
  EXPECT_NE(fs::status(root_ / "short.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  // The target name is now a folder with another folder in it. Extraction must fail and leave both
  // in place; once the inner one is removed, the same call succeeds.
  fs::create_directories(root_ / "taken" / "short.txt" / "inside");
  EXPECT_FALSE(archive->ExtractTo(entries[2], Text("taken\\short.txt")).has_value());
  EXPECT_TRUE(fs::is_directory(root_ / "taken" / "short.txt" / "inside"));
  fs::remove(root_ / "taken" / "short.txt" / "inside");
  ASSERT_TRUE(archive->ExtractTo(entries[2], Text("taken\\short.txt")).has_value());
  EXPECT_EQ(Slurp(root_ / "taken" / "short.txt"), "new");
}

TEST_F(ZipFileTest, ExtractToNeverWritesThroughALinkAtTheTarget) {
  if (kOnlyWriteBit) GTEST_SKIP() << "no links can be made under Wine";
  auto archive = Archive::Open(WriteArchive(BuildZip({File("a.txt", "from the archive")})));
  ASSERT_TRUE(archive.has_value()) << archive.error().Message();
  std::ofstream(root_ / "victim.txt", std::ios::binary) << "victim";
  // Opening a.txt for writing in the ordinary way would follow the link and overwrite victim.txt.
  // The checks below require that the link itself is replaced by a regular file and that the
  // victim keeps its content.
  fs::create_symlink(root_ / "victim.txt", root_ / "a.txt");
  ASSERT_TRUE(archive->ExtractTo(archive->entries()[0], Text("a.txt")).has_value());
  EXPECT_FALSE(fs::is_symlink(root_ / "a.txt"));
  EXPECT_EQ(Slurp(root_ / "a.txt"), "from the archive");
  EXPECT_EQ(Slurp(root_ / "victim.txt"), "victim");
}

TEST_F(ZipFileTest, ExtractToWordsEachStageWithTheCallersPrefix) {
  const std::vector<FileSpec> files = {
      File("secret.txt", "x").Flags(1),
      File("bad-crc.txt", TextOf(1000)).ClaimCrc(7),
      File("good.txt", "good"),
  };
  auto archive = Archive::Open(WriteArchive(BuildZip(files)));
  ASSERT_TRUE(archive.has_value()) << archive.error().Message();
  const auto& entries = archive->entries();
  // Each stage of extraction has its own prefix, put before the cause in the message. The entries
  // are chosen to fail at different stages: the encrypted one on opening, the one with the false
  // checksum while copying.
  ExtractOptions words;
  words.openEntryPrefix = "failed to open file in zip: ";
  words.createParentPrefix = "failed to create parent directory: ";
  words.createFilePrefix = "failed to create destination file: ";
  words.copyPrefix = "failed to copy content: ";

  auto open = archive->ExtractTo(entries[0], Text("secret.txt"), words);
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error().Message(), "failed to open file in zip: zip: encrypted entry secret.txt is not supported");
  // The prefix only wraps the cause. The original error stays reachable through Inner(), so
  // callers can look at it without taking the text apart.
  ASSERT_NE(open.error().Inner(), nullptr);
  EXPECT_EQ(open.error().Inner()->Message(), "zip: encrypted entry secret.txt is not supported");
  // The entry is opened before the target is created, so a refused entry leaves no empty file
  // behind.
  EXPECT_FALSE(fs::exists(root_ / "secret.txt"));

  auto copy = archive->ExtractTo(entries[1], Text("bad-crc.txt"), words);
  ASSERT_FALSE(copy.has_value());
  EXPECT_EQ(copy.error().Message(), "failed to copy content: zip: checksum error");
  EXPECT_FALSE(fs::exists(root_ / "bad-crc.txt")) << "a partly written entry is never left";

  // A regular file holds the name that the path needs for a folder, so creating the parent folders
  // fails on any platform.
  std::ofstream(root_ / "file", std::ios::binary) << "a file where a folder should be";
  auto parent = archive->ExtractTo(entries[2], Text("file\\sub\\good.txt"), words);
  ASSERT_FALSE(parent.has_value());
  EXPECT_TRUE(parent.error().Message().starts_with("failed to create parent directory: ")) << parent.error().Message();

  // Without options the cause comes back as it is.
  auto plain = archive->ExtractTo(entries[0], Text("secret.txt"));
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().Message(), "zip: encrypted entry secret.txt is not supported");
}

}  // namespace
}  // namespace wd::zip
