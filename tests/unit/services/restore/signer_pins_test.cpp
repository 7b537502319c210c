// Signer pinning on the fake signatures and real temporary files: where the pin comes from, which
// new files keep it, what a refusal says, and what a refused package or backup copy leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/dependency_factory.h"
#include "common/fmt/fmt.h"
#include "services/restore/package_restore.h"
#include "services/restore/restore_impl.h"
#include "services/restore/pin_record.h"
#include "services/restore/signer_pins.h"
#include "unit/app/installation_fixture.h"
#include "unit/common/zip/zip_writer.h"
#include "utils/run.h"

namespace wd::services::restore {
namespace {

namespace fs = std::filesystem;
using platform::CodeSignature;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using zip::testing::BuildZip;
using zip::testing::FileSpec;

constexpr const char* kTid = "0c5e7a2b-6d1f-4b8e-9a3c-2f7d1e5b8a40";
constexpr const char* kURL = "https://packages.example.invalid/r/4.2/tarvex-agent-core-4.2.zip";
constexpr const char* kPublisher = "Korvalis Software";
// Both paths are relative to the installation. The backup copy lies at the same relative path
// behind plugin\watchdog\backup\, the rule by which the table-driven test below derives the saved
// name from its target.
constexpr const char* kCore = "agentcore\\tarvex-agent-core.exe";
constexpr const char* kSavedCore = "plugin\\watchdog\\backup\\agentcore\\tarvex-agent-core.exe";
// Where the package's files lie once extracted, before anything is copied.
constexpr const char* kExtracted = "tmp\\extract_agentcore\\tarvex-agent-core-4.2\\";

// Bytes and signatures are set apart here. Put writes a real file, whose bytes decide whether it
// counts as a PE image, while Sign and BadDigest only register what the fake answers for a path. A
// path can therefore be signed before its file exists, which the package tests need because the
// extracted files appear only during the restore.
class SignerPinsTest : public testing::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    // utils::Run() is state outside the fixture, so the directory is set again for each test
    // instead of relying on what an earlier one left there.
    utils::Run().korvalisDirectory = dir_;
    // A fresh context makes Errors() start empty, which the tests that compare the whole list
    // depend on.
    ctx_ = model::NewWatchdogExecutionContext(kTid);
  }
  /// How the fake answers for a file of the installation.
  void Sign(std::string_view relative, std::string signer, std::string subject = "") {
    // With an empty subject the fake answers "CN=" followed by the signer: Sign(kCore, kPublisher)
    // shows up in the messages as [CN=Korvalis Software].
    platform_.signatures.Signed(Path(relative), std::move(signer), std::move(subject));
  }
  // The broken signature still names the expected publisher, so a refusal shows that the name
  // alone does not count without a valid digest.
  void BadDigest(std::string_view relative) { platform_.signatures.BadDigest(Path(relative), kPublisher); }
  /// Lines of the run log (what is shown is what the run log gets).
  std::size_t LogCount(std::string_view text) const {
    // The search goes on one character behind each hit, so overlapping hits would count too. Tests
    // mostly compare the result with exactly 1, to catch a line that is missing as well as one
    // that is logged twice.
    std::size_t n = 0;
    for (std::size_t at = platform_.console.out.find(text); at != std::string::npos;
         at = platform_.console.out.find(text, at + 1)) {
      ++n;
    }
    return n;
  }
  // The reference points into ctx_, so it must not be kept across a replacement of ctx_, as
  // happens between the cases of the refused package test.
  const std::vector<std::string>& Errors() const { return ctx_->SelfhealStatus.LastActionStatusError; }

  std::unique_ptr<model::WatchdogExecutionContext> ctx_;
};

// ---- what is pinned

