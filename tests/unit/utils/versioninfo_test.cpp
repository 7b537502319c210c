// The corruption test of executables through the faked version resources (each failure row, the
// bounds rule, translations), and the file checksum helpers on real temporary files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/digests.h"
#include "platform/platform.h"
#include "unit/app/installation_fixture.h"
#include "utils/versioninfo.h"

namespace wd::utils {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using platform::VersionValue;

// The one executable path that the corruption table and most version tests use. `At` appends it to
// the expected error texts, so the fake's entry, the calls and those texts agree.
constexpr const char* kExe = "C:\\Program Files (x86)\\Korvalis\\agentcore\\tarvex-agent-core.exe";
// The middle part is the translation 0x0409, 0x04B0 written as two four-digit lower-case hex
// numbers. It matches the default translation of `CorruptionTest::Add`; an executable added with
// other translations needs another path.
constexpr const char* kProductVersionPath = "\\StringFileInfo\\040904b0\\ProductVersion";

/// The fake version info with failures it cannot express by itself: a block that does not read,
/// and queries that fail as a value missing from the resource does.
class ScriptedVersionInfo final : public platform::VersionInfo {
 public:
  // Keeps only a reference, so the inner fake must outlive this object. With nothing scripted,
  // each call goes straight through to it.
  explicit ScriptedVersionInfo(fakes::FakeVersionInfo& inner) : inner_(inner) {}
  Result<std::uint32_t> Size(std::string_view path) override { return inner_.Size(path); }
  Result<std::vector<std::byte>> Block(std::string_view path, std::uint32_t size) override {
    // Size is still answered by the inner fake, so setting this gives a resource that is found and
    // sized but cannot be read: the second step fails, not the first.
    if (blockError) return Fail(*blockError);
    return inner_.Block(path, size);
  }
  Result<VersionValue> Query(std::span<const std::byte> block, std::string_view subBlock) override {
    // The match is on the exact sub-block text, so a test has to spell the path as the code under
    // test builds it, hex digits in lower case included. The failure carries 1813, which the
    // table's rows then look for.
    if (failingQueries.contains(std::string(subBlock))) {
      return Fail("The specified resource name cannot be found in the image file.", 1813);
    }
    return inner_.Query(block, subBlock);
  }

  // Both script fields stay in force until the test resets them. They affect calls made later, not
  // a block that was already read.
  std::optional<Error> blockError;
  std::set<std::string> failingQueries;

 private:
  fakes::FakeVersionInfo& inner_;
};

/// The error's text, or a note that there was none (so that a wrong success fails the check).
template <class T>
std::string ErrorText(const Result<T>& r) {
  return r ? std::string("<no error>") : r.error().Message();
}

// Copies the current platform and replaces only the version info, so everything else stays as it
// was installed. The copy holds the address of `info`, which must live as long as the copy is in
// use.
platform::Platform WithVersionInfo(platform::VersionInfo& info) {
  platform::Platform view = platform::Current();
  view.versionInfo = &info;
  return view;
}

// Puts the scripted version info between the code under test and the fixture's fake. Tests arrange
// data on `platform_.versionInfo` and failures on `scripted_`; the code under test meets both
// through the current platform.
class VersionTest : public testing::InstallationTest {
 protected:
  /// Where the fake put a value of the executable's block, and how long the block is.
  std::pair<VersionValue, std::size_t> Located(const std::string& path, const std::string& subBlock) {
    // Asks the fake directly and not through `scripted_`, so scripted failures cannot disturb the
    // measuring. A failed step is reported and replaced by an empty value, which lets the helper
    // still return.
    auto size = platform_.versionInfo.Size(path);
    EXPECT_TRUE(size) << path;
    auto block = platform_.versionInfo.Block(path, size.value_or(0));
    EXPECT_TRUE(block) << path;
    auto value = platform_.versionInfo.Query(block.value_or(std::vector<std::byte>{}), subBlock);
    EXPECT_TRUE(value) << subBlock;
    return {value.value_or(VersionValue{}), size.value_or(0)};
  }
  /// Moves a value of the executable's block somewhere else (`place` gets where it was and the
  /// block's length).
  void Move(const std::string& path, const std::string& subBlock,
            const std::function<VersionValue(VersionValue, std::ptrdiff_t)>& place) {
    // The block length is handed on as a signed number so that `place` can compute offsets such as
    // `size - 2` and compare or mix them with negative ones.
    auto [value, size] = Located(path, subBlock);
    platform_.versionInfo.OverrideValue(path, subBlock, place(value, static_cast<std::ptrdiff_t>(size)));
  }

