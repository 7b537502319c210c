// The signer record on the fake signatures and real temporary files: what a healthy run learns,
// that an unchanged installation is not read again, and how the record follows the agent's own
// updates but not damage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "services/restore/pin_record.h"
#include "services/restore/signer_pins.h"
#include "unit/app/installation_fixture.h"
#include "utils/run.h"

namespace wd::services::restore {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kTid = "5b1e9c47-2a8d-4f30-b6e1-9d7c3a0f2e18";
constexpr const char* kPublisher = "Korvalis Software";
constexpr const char* kSubject = "CN=Korvalis Software, O=Korvalis";
constexpr const char* kCore = "agentcore\\tarvex-agent-core.exe";

/// Bytes that start a PE image ("MZ", e_lfanew, "PE\0\0"), then the tag.
std::string PeImage(std::string_view tag) {
  std::string bytes(0x80, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3C] = '\x80';
  return bytes + std::string("PE\0\0", 4) + std::string(tag);
}

class SignerRecordTest : public testing::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    utils::Run().korvalisDirectory = dir_;
  }
  /// A program of the installation signed by `signer` (the publisher unless given), with a file
  /// version when one is given.
  void Program(std::string_view relative, std::string_view tag, std::string_view version = "",
               std::string signer = kPublisher, std::string subject = kSubject) {
    Put(relative, PeImage(tag));
    platform_.signatures.Signed(Path(relative), std::move(signer), std::move(subject));
    if (!version.empty()) {
      platform_.versionInfo.AddExecutable(Path(relative), "4.2");
      platform_.versionInfo.SetFileVersion(Path(relative), version);
    }
  }
  SignerRecord Record() {
    auto read = ReadSignerRecord();
    EXPECT_TRUE(read && *read) << (read ? "no record" : read.error().Message());
    return read && *read ? **read : SignerRecord{};
  }
  std::size_t LogCount(std::string_view text) const {
    std::size_t n = 0;
    for (auto at = platform_.console.out.find(text); at != std::string::npos;
         at = platform_.console.out.find(text, at + 1)) {
      ++n;
    }
    return n;
  }
};

TEST_F(SignerRecordTest, AHealthyRunLearnsEveryProgramOnceAndAnUnchangedInstallationIsNotReadAgain) {
  Program(kCore, "core", "4.2.0.0");
  Program("agentcore\\lib\\helper.dll", "helper");      // a package installs every level
  Put("agentcore\\sqlite3.dll", PeImage("sqlite"));     // shipped unsigned
  Put("config\\settings.json", R"({"a": 1})");          // data
  Program("config\\tools\\deep.dll", "deep");            // the backup takes one level of "config"
  Program("plugin\\asset\\broken.dll", "broken");
  platform_.signatures.BadDigest(Path("plugin\\asset\\broken.dll"), kPublisher);
  const std::vector<std::string> locations{"agentcore", "config", "plugin\\asset"};

  LearnSigners(locations);
  const SignerRecord record = Record();
  std::vector<std::string> keys;
  for (const auto& [key, file] : record.Files) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("agentcore\\lib\\helper.dll", "agentcore\\sqlite3.dll", "agentcore\\tarvex-agent-core.exe",
                                "config\\settings.json"));
  const RecordedFile& core = record.Files.at("agentcore\\tarvex-agent-core.exe");
  EXPECT_EQ(core.Signer, kSubject);
  EXPECT_EQ(core.SignerName, kPublisher);
  EXPECT_EQ(core.FileVersion, "4.2.0.0");
  EXPECT_EQ(core.Size, static_cast<std::int64_t>(PeImage("core").size()));
  EXPECT_EQ(record.Files.at("agentcore\\lib\\helper.dll").FileVersion, "");
  EXPECT_EQ(record.Files.at("agentcore\\sqlite3.dll").Signer, kRecordedUnsigned);
  EXPECT_EQ(record.Files.at("config\\settings.json").Signer, "");
  // A copy that does not verify teaches nothing, and says so.
  EXPECT_EQ(LogCount("Warning: signer record: not learning " + Path("plugin\\asset\\broken.dll") +
                     ": its signature does not verify (the file's digest does not match its signature (0x80096010))"),
            1u);
  EXPECT_EQ(LogCount("Signer record " + SignerRecordPath() + " updated: 3 program file(s) learned"), 1u);

  // The next healthy run over the same files verifies nothing it knows and writes nothing.
  const std::string written = Read("plugin\\watchdog\\watchdog_agent_signer_pins.json");
  platform_.signatures.asked.clear();
  LearnSigners(locations);
  EXPECT_THAT(platform_.signatures.asked, ElementsAre(Path("plugin\\asset\\broken.dll")));
  EXPECT_EQ(Read("plugin\\watchdog\\watchdog_agent_signer_pins.json"), written);
  EXPECT_EQ(LogCount("updated: "), 1u);
}