/// A file that starts a PE image: the DOS header names the offset of "PE\0\0".
std::string PeImage(std::string_view tag, std::uint32_t headerAt = 0x80) {
  // headerAt must be at least 0x40, because the four offset bytes at 0x3C are written inside this
  // string of headerAt bytes. The tag at the end makes images differ, so that a test can tell by
  // the content which copy ended up in place.
  std::string bytes(headerAt, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  // The offset is stored with its lowest byte first: 0x80 becomes 80 00 00 00, and 0x400 becomes
  // 00 04 00 00.
  for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<char>(headerAt >> (8 * i) & 0xFF);
  // The explicit length keeps the two zero bytes of the PE signature; built from the bare literal,
  // the string would end after "PE".
  return bytes + std::string("PE\0\0", 4) + std::string(tag);
}

/// A PE image with an optional header (PE32, or PE32+ when `wide`) whose certificate table entry
/// has the given size, as a signed file's header has; `directories` data directories.
std::string PeImageWithCertificates(std::uint32_t size, bool wide = false, std::uint32_t directories = 16) {
  // Writes the lowest `width` bytes of the value, lowest first. It overwrites bytes in place, so
  // the string must already be long enough.
  auto put = [](std::string& bytes, std::size_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
  };
  // Room for 16 data directories of 8 bytes behind the fixed part: 96 + 128 = 224 for PE32 and 112
  // + 128 = 240 for PE32+. The size stays the same when `directories` announces fewer.
  const std::size_t optionalSize = wide ? 240 : 224;
  std::string bytes = PeImage("");  // "PE\0\0" at 0x80
  // The signature at 0x80 takes 4 bytes and the file header 20, so the optional header starts at
  // 0x84 + 20 = 152. For PE32 the headers end at 152 + 224 = 376.
  bytes.resize(0x84 + 20 + optionalSize, '\0');
  // The file header holds the size of the optional header at its offset 16, as two bytes.
  put(bytes, 0x84 + 16, static_cast<std::uint32_t>(optionalSize), 2);
  const std::size_t optional = 0x84 + 20;
  // This magic number tells a reader which of the two layouts follows, and so where the data
  // directories begin.
  put(bytes, optional, wide ? 0x20B : 0x10B, 2);
  const std::size_t first = optional + (wide ? 112 : 96);
  // The number of directories is the field right before the first entry. An entry at or beyond
  // that number does not exist, even if its bytes hold something.
  put(bytes, first - 4, directories, 4);
  // The certificate table is entry 4, and entries are 8 bytes long: in a PE32 image its offset
  // lies at 152 + 96 + 32 = 280 and its size at 284.
  put(bytes, first + 4 * 8, 0x2000, 4);  // where the table lies in the file
  put(bytes, first + 4 * 8 + 4, size, 4);
  // Exactly four bytes follow the headers, which the test of a file cut right after the optional
  // header takes off again.
  return bytes + "code";
}

// IsPortableExecutable reads through a callback taking an offset and a count, so these cases need
// no files. The names in the table are only labels for failures; the function never gets a name.
TEST(SignerPinnedKind, APeImageByItsBytesWhateverItsName) {
  struct Case {
    const char* name;
    std::string bytes;
    bool pe;
  };
  // Built by hand because PeImage would have to allocate everything up to the named offset,
  // 0xFFFFFFF0, which is almost 4 GiB.
  std::string farHeader(0x3C, '\0');
  farHeader[0] = 'M';
  farHeader[1] = 'Z';
  farHeader += std::string("\xF0\xFF\xFF\xFF", 4);  // e_lfanew far past the end
  farHeader.resize(64, '\0');
  // In the case with the header elsewhere, the lowest offset byte changes from 0x80 to 0x90. The
  // image is only 0x88 bytes long, so nothing is found there although the PE bytes still stand at
  // 0x80. The cut at 40 bytes falls before the offset field at 0x3C, which is 60.
  const Case cases[] = {
      {"a PE image", PeImage("code"), true},
      {"its header further in", PeImage("code", 0x400), true},
      {"the header right after the DOS header", PeImage("", 64), true},
      {"an MS-DOS program (no PE header)", "MZ" + std::string(0x200, '\0'), false},
      {"PE header at another place than named", PeImage("code", 0x80).replace(0x3C, 1, 1, '\x90'), false},
      {"the named header past the end", farHeader, false},
      {"cut inside the DOS header", PeImage("code").substr(0, 40), false},
      {"text", "{\"json\": true}", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    // Acts like a file that gives what is left and nothing at its end. The test of the offset is
    // needed because substr throws when it starts behind the end of the string.
    auto pe = IsPortableExecutable([&](std::uint64_t offset, std::size_t count) -> Result<std::string> {
      EXPECT_LE(count, 64u) << c.name;  // only the headers are read
      return offset >= c.bytes.size() ? std::string() : c.bytes.substr(offset, count);
    });
    // Too few bytes are a plain "no" and not an error, so the short and empty cases need a value
    // here; the assertion also guards the dereference below.
    ASSERT_TRUE(pe) << c.name;
    EXPECT_EQ(*pe, c.pe) << c.name;
  }
  // A failed read has to come out as an error. An answer of false would mean data, and Check lets
  // data through without looking at its signature.
  auto unreadable = IsPortableExecutable([](std::uint64_t, std::size_t) -> Result<std::string> {
    return Fail("Access is denied.", 5);
  });
  EXPECT_FALSE(unreadable);
}

// A copy cut short keeps its header, which still names the signature it had.
TEST(SignerPinnedKind, TheHeaderSaysWhetherTheFileWasSigned) {
  struct Case {
    const char* name;
    std::string bytes;
    bool named;
  };
  const std::string signed32 = PeImageWithCertificates(0x1A48);
  // The cut at 0x84 + 20 + 100 leaves 100 bytes of the optional header, but the certificate entry
  // only starts at byte 96 + 32 = 128 of it. With four directories only the entries 0 to 3 exist,
  // so the size written at entry 4 does not count. The empty table has an offset but size 0, which
  // names no signature either.
  const Case cases[] = {
      {"PE32 naming a certificate table", signed32, true},
      {"PE32+ naming a certificate table", PeImageWithCertificates(0x1A48, true), true},
      {"cut right after the optional header", signed32.substr(0, signed32.size() - 4), true},
      {"an empty certificate table", PeImageWithCertificates(0), false},
      {"too few data directories", PeImageWithCertificates(0x1A48, false, 4), false},
      {"cut inside the optional header", signed32.substr(0, 0x84 + 20 + 100), false},
      {"no optional header", PeImage("code"), false},
      {"not a PE image", "MZ" + std::string(0x200, '\0'), false},
  };
  for (const Case& c : cases) {
    auto named = NamesCertificateTable([&](std::uint64_t offset, std::size_t count) -> Result<std::string> {
      return offset >= c.bytes.size() ? std::string() : c.bytes.substr(offset, count);
    });
    // Headers that are missing or cut short give false, not an error, so each row must yield a
    // value.
    ASSERT_TRUE(named) << c.name;
    EXPECT_EQ(*named, c.named) << c.name;
  }
}

// ---- the rule, file by file

constexpr const char* kSubject = "CN=Korvalis Software, O=Korvalis";
// The same simple name in a certificate of another organisation.
constexpr const char* kLookalike = "CN=Korvalis Software, O=Elsewhere";
constexpr const char* kThird = "Third Publisher";
// MainProgramOf names this path for agentcore. A target equal to it can be pinned by its own two
// copies only, while a target with no copies of its own falls back on this program.
constexpr const char* kProgram = "agentcore\\tarvex-agent-core.exe";
constexpr const char* kSavedProgram = "plugin\\watchdog\\backup\\agentcore\\tarvex-agent-core.exe";
constexpr const char* kNewDll = "agentcore\\version.dll";

struct RuleCase {
  const char* name;
  const char* target;  ///< where the file goes, under the installation
  // How each copy is: "" missing; "unsigned"; "cut" (read as unsigned, its header names a
  // signature); "zero" (zero-filled: no PE image); "bad digest"; "unreadable"; "P" the publisher;
  // "L" the lookalike; "T" the third publisher. A version after a blank: "P 4.2.0.0", or "!32"
  // for a version that cannot be read (a sharing violation).
  const char* installed;
  const char* saved;
  const char* program;       ///< the component's program, when the target is another file
  const char* savedProgram;  ///< its backup copy
  const char* candidate;     ///< the new file, the same way
  /// "passed", "unpinned" (or "unpinned: <why>"), "not looked at", or a part of the refusal
  /// (after "refused <target>: ").
  const char* outcome;
  bool pe = true;  ///< whether the new file is a PE image
  /// What the signer record of healthy runs says of the target: nullptr, no record; "" a record
  /// that does not know it; "unsigned"; "P" (with a version after a blank); "garbage", a record
  /// that cannot be read.
  const char* recorded = nullptr;
  /// The candidate is the target's backup copy (a backup restore), prepared as `candidate`.
  bool candidateIsBackup = false;
};

class SignerRuleTest : public SignerPinsTest, public ::testing::WithParamInterface<RuleCase> {
 protected:
  /// The signer record of an earlier healthy run, as `how` says it knew the target.
  void Record(std::string_view target, std::string_view how) {
    if (how == "garbage") return Put("plugin\\watchdog\\watchdog_agent_signer_pins.json", "{\"files\": [");
    SignerRecord record;
    record.Files["agentcore\\settings.json"] = RecordedFile{"", "", "", 12, 34};  // data: not a program
    if (!how.empty()) {
      RecordedFile file{"", "", "", 1000, 2000};
      const std::size_t blank = how.find(' ');
      if (blank != std::string_view::npos) file.FileVersion = how.substr(blank + 1);
      const std::string_view signer = how.substr(0, blank);
      if (signer == "unsigned") file.Signer = kRecordedUnsigned;
      if (signer == "P") file = RecordedFile{kSubject, kPublisher, file.FileVersion, 1000, 2000};
      record.Files[ToLowerASCII(target)] = file;
    }
    ASSERT_TRUE(json::WriteFileAtomic(SignerRecordPath(), record));
  }

  void Prepare(std::string_view relative, std::string_view how) {
    if (how.empty()) return;
    Put(relative, PeImage(relative));
    const std::size_t blank = how.rfind(' ');
    if (blank != std::string_view::npos && blank + 1 < how.size() && std::isdigit(static_cast<unsigned char>(how[blank + 1]))) {
      platform_.versionInfo.AddExecutable(Path(relative), "4.2");
      platform_.versionInfo.SetFileVersion(Path(relative), how.substr(blank + 1));
      how = how.substr(0, blank);
    } else if (blank != std::string_view::npos && how.substr(blank + 1) == "!32") {
      platform_.versionInfo.AddFailure(Path(relative), 32);  // a sharing violation
      how = how.substr(0, blank);
    }
    if (how == "unsigned") return platform_.signatures.Unsigned(Path(relative));
    if (how == "zero") {  // zero-filled after a power cut: no PE image any more
      Put(relative, std::string(4096, '\0'));
      return platform_.signatures.Unsigned(Path(relative));
    }
    if (how == "cut") {  // read as unsigned, but its header names a certificate table
      Put(relative, PeImageWithCertificates(0x1A48));
      return platform_.signatures.Unsigned(Path(relative));
    }
    if (how == "bad digest") return BadDigest(relative);
    if (how == "unreadable") {
      platform_.signatures.table.insert_or_assign(Path(relative), Fail("Access is denied.", 5));
      return;
    }
    if (how == "P") return Sign(relative, kPublisher, kSubject);
    if (how == "L") return Sign(relative, kPublisher, kLookalike);
    if (how == "T") return Sign(relative, kThird);
    FAIL() << "unknown copy " << how;
  }
};

TEST_P(SignerRuleTest, PinsEveryPeFromItsRecordOrItsCopiesOrItsComponentAndRefusesEveryDoubt) {
  const RuleCase& c = GetParam();
  const std::string saved = std::string("plugin\\watchdog\\backup\\") + c.target;
  Prepare(c.target, c.installed);
  if (!c.candidateIsBackup) Prepare(saved, c.saved);
  if (std::string_view(c.target) != kProgram) {
    Prepare(kProgram, c.program);
    Prepare(kSavedProgram, c.savedProgram);
  }
  const std::string candidate = c.candidateIsBackup ? saved : "tmp\\extract_agentcore\\new";
  Prepare(candidate, c.candidate);
  if (!c.pe) Put(candidate, "MZ, but only text");
  if (c.recorded != nullptr) Record(c.target, c.recorded);
  platform_.signatures.asked.clear();

  SignerPins pins;
  Status checked = pins.Check("agentcore", Path(candidate), Path(c.target), *ctx_);
  const std::string_view outcome = c.outcome;
  if (outcome == "passed") {
    EXPECT_TRUE(checked) << checked.error().Message();
    EXPECT_THAT(Errors(), IsEmpty());
    EXPECT_EQ(LogCount("Signer check passed for " + Path(c.target) + ": signed by \"Korvalis Software\" [" + kSubject +
                       "] as before"),
              1u)
        << platform_.console.out;
  } else if (outcome.starts_with("unpinned")) {
    const std::string why = outcome == "unpinned"
                                ? "no copy of the file or of the component's program carries a signature"
                                : std::string(outcome.substr(std::string_view("unpinned: ").size()));
    EXPECT_TRUE(checked) << checked.error().Message();
    EXPECT_THAT(Errors(), IsEmpty());
    EXPECT_EQ(LogCount("Signer check for agentcore: not signed: no signer to keep (" + Path(c.target) + ": " + why +
                       ")"),
              1u)
        << platform_.console.out;
  } else if (outcome == "not looked at") {
    EXPECT_TRUE(checked) << checked.error().Message();
    EXPECT_THAT(platform_.signatures.asked, IsEmpty());
    EXPECT_THAT(platform_.console.out, Not(HasSubstr("Signer check")));
  } else {
    ASSERT_FALSE(checked);
    const std::string prefix = "Signer check refused " + Path(c.target) + ": ";
    EXPECT_THAT(checked.error().Message(), ::testing::StartsWith(prefix));
    EXPECT_THAT(checked.error().Message(), HasSubstr(c.outcome));
    // A backup copy being restored is never its own pin.
    if (c.candidateIsBackup) {
      EXPECT_THAT(checked.error().Message(), Not(HasSubstr("the backup copy")));
    }
    EXPECT_THAT(Errors(), ::testing::ElementsAre(checked.error().Message()));
    EXPECT_EQ(LogCount(checked.error().Message()), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignerRuleTest,
    ::testing::Values(
        // Where the pin comes from.
        RuleCase{"FromTheInstalledCopy", kProgram, "P", "T", "", "", "P", "passed"},
        RuleCase{"FromTheBackupCopyWhenNoneIsInstalled", kProgram, "", "P", "", "", "T",
                 "backup\\agentcore\\tarvex-agent-core.exe), found signer \"Third Publisher\""},
        RuleCase{"FromTheComponentsProgramForANewFile", kNewDll, "", "", "P", "T", "P", "passed"},
        RuleCase{"FromTheComponentsSavedProgramWhenTheInstalledOneIsDamaged", kNewDll, "", "", "bad digest", "P",
                 "P", "passed"},
        RuleCase{"ADamagedInstalledCopyIsPinnedByAValidBackup", kProgram, "bad digest", "P", "", "", "T",
                 "backup\\agentcore\\tarvex-agent-core.exe), found signer \"Third Publisher\" [CN=Third Publisher]"},
        RuleCase{"AStrippedInstalledCopyIsPinnedByAValidBackup", kProgram, "unsigned", "P", "", "", "unsigned",
                 "backup\\agentcore\\tarvex-agent-core.exe), found no signature"},
        RuleCase{"ACutInstalledCopyIsPinnedByAValidBackup", kProgram, "cut", "P", "", "", "T",
                 "backup\\agentcore\\tarvex-agent-core.exe), found signer \"Third Publisher\""},
        // Doubts end in a refusal.
        RuleCase{"ACutCopyWithNothingElseStillCountsAsSigned", kProgram, "cut", "", "", "", "unsigned",
                 "no signer to compare with, copies are signed but none verifies (the installed copy: its header "
                 "names a signature that cannot be read)"},
        RuleCase{"CopiesSignedButNoneVerifies", kProgram, "bad digest", "bad digest", "", "", "P",
                 "no signer to compare with, copies are signed but none verifies (the installed copy: the file's "
                 "digest does not match its signature (0x80096010); the backup copy: the file's digest does not "
                 "match its signature (0x80096010))"},
        RuleCase{"ANewFileOfAComponentWhoseProgramDoesNotVerify", kNewDll, "", "", "bad digest", "unsigned", "P",
                 "copies are signed but none verifies (the installed program of the component: "},
        RuleCase{"TheInstalledCopyCannotBeRead", kProgram, "unreadable", "P", "", "", "P",
                 "no signer to compare with, cannot read the signature of the installed copy: Access is denied."},
        // Nothing signed anywhere: the component repairs as an unsigned one.
        RuleCase{"NothingSigned", kProgram, "unsigned", "unsigned", "", "", "T", "unpinned"},
        RuleCase{"NothingSignedForANewFile", kNewDll, "", "", "unsigned", "", "unsigned", "unpinned"},
        // What is pinned: PE images by their bytes.
        RuleCase{"ANewUnsignedDllInAPinnedComponent", kNewDll, "", "", "P", "P", "unsigned",
                 "agentcore\\tarvex-agent-core.exe), found no signature in "},
        RuleCase{"APeNamedTxt", "agentcore\\notes.txt", "", "", "P", "", "unsigned", "found no signature"},
        RuleCase{"ADllNamedFileThatIsNoPe", kNewDll, "", "", "P", "P", "unsigned", "not looked at", false},
        // Who: the whole subject.
        RuleCase{"TheSameSimpleNameWithAnotherSubject", kProgram, "P", "", "", "", "L",
                 "pinned signer \"Korvalis Software\" [CN=Korvalis Software, O=Korvalis] (from "},
        // No downgrade below the copy that gave the pin.
        RuleCase{"AnOlderBuild", kProgram, "P 4.2.0.0", "", "", "", "P 4.1.9.9",
                 "found a file older than the copy it replaces (4.1.9.9 < 4.2.0.0) in "},
        RuleCase{"TheSameBuild", kProgram, "P 4.2.0.0", "", "", "", "P 4.2.0.0", "passed"},
        RuleCase{"ANewerBuild", kProgram, "P 4.2.0.0", "", "", "", "P 4.10.0.0", "passed"},
        RuleCase{"AnOlderBuildThanTheBackupThatPinned", kProgram, "bad digest", "P 4.2.0.0", "", "", "P 4.1.0.0",
                 "(4.1.0.0 < 4.2.0.0)"},
        RuleCase{"ABuildWithoutVersionAboveAFloor", kProgram, "P 4.2.0.0", "", "", "", "P",
                 "(no version < 4.2.0.0)"},
        RuleCase{"ACopyWithoutVersionSetsNoFloor", kProgram, "P", "", "", "", "P 1.0.0.0", "passed"},
        // The program's version is not a floor for another file.
        RuleCase{"ANewFileKeepsNoFloorOfTheProgram", kNewDll, "", "", "P 4.2.0.0", "", "P 1.0.0.0", "passed"},
        // A version that cannot be read (here a sharing violation) is no "no version".
        RuleCase{"ACandidatesVersionThatCannotBeRead", kProgram, "P 4.2.0.0", "", "", "", "P !32",
                 "found a file whose version cannot be read: cannot read the file version of "},
        RuleCase{"TheFloorsVersionThatCannotBeRead", kProgram, "P !32", "", "", "", "P 4.2.0.0",
                 "tarvex-agent-core.exe), but its version floor cannot be read: cannot read the file version of "},
        // A copy that is no PE image any more is damaged, not unsigned.
        RuleCase{"AZeroFilledCopyIsPinnedByTheBackup", kProgram, "zero", "P", "", "", "T",
                 "backup\\agentcore\\tarvex-agent-core.exe), found signer \"Third Publisher\""},
        RuleCase{"AZeroFilledCopyAloneIsDamagedNotUnsigned", kProgram, "zero", "", "", "", "T",
                 "unpinned: no copy of the file or of the component's program carries a signature (the installed "
                 "copy: damaged, not a readable PE image)"},
        // A backup copy being restored is not its own pin: with the installed copy damaged, nothing
        // vouches for it.
        RuleCase{"TheCandidateNeverPinsItself", kProgram, "bad digest", "", "", "", "T",
                 "copies are signed but none verifies (the installed copy: the file's digest does not match its "
                 "signature (0x80096010))",
                 true, nullptr, true},
        // The record of healthy runs comes first: it survives copies that are all damaged.
        RuleCase{"TheRecordPinsWhenEveryCopyIsDamaged", kProgram, "zero", "", "", "", "T",
                 "pinned signer \"Korvalis Software\" [CN=Korvalis Software, O=Korvalis] (from the signer record ", true,
                 "P"},
        RuleCase{"TheRecordedPublisherPasses", kProgram, "zero", "", "", "", "P", "passed", true, "P"},
        RuleCase{"TheRecordBeforeTheCopies", kProgram, "L", "L", "", "", "L",
                 "(from the signer record ", true, "P"},
        RuleCase{"TheRecordsVersionIsTheFloor", kProgram, "P 4.0.0.0", "", "", "", "P 4.1.0.0",
                 "found a file older than the copy it replaces (4.1.0.0 < 4.2.0.0) in ", true, "P 4.2.0.0"},
        RuleCase{"ARecordedUnsignedDllIsUnpinned", kNewDll, "unsigned", "unsigned", "P", "P", "unsigned",
                 "unpinned: the signer record has it unsigned", true, "unsigned"},
        RuleCase{"AFileTheRecordDoesNotKnowTakesTodaysCopies", kNewDll, "unsigned", "unsigned", "P", "P", "unsigned",
                 "agentcore\\tarvex-agent-core.exe), found no signature in ", true, ""},
        // A broken agent never gets a healthy run to write the record anew: the copies pin.
        RuleCase{"ARecordThatCannotBeReadLeavesThePinToTheCopies", kProgram, "P", "P", "", "", "P", "passed", true,
                 "garbage"},
        RuleCase{"ARecordThatCannotBeReadStillRefusesAnotherSigner", kProgram, "P", "P", "", "", "L",
                 "agentcore\\tarvex-agent-core.exe), found signer ", true, "garbage"}),
    [](const auto& p) { return std::string(p.param.name); });

// Tests the comparison alone, with no files and no search for a pin.
TEST(SignerMismatch, OnlyAValidSignatureOfExactlyThePinnedSubjectPasses) {
  const SignerPin pin{kPublisher, kSubject, "C:\\x\\a.exe", std::nullopt, ""};
  struct Case {
    const char* name;
    Result<CodeSignature> found;
    const char* mismatch;  ///< nullptr: passes
  };
  auto valid = [](const char* signer, const char* subject) {
    return CodeSignature{CodeSignature::State::kValid, signer, "", subject};
  };
  // The subject is compared as one exact string: another case, an added part or another order of
  // the same parts is a different signer, even with the same simple name. A default CodeSignature
  // stands for an unsigned file. The bad digest case carries the pinned name and subject and fails
  // all the same.
  const Case cases[] = {
      {"same subject", valid(kPublisher, kSubject), nullptr},
      {"other subject", valid("Other Publisher", "CN=Other Publisher"),
       "signer \"Other Publisher\" [CN=Other Publisher]"},
      {"same simple name, other organisation", valid(kPublisher, kLookalike),
       "signer \"Korvalis Software\" [CN=Korvalis Software, O=Elsewhere]"},
      {"subject in another case", valid(kPublisher, "CN=korvalis software, O=Korvalis"),
       "signer \"Korvalis Software\" [CN=korvalis software, O=Korvalis]"},
      {"subject with more after it", valid(kPublisher, "CN=Korvalis Software, O=Korvalis, C=US"),
       "signer \"Korvalis Software\" [CN=Korvalis Software, O=Korvalis, C=US]"},
      {"RDNs in another order", valid(kPublisher, "O=Korvalis, CN=Korvalis Software"),
       "signer \"Korvalis Software\" [O=Korvalis, CN=Korvalis Software]"},
      {"unsigned", CodeSignature{}, "no signature"},
      {"bad digest, same signer named",
       CodeSignature{CodeSignature::State::kInvalid, kPublisher, "digest (0x80096010)", kSubject},
       "a signature that does not verify (digest (0x80096010)) by \"Korvalis Software\""},
      {"cannot be read", Result<CodeSignature>(Fail("gone", 2)), "a file whose signature cannot be read (gone)"},
  };
  for (const Case& c : cases) {
    // The text returned is what a refusal puts after "found ", so these strings also fix the
    // wording of the log line.
    const auto mismatch = Mismatch(pin, c.found);
    if (c.mismatch == nullptr) {
      EXPECT_EQ(mismatch, std::nullopt) << c.name;
    } else {
      // The substitute text makes an unexpected pass show up as a readable difference instead of
      // reading an empty optional.
      EXPECT_EQ(mismatch.value_or("<passed>"), c.mismatch) << c.name;
    }
  }
}

// The results start with a backslash, ready to be appended to the installation directory. The keys
// are not uniform: the asset plugin is given with its plugin folder, the version plugin without. A
// component without a program of its own gives an empty string.
TEST(SignerMainProgram, EachComponentsOwnProgram) {
  EXPECT_EQ(MainProgramOf("agentcore"), "\\agentcore\\tarvex-agent-core.exe");
  EXPECT_EQ(MainProgramOf("agentmanager"), "\\agentmanager\\tarvex-agent-manager.exe");
  EXPECT_EQ(MainProgramOf("plugin\\asset"), "\\plugin\\asset\\tarvex-asset-plugin.exe");
  EXPECT_EQ(MainProgramOf("version"), "\\plugin\\version\\tarvex-version-plugin.exe");
  EXPECT_EQ(MainProgramOf("config"), "");
}

TEST_F(SignerPinsTest, ARefusalNamesTheFileThePinAndWhatWasFoundOnce) {
  // The target is also the installed copy that gives the pin, so its path stands twice in the
  // expected line, once as the file refused and once as the source of the pin.
  Put(kCore, PeImage("old"));
  Sign(kCore, kPublisher);
  Put("tmp\\new.exe", PeImage("new"));
  Sign("tmp\\new.exe", "Other Publisher");
  SignerPins pins;
  auto checked = pins.Check("agentcore", Path("tmp\\new.exe"), Path(kCore), *ctx_);
  ASSERT_FALSE(checked);
  const std::string line = "Signer check refused " + Path(kCore) +
                           ": pinned signer \"Korvalis Software\" [CN=Korvalis Software] (from " + Path(kCore) +
                           "), found signer \"Other Publisher\" [CN=Other Publisher] in " + Path("tmp\\new.exe");
  EXPECT_EQ(checked.error().Message(), line);
  EXPECT_THAT(Errors(), ::testing::ElementsAre(line));
  EXPECT_EQ(LogCount(line), 1u);

  // The same publisher passes and records nothing.
  Sign("tmp\\new.exe", kPublisher);
  // The object, the target and the candidate's path are the same as before and only the fake's
  // answer changed, so a refusal is not remembered and the signature is asked for again.
  EXPECT_TRUE(pins.Check("agentcore", Path("tmp\\new.exe"), Path(kCore), *ctx_));
  EXPECT_EQ(Errors().size(), 1u);
}

TEST_F(SignerPinsTest, AnUnpinnedComponentIsNotedOnceAndDataIsNotLookedAt) {
  // No signature is registered for these files; the test counts on the fake taking such a file as
  // unsigned.
  Put(kCore, PeImage("unsigned"));
  Put("tmp\\new.exe", PeImage("new"));
  Put("tmp\\new.json", "{}");
  SignerPins pins;
  // The target is named .exe but the new content is JSON, and the content decides.
  EXPECT_TRUE(pins.Check("agentcore", Path("tmp\\new.json"), Path("agentcore\\x.exe"), *ctx_));
  EXPECT_THAT(platform_.signatures.asked, IsEmpty());
  EXPECT_TRUE(pins.Check("agentcore", Path("tmp\\new.exe"), Path(kCore), *ctx_));
  // The second file of the same component adds no line, while the plugin checked next gets one of
  // its own: three unpinned files, two notices.
  EXPECT_TRUE(pins.Check("agentcore", Path("tmp\\new.exe"), Path("agentcore\\lib.dll"), *ctx_));
  EXPECT_TRUE(pins.Check("plugin\\asset", Path("tmp\\new.exe"), Path("plugin\\asset\\a.exe"), *ctx_));
  EXPECT_EQ(LogCount("Signer check for agentcore: not signed: no signer to keep ("), 1u);
  EXPECT_EQ(LogCount("Signer check for plugin\\asset: not signed: no signer to keep ("), 1u);
  EXPECT_THAT(Errors(), IsEmpty());
}

// The candidate is never written. A file that cannot be opened must not be mistaken for data,
// which would pass.
TEST_F(SignerPinsTest, ACandidateThatCannotBeReadIsRefused) {
  Put(kCore, PeImage("old"));
  Sign(kCore, kPublisher);
  SignerPins pins;
  auto checked = pins.Check("agentcore", Path("tmp\\gone.exe"), Path(kCore), *ctx_);
  ASSERT_FALSE(checked);
  EXPECT_THAT(checked.error().Message(),
              ::testing::StartsWith("Signer check refused " + Path(kCore) + ": cannot read " + Path("tmp\\gone.exe")));
}

// ---- a package and a backup copy

class PinnedRestoreTest : public SignerPinsTest {
 protected:
  // Sets up a complete repair: an installed core and a backup, both signed by the publisher, a
  // package list with one entry, and a fake server that delivers it. The tests then change only
  // what they are about, mostly the answers for the extracted files.
  void SetUp() override {
    SignerPinsTest::SetUp();
    Put(kCore, PeImage("old core"));
    Sign(kCore, kPublisher);
    Put(kSavedCore, PeImage("saved core"));
    Sign(kSavedCore, kPublisher);
    // The address must equal kURL, the only one the handler serves, and the package name is the
    // folder at the end of kExtracted, under which the tests register their signatures.
    Put("config\\agent_packages.json",
        fmt::Sprintf(R"({"version": "1", "packages": [{"name": "tarvex-agent-core-4.2", "sourceUrl": "%s"}]})", kURL));
    // One file of each kind: a program with an installed copy, a library that exists nowhere yet,
    // and a text that needs no signature.
    const std::string package = BuildZip({FileSpec("tarvex-agent-core-4.2/", ""),
                                          FileSpec("tarvex-agent-core-4.2/tarvex-agent-core.exe", PeImage("new core")),
                                          FileSpec("tarvex-agent-core-4.2/lib/helper.dll", PeImage("helper")),
                                          FileSpec("tarvex-agent-core-4.2/notes.txt", "notes")});
    // The archive is captured by value because the handler runs during Restore, long after this
    // function's local variable is gone.
    platform_.http.handler = [package](const platform::HttpRequest& r) -> Result<platform::HttpResponse> {
      platform::HttpResponse response;
      response.status = r.url == kURL ? 200 : 404;
      response.body = r.url == kURL ? package : "";
      return response;
    };
  }
  Status Restore() {
    RestoreImpl restore(factory_);
    return restore.PerformRestore(kTid, "agentcore", *ctx_);
  }

  app::watchdogDepFactories factory_;
};

TEST_F(PinnedRestoreTest, APackageOfTheSamePublisherIsInstalled) {
  Sign(std::string(kExtracted) + "tarvex-agent-core.exe", kPublisher);
  // No installed or saved copy: pinned by the component's program.
  Sign(std::string(kExtracted) + "lib\\helper.dll", kPublisher);
  ASSERT_TRUE(Restore());
  EXPECT_EQ(Read(kCore), PeImage("new core"));
  EXPECT_EQ(Read("agentcore\\lib\\helper.dll"), PeImage("helper"));
  EXPECT_EQ(Read("agentcore\\notes.txt"), "notes");
  EXPECT_THAT(Errors(), IsEmpty());
  // notes.txt is left out because it is data and gets no check line.
  for (const char* file : {kCore, "agentcore\\lib\\helper.dll"}) {
    EXPECT_EQ(LogCount("Signer check passed for " + Path(file) +
                       ": signed by \"Korvalis Software\" [CN=Korvalis Software] as before"),
              1u);
  }
  EXPECT_EQ(LogCount("not signed: no signer to keep"), 0u);
}

// The hook runs between the reading of a signature and the copying, the moment at which a path
// could come to mean another file. Copying by name would install "foreign core" under a verdict
// given for "new core".
TEST_F(PinnedRestoreTest, WhatIsCopiedIsWhatWasCheckedThroughTheSameOpenFile) {
  const std::string extractedCore = std::string(kExtracted) + "tarvex-agent-core.exe";
  Sign(extractedCore, kPublisher);
  Sign(std::string(kExtracted) + "lib\\helper.dll", kPublisher);
  // Once the core was judged, someone swaps another file in under its name (where the system
  // lets them: Windows does not while it is held) and plants a new one beside it.
  platform_.signatures.afterRead = [&](const std::string& path) {
    // The hook is called for other files too; the swap happens only when the core has been judged.
    if (path != Path(extractedCore)) return;
    Put(std::string(kExtracted) + "swap.tmp", PeImage("foreign core"));
    // The result of the rename is ignored because either one is fine: if the system forbids it,
    // the checked file is still there, and if it works, the open file still holds the checked
    // bytes.
    std::error_code ignored;
    fs::rename(NativePath(Path(std::string(kExtracted) + "swap.tmp")), NativePath(path), ignored);
    Put(std::string(kExtracted) + "planted.dll", PeImage("planted"));
  };
  ASSERT_TRUE(Restore());
  EXPECT_EQ(Read(kCore), PeImage("new core"));
  // A file that turns up after the check is not picked up either, so the copying does not simply
  // take whatever the folder then contains.
  EXPECT_FALSE(Has("agentcore\\planted.dll"));
  EXPECT_THAT(platform_.signatures.throughHandle, Contains(Path(extractedCore)));
  EXPECT_THAT(Errors(), IsEmpty());
}

// Files are checked before any is copied. The properly signed library and the text stay out along
// with the refused core, so the installation never holds a mixture of two versions.
TEST_F(PinnedRestoreTest, OneRefusedFileRefusesTheWholePackageAndTheBackupRestores) {
  struct Case {
    const char* name;  ///< also how the package's core is signed
    const char* found;
  };
  const Case cases[] = {
      {"other publisher", "found signer \"Other Publisher\" [CN=Other Publisher]"},
      {"unsigned", "found no signature"},
      {"changed byte",
       "found a signature that does not verify (the file's digest does not match its signature (0x80096010)) by "
       "\"Korvalis Software\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a new context, the errors of one case could satisfy the expectations of the next.
    ctx_ = model::NewWatchdogExecutionContext(kTid);
    // The previous case left "saved core" here. Starting again from "old core" lets the content
    // show that the backup was really copied this time.
    Put(kCore, PeImage("old core"));
    fs::remove_all(NativePath(Path("tmp")));
    const std::string extractedCore = std::string(kExtracted) + "tarvex-agent-core.exe";
    const std::string_view how = c.name;
    if (how == "other publisher") Sign(extractedCore, "Other Publisher");
    if (how == "unsigned") platform_.signatures.Unsigned(Path(extractedCore));
    if (how == "changed byte") BadDigest(extractedCore);
    // The library is the same publisher's: one refused file is enough.
    Sign(std::string(kExtracted) + "lib\\helper.dll", kPublisher);
    // The restore as a whole succeeds, because the backup steps in for the refused package.
    ASSERT_TRUE(Restore());
    EXPECT_EQ(Read(kCore), PeImage("saved core"));           // from the backup, not the package
    EXPECT_FALSE(Has("agentcore\\lib\\helper.dll"));  // nothing of the package was copied
    EXPECT_FALSE(Has("agentcore\\notes.txt"));
    EXPECT_FALSE(Has("tmp\\extract_agentcore"));
    const std::string refusal = "Signer check refused " + Path(kCore) + ": pinned signer \"Korvalis Software\" [CN=Korvalis Software] (from " +
                                Path(kCore) + "), " + c.found + " in " + Path(extractedCore);
    EXPECT_THAT(Errors(), Contains(refusal));
    EXPECT_THAT(Errors(), Contains("Extraction failed: package refused: 1 file(s) not signed by the signer of the file "
                                   "they would replace, trying backup restore"));
    EXPECT_GE(LogCount(refusal), 1u);
  }
}

TEST_F(PinnedRestoreTest, ASavedCopyOfAnotherPublisherKeepsTheWholeComponentOutAndTheRestoreFails) {
  Put("config\\agent_packages.json", "{}");  // no package: the backup restores
  Sign(kSavedCore, "Other Publisher");
  Put("plugin\\watchdog\\backup\\agentcore\\settings.json", "saved settings");
  // A saved program of another publisher: the component stays as it is, and the repair did not work.
  const Status restored = Restore();
  ASSERT_FALSE(restored);
  EXPECT_THAT(Errors(), Contains("Restoration Issue" + restored.error().Message()));
  EXPECT_THAT(restored.error().Message(), HasSubstr("Signer check refused " + Path(kCore)));
  EXPECT_EQ(Read(kCore), PeImage("old core"));
  EXPECT_FALSE(Has("agentcore\\settings.json")) << "nothing of the component goes in";
  EXPECT_THAT(Errors(), Contains("Signer check refused " + Path(kCore) +
                                 ": pinned signer \"Korvalis Software\" [CN=Korvalis Software] (from " + Path(kCore) +
                                 "), found signer \"Other Publisher\" [CN=Other Publisher] in " + Path(kSavedCore)));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus,
              Not(Contains(HasSubstr("File restoration from " + Path(kSavedCore)))));
}

// An agent that ships an unsigned DLL beside its signed program: the record of a healthy run
// knows the DLL as unsigned, so the package's copy of it does not refuse the package.
TEST_F(PinnedRestoreTest, AnUnsignedDllTheRecordKnowsDoesNotRefuseItsPackage) {
  Put("agentcore\\sqlite3.dll", PeImage("sqlite 3.44"));
  Put("plugin\\watchdog\\backup\\agentcore\\sqlite3.dll", PeImage("sqlite 3.44"));
  LearnSigners({"agentcore"});
  const std::string package = BuildZip({FileSpec("tarvex-agent-core-4.2/", ""),
                                        FileSpec("tarvex-agent-core-4.2/tarvex-agent-core.exe", PeImage("new core")),
                                        FileSpec("tarvex-agent-core-4.2/sqlite3.dll", PeImage("sqlite 3.45"))});
  platform_.http.handler = [package](const platform::HttpRequest&) -> Result<platform::HttpResponse> {
    platform::HttpResponse response;
    response.status = 200;
    response.body = package;
    return response;
  };
  Sign(std::string(kExtracted) + "tarvex-agent-core.exe", kPublisher);
  fs::remove(NativePath(Path(kCore)));
  ASSERT_TRUE(Restore());
  EXPECT_EQ(Read(kCore), PeImage("new core"));
  EXPECT_EQ(Read("agentcore\\sqlite3.dll"), PeImage("sqlite 3.45"));
  EXPECT_THAT(Errors(), IsEmpty());
  EXPECT_EQ(LogCount("Signer check for agentcore: not signed: no signer to keep (" + Path("agentcore\\sqlite3.dll") +
                     ": the signer record has it unsigned)"),
            1u);
  EXPECT_EQ(LogCount("Signer check passed for " + Path(kCore) +
                     ": signed by \"Korvalis Software\" [CN=Korvalis Software] as before"),
            1u);
}

TEST_F(PinnedRestoreTest, ADeletedCoreIsPinnedByItsBackupCopy) {
  // Without an installed copy the backup gives the pin. It refuses the package of the other
  // publisher, and then passes its own check when it is restored.
  fs::remove(NativePath(Path(kCore)));
  Sign(std::string(kExtracted) + "tarvex-agent-core.exe", "Other Publisher");
  ASSERT_TRUE(Restore());
  EXPECT_EQ(Read(kCore), PeImage("saved core"));
  EXPECT_THAT(Errors(), Contains(HasSubstr("pinned signer \"Korvalis Software\" [CN=Korvalis Software] (from " + Path(kSavedCore) + ")")));
}

}  // namespace
}  // namespace wd::services::restore