  // The order of these two members matters: `scope_` is built from `scripted_`, and because
  // members are destroyed in reverse, the platform is restored before the object it points to goes
  // away.
  ScriptedVersionInfo scripted_{platform_.versionInfo};
  platform::ScopedPlatform scope_{WithVersionInfo(scripted_)};
};

// ---- the corruption test, row by row

class CorruptionTest;

// One row drives two functions over the same arrangement. Their errors are kept apart because they
// can differ: an empty product version counts as corrupted, yet reading the version succeeds with
// an empty text.
struct CorruptionCase {
  std::string name;
  std::string path;
  std::function<void(CorruptionTest&)> arrange;
  std::string corruptedError;  ///< IsExecutableCorrupted's error; empty: sound
  std::string versionError;    ///< GetExecutableProductVersion's error; empty: `version` comes back
  std::string version;
  std::int64_t code = 0;       ///< the system code the error keeps, where one exists
};

// Shown by name in test listings instead of as raw bytes.
void PrintTo(const CorruptionCase& c, std::ostream* os) { *os << c.name; }

// The table's lambdas are not members of the fixture and cannot reach its protected parts, so the
// public methods here open just what the rows need.
class CorruptionTest : public VersionTest, public ::testing::WithParamInterface<CorruptionCase> {
 public:
  // The default translation is the one `kProductVersionPath` names. A row with another first
  // translation must shift the value under that translation's own path.
  void Add(const std::string& version,
           std::vector<std::pair<std::uint16_t, std::uint16_t>> translations = {{0x0409, 0x04B0}}) {
    platform_.versionInfo.AddExecutable(kExe, version, std::move(translations));
  }
  void AddUnreadable(std::int64_t code) { platform_.versionInfo.AddFailure(kExe, code); }
  void Shift(const std::string& subBlock, const std::function<VersionValue(VersionValue, std::ptrdiff_t)>& place) {
    Move(kExe, subBlock, place);
  }
  ScriptedVersionInfo& Scripted() { return scripted_; }
};

std::string At(std::string_view text) { return std::string(text) + kExe; }

// These strings are built at start-up in the order they are written, and the table below copies
// them. They must stay above it, or its rows would copy strings that do not exist yet.
const std::string kRead = At("Unable to read File Version Information for Application : ");
const std::string kRoot = At("FileQueryValueError for Application : ");
const std::string kTranslation = At("QueryValueTranslationError for Application : ");
const std::string kNoTranslation = At("TranslationLengthError for application : ");
const std::string kNoVersion = At("AppVersionNotFound for Application : ");
const std::string kEmpty = At("version information is missing or empty for component: ");

// Keeps the length and moves only the start to two bytes before the block, so the negative offset
// alone has to cause the rejection.
VersionValue Before(VersionValue v, std::ptrdiff_t) { return VersionValue{-2, v.length}; }

// Rows follow the order of the reading steps: path, block, root, translations, product version.
// Where a value is merely moved, the query itself succeeds and the bounds check rejects it, so
// there is no system code and `code` stays 0.
const CorruptionCase kCorruptionCases[] = {
    {"EmptyPath", "", [](CorruptionTest&) {}, "NoPathFound", "NoPathFound", ""},
    {"MissingFile", kExe, [](CorruptionTest&) {}, kRead, kRead, "", 2},
    {"NoVersionResource", kExe, [](CorruptionTest& t) { t.AddUnreadable(1812); }, kRead, kRead, "", 1812},
    {"BlockDoesNotRead", kExe,
     [](CorruptionTest& t) {
       t.Add("1.0.264");
       // The executable is added first so that its size is found; only then can the block read be
       // the step that fails.
       t.Scripted().blockError = Error("Access is denied.", 5);
     },
     kRead, kRead, "", 5},
    {"RootMissing", kExe,
     [](CorruptionTest& t) {
       t.Add("1.0.264");
       t.Scripted().failingQueries.insert("\\");
     },
     kRoot, kRoot, "", 1813},
    {"RootBeforeTheBlock", kExe,
     [](CorruptionTest& t) {
       t.Add("1.0.264");
       t.Shift("\\", Before);
     },
     kRoot, kRoot, ""},
    {"RootRunsPastTheBlock", kExe,
     [](CorruptionTest& t) {
       t.Add("1.0.264");
       // The root's length counts bytes. Starting at 0 with `size + 1` bytes, it ends exactly one
       // byte past the block, the smallest overrun there is.
       t.Shift("\\", [](VersionValue, std::ptrdiff_t size) { return VersionValue{0, static_cast<std::uint32_t>(size) + 1}; });
     },
     kRoot, kRoot, ""},
    {"RootAtTheBlockEnd", kExe,
     [](CorruptionTest& t) {
       t.Add("1.0.264");
       // No byte would be read here, but a value has to start inside the block, so an offset equal
       // to the block's length is refused even with length 0.
       t.Shift("\\", [](VersionValue, std::ptrdiff_t size) { return VersionValue{size, 0}; });
     },
     kRoot, kRoot, ""},
    {"TranslationMissing", kExe,
     [](CorruptionTest& t) {
       t.Add("1.0.264");
       t.Scripted().failingQueries.insert("\\VarFileInfo\\Translation");
     },
     kTranslation, kTranslation, "", 1813},
    {"TranslationOutsideTheBlock", kExe,
     [](CorruptionTest& t) {
       t.Add("1.0.264");
       // The start is inside the block but the end is not: one translation takes four bytes, so
       // from `size - 2` it ends two bytes past the block.
       t.Shift("\\VarFileInfo\\Translation", [](VersionValue v, std::ptrdiff_t size) { return VersionValue{size - 2, v.length}; });
     },
     kTranslation, kTranslation, ""},
    {"TranslationNotWholePairs", kExe,
     [](CorruptionTest& t) {
       t.Add("1.0.264");
       // A translation is two 16-bit numbers, four bytes. Six bytes are one pair and half of
       // another, which is refused as a whole instead of using the first pair.
       t.Shift("\\VarFileInfo\\Translation", [](VersionValue v, std::ptrdiff_t) { return VersionValue{v.offset, 6}; });
     },
     kTranslation, kTranslation, ""},
    {"NoTranslation", kExe,
     [](CorruptionTest& t) {
       t.Add("1.0.264");
       // Zero bytes are a whole number of pairs, so this is not malformed data but an empty list,
       // and it has an error of its own.
       t.Shift("\\VarFileInfo\\Translation", [](VersionValue v, std::ptrdiff_t) { return VersionValue{v.offset, 0}; });
     },
     kNoTranslation, kNoTranslation, ""},
    {"ProductVersionMissing", kExe,
     [](CorruptionTest& t) {
       t.Add("1.0.264");
       t.Scripted().failingQueries.insert(kProductVersionPath);
     },
     kNoVersion, kNoVersion, "", 1813},
    {"ProductVersionRunsPastTheBlock", kExe,
     [](CorruptionTest& t) {
       t.Add("1.0.264");
       // The length counts characters: the bytes left would hold this many as bytes, not as characters.
       t.Shift(kProductVersionPath, [](VersionValue v, std::ptrdiff_t size) {
         // With 20 bytes left this gives 20 / 2 + 1 = 11 characters. Taken as bytes, 11 would fit;
         // as two-byte characters they need 22 and run past the end.
         return VersionValue{v.offset, static_cast<std::uint32_t>((size - v.offset) / 2 + 1)};
       });
     },
     kNoVersion, kNoVersion, ""},
    {"EmptyProductVersion", kExe, [](CorruptionTest& t) { t.Add(""); }, kEmpty, "", ""},
    {"Sound", kExe, [](CorruptionTest& t) { t.Add("1.0.264"); }, "", "", "1.0.264"},
    {"AnotherLanguage", kExe, [](CorruptionTest& t) { t.Add("1.0.264", {{0x0407, 0x04E4}}); }, "", "", "1.0.264"},
    {"LettersBeyondAsciiBecomeUtf8", kExe, [](CorruptionTest& t) { t.Add("2.1 b\xE9ta"); }, "", "", "2.1 b\xC3\xA9ta"},
    {"TwoTranslationsTheSecondBroken", kExe,
     [](CorruptionTest& t) {
       t.Add("3.2.1", {{0x0407, 0x04E4}, {0x0409, 0x04B0}});
       // The path shifted belongs to the second translation. The version is taken from the first
       // one, so the damage goes unnoticed and the executable counts as sound.
       t.Shift(kProductVersionPath, Before);
     },
     "", "", "3.2.1"},
    {"TwoTranslationsTheFirstBroken", kExe,
     [](CorruptionTest& t) {
       t.Add("3.2.1", {{0x0407, 0x04E4}, {0x0409, 0x04B0}});
       // The counterpart of the row above: the first translation is broken and the second intact.
       // There is no falling back to the second, so the version is not found.
       t.Shift("\\StringFileInfo\\040704e4\\ProductVersion", Before);
     },
     kNoVersion, kNoVersion, ""},
};

TEST_P(CorruptionTest, FollowsTheTable) {
  const CorruptionCase& c = GetParam();
  // Must run before both calls below, which read the same arranged state; the rows leave nothing
  // to be changed between them.
  c.arrange(*this);

  auto corrupted = IsExecutableCorrupted(c.path);
  if (c.corruptedError.empty()) {
    EXPECT_FALSE(corrupted.value);
    // The streamed text is evaluated only when the check fails, which is when there is an error to
    // dereference.
    EXPECT_FALSE(corrupted.error.has_value()) << corrupted.error->Message();
  } else {
    EXPECT_TRUE(corrupted.value) << "every failure is a corrupted executable";
    // Stops the test here if there is no error, since the next lines dereference it.
    ASSERT_TRUE(corrupted.error.has_value());
    EXPECT_EQ(corrupted.error->Message(), c.corruptedError);
    // Zero means the row expects no system code, so nothing is checked. Otherwise the code must
    // survive although the message was replaced by the application's own text.
    if (c.code != 0) {
      EXPECT_TRUE(corrupted.error->Is(c.code)) << "the system's code stays reachable";
    }
  }

  auto version = GetExecutableProductVersion(c.path);
  if (c.versionError.empty()) {
    ASSERT_TRUE(version) << version.error().Message();
    EXPECT_EQ(*version, c.version);
  } else {
    ASSERT_FALSE(version) << *version;
    EXPECT_EQ(version.error().Message(), c.versionError);
  }
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Rows, CorruptionTest, ::testing::ValuesIn(kCorruptionCases),
                         [](const ::testing::TestParamInfo<CorruptionCase>& row) { return row.param.name; });

// ---- the reading steps and their own texts

TEST_F(VersionTest, ReadingStepsNameWhatFailed) {
  // Nothing has been added for this path yet, so the size query fails. The step's own text comes
  // back here, while `IsExecutableCorrupted` gives `kRead` for the same situation.
  EXPECT_EQ(ErrorText(getFileVersionInfo(kExe)), At("FileSizeLessThanZero for application : "));

  platform_.versionInfo.AddExecutable(kExe, "1.0.264");
  auto block = getFileVersionInfo(kExe);
  ASSERT_TRUE(block) << block.error().Message();
  // Shows that the block is readable before anything is scripted, so the failures further down
  // come from the script and the moves alone.
  ASSERT_TRUE(VerQueryValueRoot(*block));

  scripted_.blockError = Error("Access is denied.", 5);
  EXPECT_EQ(ErrorText(getFileVersionInfo(kExe)), At("FileVersionError for application : "));
  scripted_.blockError.reset();

  // All three queries fail at once because each function is called by itself; no earlier step
  // hides a later one. Each error names the path that was asked for.
  scripted_.failingQueries = {"\\", "\\VarFileInfo\\Translation", kProductVersionPath};
  EXPECT_EQ(ErrorText(VerQueryValueRoot(*block)), "Unable to read Version information from \\");
  EXPECT_EQ(ErrorText(VerQueryValueTranslations(*block)),
            "Unable to read Version information from \\VarFileInfo\\Translation");
  EXPECT_EQ(ErrorText(VerQueryValueString(*block, "040904b0", "ProductVersion")),
            "Unable to read Version information from \\StringFileInfo\\040904b0\\ProductVersion");
  // Has to happen before the moves: a query that fails never reaches the bounds check, and the
  // texts expected next come from that check.
  scripted_.failingQueries.clear();

  // Three ways out of the block: starting before it, starting exactly at its end, and starting
  // inside but running past it. The block was read earlier; the moved values are expected to show
  // in queries on it all the same.
  Move(kExe, "\\", [](VersionValue v, std::ptrdiff_t) { return VersionValue{-1, v.length}; });
  Move(kExe, "\\VarFileInfo\\Translation", [](VersionValue, std::ptrdiff_t size) { return VersionValue{size, 4}; });
  Move(kExe, kProductVersionPath, [](VersionValue v, std::ptrdiff_t size) { return VersionValue{size - 2, v.length}; });
  EXPECT_EQ(ErrorText(VerQueryValueRoot(*block)), "Missmatch in Block value");
  EXPECT_EQ(ErrorText(VerQueryValueTranslations(*block)),
            "Missmatch in Block value for \\VarFileInfo\\Translation");
  EXPECT_EQ(ErrorText(VerQueryValueString(*block, "040904b0", "ProductVersion")),
            "Missmatch in Block value for \\StringFileInfo\\040904b0\\ProductVersion");

  // Two bytes at offset 0 lie within the block, so the bounds check passes and the check for whole
  // four-byte pairs is the one that answers. This replaces the move made above.
  Move(kExe, "\\VarFileInfo\\Translation", [](VersionValue, std::ptrdiff_t) { return VersionValue{0, 2}; });
  EXPECT_EQ(ErrorText(VerQueryValueTranslations(*block)),
            "Translation data is not 16-bit Code for \\VarFileInfo\\Translation");
}

TEST_F(VersionTest, AValueEndingExactlyAtTheBlockEndIsInside) {
  platform_.versionInfo.AddExecutable(kExe, "1.0.264");
  auto block = getFileVersionInfo(kExe);
  ASSERT_TRUE(block);
  const auto size = static_cast<std::ptrdiff_t>(block->size());
  // The block ends with the version's NUL: one character there is inside, two are not.
  const struct {
    // The rule is that the start lies before the end of the block and start plus twice the length
    // does not pass it. For 100 bytes, 98 with one character ends at 100 and is inside; 99 with
    // one ends at 101 and is not; 100 with none starts too late.
    VersionValue value;
    bool inside;
  } cases[] = {
      {{size - 2, 1}, true},
      {{size - 2, 2}, false},
      {{size - 1, 1}, false},
      {{size, 0}, false},
      {{0, static_cast<std::uint32_t>(size / 2)}, true},
      {{0, static_cast<std::uint32_t>(size / 2 + 1)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value.offset) + "+" + std::to_string(c.value.length) + " chars of " +
                 std::to_string(size) + " bytes");
    // Each case overrides the one before, so a single block read ahead of the loop serves them
    // all.
    platform_.versionInfo.OverrideValue(kExe, kProductVersionPath, c.value);
    auto text = VerQueryValueString(*block, "040904b0", "ProductVersion");
    EXPECT_EQ(text.has_value(), c.inside) << (text ? *text : text.error().Message());
  }
}

TEST_F(VersionTest, TranslationsInBlockOrderAndTextsCutAtTheFirstNul) {
  const std::string exe = "C:\\Korvalis\\plugin\\asset\\tarvex-asset-plugin.exe";
  platform_.versionInfo.AddExecutable(exe, "7.7", {{0x0C0A, 0x04E4}, {0x0409, 0x04B0}, {0x0011, 0x03A4}});
  auto block = getFileVersionInfo(exe);
  ASSERT_TRUE(block);
  // The order is the block's and not sorted: 0c0a stays in front of 0409. Small numbers keep their
  // leading zeros, so 0x0011 and 0x03A4 give "001103a4".
  EXPECT_EQ(VerQueryValueTranslations(*block), (std::vector<std::string>{"0c0a04e4", "040904b0", "001103a4"}));

  // A length that runs past the first string's NUL into the next one: the text stops at the NUL.
  Move(exe, "\\StringFileInfo\\0c0a04e4\\ProductVersion",
       [](VersionValue v, std::ptrdiff_t) { return VersionValue{v.offset, v.length * 2}; });
  EXPECT_EQ(VerQueryValueString(*block, "0c0a04e4", "ProductVersion"), "7.7");
}

// ---- checksums

constexpr const char* kFile = "tmp\\package.zip";
// Standard test vectors of the three digests for "abc".
constexpr const char* kMd5 = "900150983cd24fb0d6963f7d28e17f72";
constexpr const char* kSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr const char* kSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Gives each test a real file holding "abc" and a run log of its own, through which the tests see
// what the checksum functions report.
class ChecksumTest : public testing::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    std::filesystem::create_directories(dirPath_ / "tmp");
    Write(kFile, "abc");
    // The log hangs on the shared run state, where the logging functions find it. The tests then
    // read the same file back by its path.
    utils::Run().runLog = std::move(*model::RunLog::Open(Path("log\\run.log")));
  }
  /// "tmp\file.bin" and "tmp\saved.bin" with these contents, each missing when given none.
  void PutPair(const std::optional<std::string>& file, const std::optional<std::string>& saved) {
    // Both files are removed first so that nothing from an earlier row survives. No value means a
    // missing file; an empty string means a file of zero bytes, which is a different case.
    std::filesystem::remove(NativePath(Path("tmp\\file.bin")));
    std::filesystem::remove(NativePath(Path("tmp\\saved.bin")));
    if (file) Write("tmp\\file.bin", *file);
    if (saved) Write("tmp\\saved.bin", *saved);
  }
};

