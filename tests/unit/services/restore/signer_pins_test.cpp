// Signer pinning on the fake signatures and real temporary files: where the pin comes from, which
// new files keep it, what a refusal says, and what a refused package or backup copy leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/dependency_factory.h"
#include "common/fmt/fmt.h"
#include "services/restore/package_restore.h"
#include "services/restore/restore_impl.h"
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
constexpr const char* kCore = "agentcore\\tarvex-agent-core.exe";
constexpr const char* kSavedCore = "plugin\\watchdog\\backup\\agentcore\\tarvex-agent-core.exe";
// Where the package's files lie once extracted, before anything is copied.
constexpr const char* kExtracted = "tmp\\extract_agentcore\\tarvex-agent-core-4.2\\";

class SignerPinsTest : public testing::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    utils::Run().korvalisDirectory = dir_;
    ctx_ = model::NewWatchdogExecutionContext(kTid);
  }
  /// How the fake answers for a file of the installation.
  void Sign(std::string_view relative, std::string signer) { platform_.signatures.Signed(Path(relative), signer); }
  void BadDigest(std::string_view relative) { platform_.signatures.BadDigest(Path(relative), kPublisher); }
  /// Lines of the run log (what is shown is what the run log gets).
  std::size_t LogCount(std::string_view text) const {
    std::size_t n = 0;
    for (std::size_t at = platform_.console.out.find(text); at != std::string::npos;
         at = platform_.console.out.find(text, at + 1)) {
      ++n;
    }
    return n;
  }
  const std::vector<std::string>& Errors() const { return ctx_->SelfhealStatus.LastActionStatusError; }

  std::unique_ptr<model::WatchdogExecutionContext> ctx_;
};

// ---- the pin

struct PinCase {
  const char* name;
  const char* installed;  ///< "" missing, "unsigned", "bad digest", "unreadable", else the signer
  const char* saved;      ///< the backup copy, the same way
  const char* subject;    ///< the pin expected; "" none
  const char* from;       ///< the copy it comes from ("installed", "backup", "")
  const char* why;        ///< with no pin: part of the reason; with a failure: part of its text
  bool fails = false;
};

class PinTest : public SignerPinsTest, public ::testing::WithParamInterface<PinCase> {
 protected:
  void Prepare(std::string_view relative, std::string_view how) {
    if (how.empty()) return;
    Put(relative, "MZ");
    if (how == "unsigned") return;
    if (how == "bad digest") return BadDigest(relative);
    if (how == "unreadable") {
      platform_.signatures.table.insert_or_assign(Path(relative), Fail("Access is denied.", 5));
      return;
    }
    Sign(relative, std::string(how));
  }
};

TEST_P(PinTest, ComesFromTheInstalledCopyElseTheBackupCopyElseNothing) {
  const PinCase& c = GetParam();
  Prepare(kCore, c.installed);
  Prepare(kSavedCore, c.saved);
  auto pin = PinFor(Path(kCore), Path(kSavedCore));
  if (c.fails) {
    ASSERT_FALSE(pin);
    EXPECT_THAT(pin.error().Message(), HasSubstr(c.why));
    return;
  }
  ASSERT_TRUE(pin) << pin.error().Message();
  EXPECT_EQ(pin->subject, c.subject);
  const std::string from = std::string_view(c.from) == "installed" ? Path(kCore)
                           : std::string_view(c.from) == "backup"  ? Path(kSavedCore)
                                                                   : "";
  EXPECT_EQ(pin->from, from);
  EXPECT_THAT(pin->why, HasSubstr(c.why));
}