TEST_F(SignerRecordTest, TheRecordFollowsTheAgentsUpdatesButNotDamage) {
  const std::vector<std::string> locations{"agentcore"};
  Program(kCore, "core", "4.2.0.0");
  LearnSigners(locations);

  // The agent's own update, same publisher: the newer version is learned, without a warning.
  Program(kCore, "core, next build", "4.3.0.0");
  LearnSigners(locations);
  EXPECT_EQ(Record().Files.at("agentcore\\tarvex-agent-core.exe").FileVersion, "4.3.0.0");
  EXPECT_THAT(platform_.console.out, Not(HasSubstr("Warning")));

  // An update to another publisher on a healthy installation is taken up, and logged with both.
  Program(kCore, "core of another publisher", "5.0.0.0", "Third Publisher", "CN=Third Publisher");
  LearnSigners(locations);
  EXPECT_EQ(Record().Files.at("agentcore\\tarvex-agent-core.exe").Signer, "CN=Third Publisher");
  EXPECT_EQ(LogCount("Warning: signer record: " + Path(kCore) + " changed signer from \"Korvalis Software\" [" +
                     kSubject + "] to \"Third Publisher\" [CN=Third Publisher] on a healthy installation"),
            1u);

  // Damage is not an update: a zero-filled copy keeps the pin, and so does a version that cannot
  // be read.
  Put(kCore, std::string(4096, '\0'));
  LearnSigners(locations);
  EXPECT_EQ(LogCount("Warning: signer record: not learning " + Path(kCore) +
                     ": it is no longer a readable PE image; the record keeps \"Third Publisher\" [CN=Third Publisher]"),
            1u);
  Program(kCore, "core, held open", "", "Other Publisher");
  platform_.versionInfo.AddFailure(Path(kCore), 32);
  LearnSigners(locations);
  EXPECT_EQ(LogCount("Warning: signer record: not learning " + Path(kCore) + ": cannot read the file version of "), 1u);
  const RecordedFile kept = Record().Files.at("agentcore\\tarvex-agent-core.exe");
  EXPECT_EQ(kept.Signer, "CN=Third Publisher");
  EXPECT_EQ(kept.FileVersion, "5.0.0.0");

  // And the repair pins what the record holds, whatever the installed copy has become.
  Program("tmp\\new.exe", "a package's core", "5.0.0.0");
  auto ctx = model::NewWatchdogExecutionContext(kTid);
  SignerPins pins;
  auto checked = pins.Check("agentcore", Path("tmp\\new.exe"), Path(kCore), *ctx);
  ASSERT_FALSE(checked);
  EXPECT_THAT(checked.error().Message(),
              HasSubstr("pinned signer \"Third Publisher\" [CN=Third Publisher] (from the signer record " +
                        SignerRecordPath() + "), found signer \"Korvalis Software\""));
}

TEST_F(SignerRecordTest, ARecordThatCannotBeReadIsLearnedAnewFromTheHealthyInstallation) {
  Put("plugin\\watchdog\\watchdog_agent_signer_pins.json", "{\"files\": [");
  Program(kCore, "core");
  LearnSigners({"agentcore"});
  EXPECT_EQ(Record().Files.at("agentcore\\tarvex-agent-core.exe").Signer, kSubject);
  EXPECT_EQ(LogCount("Warning: the signer record " + SignerRecordPath() + " cannot be read: "), 1u);
}

TEST(SignerRecordKey, APathBelowTheInstallationInLowerCase) {
  utils::ResetRunForTesting();
  utils::Run().korvalisDirectory = "C:\\Program Files\\Korvalis";
  EXPECT_EQ(RecordKey("C:\\Program Files\\Korvalis\\AgentCore\\\\Tarvex-Agent-Core.EXE"),
            "agentcore\\tarvex-agent-core.exe");
  EXPECT_EQ(RecordKey("c:\\program files\\korvalis\\plugin\\asset\\a.dll"), "plugin\\asset\\a.dll");
  EXPECT_EQ(RecordKey("C:\\Program Files\\KorvalisOther\\a.dll"), std::nullopt);
  EXPECT_EQ(RecordKey("C:\\Program Files\\Korvalis"), std::nullopt);
  EXPECT_EQ(ParseFileVersion("4.10.0.65535"), (utils::FileVersion{0x0004000A0000FFFFull}));
  for (const char* bad : {"", "4.2", "4.2.0.0.1", "4.2.x.0", "4.2.0.65536", "4..0.0"}) {
    EXPECT_EQ(ParseFileVersion(bad), std::nullopt) << bad;
  }
  utils::ResetRunForTesting();
}

}  // namespace
}  // namespace wd::services::restore