/// An operator line's beginning: "[", the time now and the text.
std::string Stamped(std::string_view text) {
  // The closing bracket and line end are left out: callers compare only a beginning, or add "]\n"
  // to match a whole line. The time is taken at the call, so the clock must read as it did when
  // the line was logged.
  std::string line = "[";
  line += Timestamp();
  line += ' ';
  line += text;
  return line;
}

std::string Upper(std::string s) {
  // `toupper` is undefined for negative values, which a plain `char` can hold, hence the detour
  // through `unsigned char`.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(ChecksumTest, ValidatesAgainstTheNamedType) {
  const struct {
    std::string name;
    std::string file;
    std::string expected;
    std::string type;
    bool valid;
    // In these rows it is the opposite of `valid`: a rejected checksum comes with an error, an
    // accepted one without. An empty checksum is accepted before the file is touched, as the row
    // with the missing file shows.
    bool mismatch;  ///< false with the checksum service's error
  } cases[] = {
      {"empty checksum, missing file", "tmp\\missing.zip", "", "MD5", true, false},
      {"empty checksum, unknown type", kFile, "", "CRC32", true, false},
      {"MD5", kFile, kMd5, "MD5", true, false},
      {"MD5 in upper case", kFile, Upper(kMd5), "MD5", true, false},
      {"MD5 with blanks around it", kFile, std::string(" ") + kMd5 + "\n", "MD5", true, false},
      {"type name in lower case", kFile, kMd5, "md5", true, false},
      {"no type name means MD5", kFile, kMd5, "", true, false},
      {"no type name rejects a SHA-1 checksum", kFile, kSha1, "", false, true},
      {"SHA1", kFile, kSha1, "SHA1", true, false},
      {"SHA256", kFile, Upper(kSha256), "SHA256", true, false},
      {"MD5 mismatch", kFile, "00000000000000000000000000000000", "MD5", false, true},
      {"SHA256 mismatch", kFile, kSha1, "SHA256", false, true},
      {"unknown type accepts anything", kFile, "not a checksum at all", "CRC32", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = ValidateFileChecksum(Path(c.file), c.expected, c.type);
    EXPECT_EQ(result.value, c.valid);
    EXPECT_EQ(result.error.has_value(), c.mismatch);
    if (c.mismatch && result.error) {
      const std::string prefix =
          "Download | ChecksumValidationFailed | ErrChecksumValidationError : Checksum cannot be verified or Failed "
          "to download the checksum with Error : ";
      // The outer message is the fixed prefix followed by the inner error's message. The inner
      // text is only required to be non-empty and is then used to build the expected whole.
      ASSERT_NE(result.error->Inner(), nullptr);
      EXPECT_FALSE(result.error->Inner()->Message().empty());
      EXPECT_EQ(result.error->Message(), prefix + result.error->Inner()->Message());
    }
  }
}

TEST_F(ChecksumTest, AFileThatDoesNotOpenIsNamedInTheError) {
  const std::string missing = Path("tmp\\missing.zip");
  auto result = ValidateFileChecksum(missing, kMd5, "MD5");
  EXPECT_FALSE(result.value);
  ASSERT_TRUE(result.error.has_value());
  // Only the beginning is compared, because what follows is the system's own reason for the failed
  // open.
  EXPECT_THAT(result.error->Message(),
              StartsWith("FileSystem | FileNotFound | ErrChecksumValidationError : UnableToReadFile : Error Occurred "
                         "while reading the file : " + missing + " & Error : open " + missing + ": "));
  EXPECT_EQ(Read("log\\run.log"), "") << "validation reports, it does not log";
}

TEST_F(ChecksumTest, Md5OfAFileOrOneLoggedLine) {
  // The first argument has no influence on the digest: two different values give the same result,
  // and neither call logs anything.
  EXPECT_EQ(CalculateFileMD5("ignored", Path(kFile)), kMd5);
  EXPECT_EQ(CalculateFileMD5("", Path(kFile)), kMd5);
  EXPECT_EQ(Read("log\\run.log"), "");

  const std::string missing = Path("tmp\\missing.zip");
  // An empty text is the sign of failure. It cannot be mistaken for a digest, which has 32 hex
  // digits.
  EXPECT_EQ(CalculateFileMD5("", missing), "");
  const std::string log = Read("log\\run.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_THAT(log, StartsWith(Stamped("ErrReadingFile ::  FileSystem | FileNotFound | ErrChecksumValidationError : "
                                      "UnableToReadFile : Error Occurred while reading the file : " +
                                      missing + " & Error : open " + missing + ": ")));
  // Console and log are equal as a whole, so the earlier successful calls printed nothing either.
  EXPECT_EQ(platform_.console.out, log) << "shown as the display option says";
}