INSTANTIATE_TEST_SUITE_P(
    Copies, PinTest,
    ::testing::Values(
        PinCase{"InstalledWins", kPublisher, "Someone Else", kPublisher, "installed", ""},
        PinCase{"BackupWhenInstalledIsMissing", "", kPublisher, kPublisher, "backup", ""},
        PinCase{"NoneWhenBothAreMissing", "", "", "", "", "no installed or backup copy"},
        // The installed copy is there: an unsigned one is not made up for by a signed backup.
        PinCase{"NoneWhenInstalledIsUnsigned", "unsigned", kPublisher, "", "installed",
                "the installed copy has no signature"},
        PinCase{"NoneWhenInstalledDoesNotVerify", "bad digest", "", "", "installed",
                "the installed copy's signature does not verify: the file's digest does not match"},
        PinCase{"NoneWhenOnlyTheBackupIsUnsigned", "", "unsigned", "", "backup", "the backup copy has no signature"},
        PinCase{"AnUnreadableCopyDecidesNothing", "unreadable", kPublisher, "", "", "cannot read the signature of the "
                "installed copy: Access is denied.", true}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- the check of the new file

TEST(SignerMismatch, OnlyAValidSignatureOfExactlyThePinnedSubjectPasses) {
  const SignerPin pin{kPublisher, "C:\\x\\a.exe", ""};
  struct Case {
    const char* name;
    Result<CodeSignature> found;
    const char* mismatch;  ///< nullptr: passes
  };
  const Case cases[] = {
      {"same subject", CodeSignature{CodeSignature::State::kValid, kPublisher, ""}, nullptr},
      {"other subject", CodeSignature{CodeSignature::State::kValid, "Other Publisher", ""},
       "signer \"Other Publisher\""},
      {"subject in another case", CodeSignature{CodeSignature::State::kValid, "korvalis software", ""},
       "signer \"korvalis software\""},
      {"subject with more after it", CodeSignature{CodeSignature::State::kValid, "Korvalis Software Ltd", ""},
       "signer \"Korvalis Software Ltd\""},
      {"unsigned", CodeSignature{}, "no signature"},
      {"bad digest, same signer named",
       CodeSignature{CodeSignature::State::kInvalid, kPublisher, "digest (0x80096010)"},
       "a signature that does not verify (digest (0x80096010)) by \"Korvalis Software\""},
      {"cannot be read", Result<CodeSignature>(Fail("gone", 2)), "a file whose signature cannot be read (gone)"},
  };
  for (const Case& c : cases) {
    const auto mismatch = Mismatch(pin, c.found);
    if (c.mismatch == nullptr) {
      EXPECT_EQ(mismatch, std::nullopt) << c.name;
    } else {
      EXPECT_EQ(mismatch.value_or("<passed>"), c.mismatch) << c.name;
    }
  }
}

TEST(SignerPinnedKind, ExecutablesAndLibrariesInAnyCase) {
  for (const char* name : {"a.exe", "B.EXE", "c.Dll", "C:\\x\\d.dll"}) EXPECT_TRUE(IsPinnedKind(name)) << name;
  for (const char* name : {"a.json", "exe", ".ex", "a.exe.bak", "a.dll.log", "a.sys", ""}) {
    EXPECT_FALSE(IsPinnedKind(name)) << name;
  }
}

TEST_F(SignerPinsTest, ARefusalNamesTheFileThePinAndWhatWasFoundOnce) {
  Put(kCore, "MZ old");
  Sign(kCore, kPublisher);
  Put("tmp\\new.exe", "MZ new");
  Sign("tmp\\new.exe", "Other Publisher");
  SignerPins pins;
  auto checked = pins.Check("agentcore", Path("tmp\\new.exe"), Path(kCore), *ctx_);
  ASSERT_FALSE(checked);
  const std::string line = "Signer check refused " + Path(kCore) + ": pinned signer \"Korvalis Software\" (from " +
                           Path(kCore) + "), found signer \"Other Publisher\" in " + Path("tmp\\new.exe");
  EXPECT_EQ(checked.error().Message(), line);
  EXPECT_THAT(Errors(), ::testing::ElementsAre(line));
  EXPECT_EQ(LogCount(line), 1u);

  // The same publisher passes and records nothing.
  Sign("tmp\\new.exe", kPublisher);
  EXPECT_TRUE(pins.Check("agentcore", Path("tmp\\new.exe"), Path(kCore), *ctx_));
  EXPECT_EQ(Errors().size(), 1u);
}

TEST_F(SignerPinsTest, FilesWithoutAPinAreNotedOncePerComponentAndOtherKindsAreNotLookedAt) {
  Put(kCore, "MZ unsigned");
  Put("tmp\\new.exe", "MZ new");
  Put("tmp\\new.json", "{}");
  SignerPins pins;
  EXPECT_TRUE(pins.Check("agentcore", Path("tmp\\new.json"), Path("agentcore\\x.json"), *ctx_));
  EXPECT_THAT(platform_.signatures.asked, IsEmpty());
  EXPECT_TRUE(pins.Check("agentcore", Path("tmp\\new.exe"), Path(kCore), *ctx_));
  EXPECT_TRUE(pins.Check("agentcore", Path("tmp\\new.exe"), Path("agentcore\\lib.dll"), *ctx_));
  EXPECT_TRUE(pins.Check("plugin\\asset", Path("tmp\\new.exe"), Path("plugin\\asset\\a.exe"), *ctx_));
  EXPECT_EQ(LogCount("Signer check for agentcore: not signed: no signer to keep ("), 1u);
  EXPECT_EQ(LogCount("Signer check for plugin\\asset: not signed: no signer to keep ("), 1u);
  EXPECT_THAT(Errors(), IsEmpty());
}

// ---- a package and a backup copy

class PinnedRestoreTest : public SignerPinsTest {
 protected:
  void SetUp() override {
    SignerPinsTest::SetUp();
    Put(kCore, "MZ old core");
    Sign(kCore, kPublisher);
    Put(kSavedCore, "MZ saved core");
    Sign(kSavedCore, kPublisher);
    Put("config\\agent_packages.json",
        fmt::Sprintf(R"({"version": "1", "packages": [{"name": "tarvex-agent-core-4.2", "sourceUrl": "%s"}]})", kURL));
    const std::string package = BuildZip({FileSpec("tarvex-agent-core-4.2/", ""),
                                          FileSpec("tarvex-agent-core-4.2/tarvex-agent-core.exe", "MZ new core"),
                                          FileSpec("tarvex-agent-core-4.2/lib/helper.dll", "helper"),
                                          FileSpec("tarvex-agent-core-4.2/notes.txt", "notes")});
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
  Sign(std::string(kExtracted) + "lib\\helper.dll", kPublisher);  // no installed or saved copy: no pin
  ASSERT_TRUE(Restore());
  EXPECT_EQ(Read(kCore), "MZ new core");
  EXPECT_EQ(Read("agentcore\\lib\\helper.dll"), "helper");
  EXPECT_THAT(Errors(), IsEmpty());
  EXPECT_EQ(LogCount("Signer check passed for " + Path(kCore) + ": signed by \"Korvalis Software\" as before"), 1u);
  EXPECT_EQ(LogCount("Signer check for agentcore: not signed: no signer to keep (" +
                     Path("agentcore\\lib\\helper.dll") + ": no installed or backup copy)"),
            1u);
}

TEST_F(PinnedRestoreTest, OneRefusedFileRefusesTheWholePackageAndTheBackupRestores) {
  struct Case {
    const char* name;  ///< also how the package's core is signed
    const char* found;
  };
  const Case cases[] = {
      {"other publisher", "found signer \"Other Publisher\""},
      {"unsigned", "found no signature"},
      {"changed byte",
       "found a signature that does not verify (the file's digest does not match its signature (0x80096010)) by "
       "\"Korvalis Software\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx_ = model::NewWatchdogExecutionContext(kTid);
    Put(kCore, "MZ old core");
    fs::remove_all(NativePath(Path("tmp")));
    const std::string extractedCore = std::string(kExtracted) + "tarvex-agent-core.exe";
    const std::string_view how = c.name;
    if (how == "other publisher") Sign(extractedCore, "Other Publisher");
    if (how == "unsigned") platform_.signatures.Unsigned(Path(extractedCore));
    if (how == "changed byte") BadDigest(extractedCore);
    // The library is the same publisher's: one refused file is enough.
    Sign(std::string(kExtracted) + "lib\\helper.dll", kPublisher);
    ASSERT_TRUE(Restore());
    EXPECT_EQ(Read(kCore), "MZ saved core");           // from the backup, not the package
    EXPECT_FALSE(Has("agentcore\\lib\\helper.dll"));  // nothing of the package was copied
    EXPECT_FALSE(Has("agentcore\\notes.txt"));
    EXPECT_FALSE(Has("tmp\\extract_agentcore"));
    const std::string refusal = "Signer check refused " + Path(kCore) + ": pinned signer \"Korvalis Software\" (from " +
                                Path(kCore) + "), " + c.found + " in " + Path(extractedCore);
    EXPECT_THAT(Errors(), Contains(refusal));
    EXPECT_THAT(Errors(), Contains("Extraction failed: package refused: 1 file(s) not signed by the signer of the file "
                                   "they would replace, trying backup restore"));
    EXPECT_GE(LogCount(refusal), 1u);
  }
}

TEST_F(PinnedRestoreTest, ASavedCopyOfAnotherPublisherIsNotRestoredButTheRestIsAndTheRestoreFails) {
  Put("config\\agent_packages.json", "{}");  // no package: the backup restores
  Sign(kSavedCore, "Other Publisher");
  Put("plugin\\watchdog\\backup\\agentcore\\settings.json", "saved settings");
  // The component is left without its program: the repair did not work, whatever else came back.
  const Status restored = Restore();
  ASSERT_FALSE(restored);
  EXPECT_THAT(Errors(), Contains("Restoration Issue" + restored.error().Message()));
  EXPECT_THAT(restored.error().Message(), HasSubstr("Signer check refused " + Path(kCore)));
  EXPECT_EQ(Read(kCore), "MZ old core");
  EXPECT_EQ(Read("agentcore\\settings.json"), "saved settings");
  EXPECT_THAT(Errors(), Contains("Signer check refused " + Path(kCore) +
                                 ": pinned signer \"Korvalis Software\" (from " + Path(kCore) +
                                 "), found signer \"Other Publisher\" in " + Path(kSavedCore)));
  EXPECT_THAT(ctx_->SelfhealStatus.LastActionStatus,
              Not(Contains(HasSubstr("File restoration from " + Path(kSavedCore)))));
}

TEST_F(PinnedRestoreTest, ADeletedCoreIsPinnedByItsBackupCopy) {
  fs::remove(NativePath(Path(kCore)));
  Sign(std::string(kExtracted) + "tarvex-agent-core.exe", "Other Publisher");
  ASSERT_TRUE(Restore());
  EXPECT_EQ(Read(kCore), "MZ saved core");
  EXPECT_THAT(Errors(), Contains(HasSubstr("pinned signer \"Korvalis Software\" (from " + Path(kSavedCore) + ")")));
}

}  // namespace
}  // namespace wd::services::restore