/// Digests that cannot be computed, as when the system's provider is unavailable.
class BrokenDigest final : public platform::Digest {
 public:
  Result<std::unique_ptr<platform::Hasher>> Create(platform::DigestAlgorithm) override {
    return Fail("provider not available", 0x80090030);
  }
};

TEST_F(ChecksumTest, AFailingDigestGivesAnEmptyTextAndOneLoggedLine) {
  BrokenDigest broken;
  // `broken` is declared before the scope that installs it, so it outlives its use. Digests
  // requested until the end of the test fail.
  fakes::ScopedDigest scope(broken);

  // The file exists and opens, so this reaches the digest step and logs `ErrChecksumCalculate`,
  // not the `ErrReadingFile` of a missing file.
  EXPECT_EQ(CalculateFileMD5("", Path(kFile)), "");
  EXPECT_EQ(Read("log\\run.log"),
            Stamped("ErrChecksumCalculate ::  Download | ChecksumValidationFailed | ErrChecksumValidationError : "
                    "Checksum cannot be calculated or Failed to download the checksum with Error : provider not "
                    "available]\n"));

  // The checksum passed is the right one for this file. The refusal can therefore only come from
  // the failing digest, which must not count as a match.
  auto result = ValidateFileChecksum(Path(kFile), kMd5, "MD5");
  EXPECT_FALSE(result.value);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_THAT(result.error->Message(),
              StartsWith("Download | ChecksumValidationFailed | ErrChecksumValidationError : Checksum cannot be "
                         "verified or Failed to download the checksum with Error : "));
}

// ---- a file against its saved copy: its bytes compared, with the answers and lines of two digests

using fakes::RecordingDigest;

/// Bytes that differ from block to block, so that a block in the wrong place would show.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // `i * 131` alone repeats every 256 bytes, so blocks of a multiple of that size would look
  // alike. `i / 4093` shifts the pattern: byte 0 is 0, byte 256 is 0 again, but byte 4096 is 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
  return bytes;
}

/// `bytes` with the byte at `at` changed.
std::string ChangedAt(std::string bytes, std::size_t at) {
  // XOR with a non-zero number changes the byte whatever it was, where assigning a fixed value
  // might hit the same one. `at` must be below the length.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
  return bytes;
}

// Taken from the code under test, so the sizes and expected byte counts below follow if the block
// size changes.
constexpr std::size_t kBlock = ComparisonBlocks::kSize;
// Three whole blocks and part of a fourth.
const std::size_t kLong = 3 * kBlock + 1234;

TEST_F(ChecksumTest, ComparingWithASavedCopyAnswersAndLogsAsTheTwoDigestsInTurnWould) {
  struct Case {
    const char* name;
    std::optional<std::string> file;   // absent: the file does not exist
    std::optional<std::string> saved;
  };
  const std::string longer = Pattern(kLong);
  const Case cases[] = {
      {"the same bytes", "agent program", "agent program"},
      {"both empty", "", ""},
      {"same size, other bytes", "agent program", "AGENT PROGRAM"},
      {"a longer file", "agent program, longer", "agent program"},
      {"a shorter file", "agent", "agent program"},
      {"an empty saved copy", "agent program", ""},
      {"no saved copy", "agent program", std::nullopt},
      {"no file", std::nullopt, "agent program"},
      {"no file, a long saved copy", std::nullopt, longer},
      {"several blocks, the same", longer, longer},
      {"several blocks, the first byte changed", ChangedAt(longer, 0), longer},
      {"several blocks, a byte in the middle block changed", ChangedAt(longer, kBlock + kBlock / 2), longer},
      {"several blocks, the last byte changed", ChangedAt(longer, kLong - 1), longer},
  };
  // The same buffers serve all rows, so what a long file left in them must not affect the short or
  // empty ones that follow.
  ComparisonBlocks blocks;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutPair(c.file, c.saved);
    const std::string file = Path("tmp\\file.bin");
    const std::string saved = Path("tmp\\saved.bin");

    // The two digests in turn, as the backup took them before.
    utils::Run().runLog = std::move(*model::RunLog::Open(Path("log\\run.log")));
    const std::string savedDigest = CalculateFileMD5("", saved);
    // The saved copy's digest comes first. When it cannot be had, the file is not looked at, and
    // the log holds only the line about the saved copy.
    const auto inTurn = savedDigest.empty() ? ValueWithError<bool>{} : ValidateFileChecksum(file, savedDigest, "MD5");
    // Must be read before the log is opened again below, which starts it anew for the second way
    // of answering.
    const std::string inTurnLog = Read("log\\run.log");

    // The bytes compared (on this thread or another: it logs nothing), then answered.
    const ContentComparison contents = CompareContents(file, saved, blocks);
    utils::Run().runLog = std::move(*model::RunLog::Open(Path("log\\run.log")));
    // Gets the finished comparison and turns it into the answer and the log lines, so the work of
    // reading can be done elsewhere beforehand.
    const SavedCopyComparison compared = CompareWithSavedCopy(file, saved, contents);
    EXPECT_EQ(Read("log\\run.log"), inTurnLog);
    EXPECT_EQ(compared.savedReadable, !savedDigest.empty());
    // Without a readable saved copy there is no verdict to compare; `inTurn` is then just a
    // default value.
    if (!compared.savedReadable) continue;
    EXPECT_EQ(compared.same.value, inTurn.value);
    ASSERT_EQ(compared.same.error.has_value(), inTurn.error.has_value());
    if (inTurn.error) {
      EXPECT_EQ(compared.same.error->Message(), inTurn.error->Message());
    }
  }
}

TEST_F(ChecksumTest, TheBytesAreReadOnlyAsFarAsTheFirstBlockThatDiffersAndNotAtAllForAnotherSize) {
  // No digest is taken on any path: every one of them would be recorded here.
  RecordingDigest recording;
  fakes::ScopedDigest scope(recording);
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> saved;
    bool same;
    // Bytes of both files together. A change in the second block costs two blocks from each, 4 *
    // kBlock; one in the last byte costs both files whole, 2 * (3 * kBlock + 1234).
    std::uint64_t bytesRead;
  };
  const std::string longer = Pattern(kLong);
  const Case cases[] = {
      {"the same bytes: both read whole", longer, longer, true, 2 * kLong},
      {"the first byte changed: the first blocks only", ChangedAt(longer, 0), longer, false, 2 * kBlock},
      {"a byte of the second block changed: two blocks each", ChangedAt(longer, kBlock + 7), longer, false, 4 * kBlock},
      {"the last byte changed: both whole", ChangedAt(longer, kLong - 1), longer, false, 2 * kLong},
      {"one byte longer: nothing read", longer + "x", longer, false, 0},
      {"one byte shorter: nothing read", longer.substr(1), longer, false, 0},
      {"both empty", "", "", true, 0},
      {"no saved copy: nothing read", longer, std::nullopt, false, 0},
      {"no file: the saved copy read through, as its digest would be", std::nullopt, longer, false, kLong},
  };
  ComparisonBlocks blocks;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutPair(c.file, c.saved);
    const ContentComparison compared = CompareContents(Path("tmp\\file.bin"), Path("tmp\\saved.bin"), blocks);
    EXPECT_EQ(compared.same, c.same);
    EXPECT_EQ(compared.bytesRead, c.bytesRead);
    EXPECT_EQ(compared.savedUnopened.has_value(), !c.saved);
    // The saved copy is opened first, and if it is missing the file is not reported. A missing
    // file therefore shows only when the saved copy is there.
    EXPECT_EQ(compared.fileUnopened.has_value(), c.saved && !c.file);
    // Failing to open and failing while reading are told apart. No row breaks off a read, so these
    // two stay unset throughout.
    EXPECT_FALSE(compared.savedUnread);
    EXPECT_FALSE(compared.fileUnread);
  }
  // Checked once after the loop, because the recorder has gathered across all rows: a single
  // digest in one of them would leave an entry.
  EXPECT_TRUE(recording.Threads().empty());
}

}  // namespace
}  // namespace wd::utils
