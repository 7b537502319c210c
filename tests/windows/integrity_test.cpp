// The integrity checks and the event-log writer on the real system: the version fixtures and the
// shipped program judged by their resources, checksums through the system's digests, and entries
// written through the system's event log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "base/paths.h"
#include "fakes/capturing_console.h"
#include "platform/win32/backends_system.h"
#include "platform/win32/platform_win32.h"
#include "platform/win32/win32.h"
#include "utils/discovery.h"
#include "utils/eventlog.h"
#include "utils/run.h"
#include "utils/versioninfo.h"

namespace wd {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

/// A Linux path of the build as Wine shows it, on drive Z:.
std::string OnDriveZ(std::string_view linuxPath) {
  std::string path = "Z:";
  path += linuxPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string VersionFixture(std::string_view exe) {
  return OnDriveZ(std::string(WD_VERSION_FIXTURE_DIR) + "/" + std::string(exe));
}

/// A temporary folder of this test process's own.
fs::path TempRoot() {
  std::string name = "wd-integrity-";
  name += std::to_string(::GetCurrentProcessId());
  return fs::temp_directory_path() / name;
}

using fakes::CapturingConsole;

/// The real registry, except that the Korvalis service's command line is the test's own: the
/// installation is found in a temporary folder without a service being installed in the prefix.
class InstallationRegistry final : public platform::Registry {
 public:
  explicit InstallationRegistry(std::string imagePath) : imagePath_(std::move(imagePath)) {}

  Result<std::string> ReadString(std::string_view key, std::string_view value, platform::RegistryView view,
                                 std::uint32_t access, bool* expandable) override {
    if (key == utils::kKorvalisServiceKey && value == "ImagePath") {
      if (expandable != nullptr) *expandable = false;
      return imagePath_;
    }
    return real_.ReadString(key, value, view, access, expandable);
  }
  Status WriteString(std::string_view key, std::string_view value, std::string_view data, platform::RegistryView view,
                     bool expand) override {
    return real_.WriteString(key, value, data, view, expand);
  }
  Result<std::uint32_t> ReadDword(std::string_view key, std::string_view value, platform::RegistryView view) override {
    return real_.ReadDword(key, value, view);
  }
  Status WriteDword(std::string_view key, std::string_view value, std::uint32_t data,
                    platform::RegistryView view) override {
    return real_.WriteDword(key, value, data, view);
  }
  Status CreateKey(std::string_view key, platform::RegistryView view) override { return real_.CreateKey(key, view); }
  Result<std::vector<std::string>> ListSubkeys(std::string_view key, platform::RegistryView view) override {
    return real_.ListSubkeys(key, view);
  }
  Result<std::vector<platform::RegistryValueInfo>> ListValues(std::string_view key,
                                                              platform::RegistryView view) override {
    return real_.ListValues(key, view);
  }
  Status DeleteKey(std::string_view key, platform::RegistryView view) override { return real_.DeleteKey(key, view); }
  Status DeleteValue(std::string_view key, std::string_view value, platform::RegistryView view) override {
    return real_.DeleteValue(key, value, view);
  }
  Status Flush() override { return real_.Flush(); }

 private:
  std::string imagePath_;
  platform::Registry& real_ = platform::Win32Registry();
};

/// A Korvalis installation in a temporary folder with the watchdog configuration naming the
/// event source; the real platform with the console captured and the installation found.
class IntegrityWineTest : public ::testing::Test {
 protected:
  IntegrityWineTest()
      : root_(TempRoot()),
        dir_(PathText(root_ / "Korvalis")),
        registry_("\"" + dir_ + "\\agentcore\\tarvex-agent-core.exe\" \"" + dir_ +
                  "\\config\\tarvex_agent_core_cfg.json\" \"" + dir_ + "\\log\\tarvex_agent_core.log\"") {}

  void SetUp() override {
    fs::remove_all(root_);
    for (const char* sub : {"log", "plugin/watchdog", "tmp", "agentcore"}) fs::create_directories(root_ / "Korvalis" / sub);
    Write("plugin\\watchdog\\watchdog_agent_plugin_cfg.json", R"({"eventSourceName": "WdIntegrityTest"})");
    utils::ResetRunForTesting();
    utils::Run().displayOption = "no";
    auto log = model::RunLog::Open(Path("log\\watchdog_agent_plugin.log"));
    ASSERT_TRUE(log) << log.error().Message();
    utils::Run().runLog = std::move(*log);
  }
  void TearDown() override {
    utils::ResetRunForTesting();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string Path(std::string_view relative) const { return dir_ + "\\" + std::string(relative); }
  void Write(std::string_view relative, std::string_view text) const {
    std::ofstream(NativePath(Path(relative)), std::ios::binary) << text;
  }
  std::string RunLog() const {
    std::ifstream in(NativePath(Path("log\\watchdog_agent_plugin.log")), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  platform::Platform View() {
    platform::Platform view = platform::win32::Win32Platform();
    view.console = &console_;
    view.registry = &registry_;
    return view;
  }

  fs::path root_;
  std::string dir_;
  InstallationRegistry registry_;
  CapturingConsole console_;
  platform::ScopedPlatform scope_{View()};
};

TEST_F(IntegrityWineTest, ExecutablesAreJudgedByTheirVersionResource) {
  const std::string full = VersionFixture("wd_version_full.exe");
  const std::string empty = VersionFixture("wd_version_empty_product.exe");
  const std::string none = VersionFixture("wd_version_none.exe");
  const std::string missing = Path("agentcore\\tarvex-agent-core.exe");
  const std::string noFolder = Path("agentmanager\\tarvex-agent-manager.exe");
  const std::string program = OnDriveZ(WD_PROGRAM_PATH);
  const std::string unreadable = "Unable to read File Version Information for Application : ";

  const struct {
    std::string path;
    std::string corruptedError;  ///< empty: sound
    std::string versionError;    ///< empty: `version` comes back
    std::string version;
    std::int64_t code;           ///< the system's code behind the error
  } cases[] = {
      {full, "", "", "4.5.6", 0},
      {program, "", "", "1.0.264", 0},
      // Wine gives the empty string with length 1 (its NUL): present, so read, and empty.
      {empty, "version information is missing or empty for component: " + empty, "", "", 0},
      {none, unreadable + none, unreadable + none, "", ERROR_RESOURCE_DATA_NOT_FOUND},
      {missing, unreadable + missing, unreadable + missing, "", ERROR_FILE_NOT_FOUND},
      {noFolder, unreadable + noFolder, unreadable + noFolder, "", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto corrupted = utils::IsExecutableCorrupted(c.path);
    if (c.corruptedError.empty()) {
      EXPECT_FALSE(corrupted.value);
      EXPECT_FALSE(corrupted.error.has_value()) << corrupted.error->Message();
    } else {
      EXPECT_TRUE(corrupted.value);
      ASSERT_TRUE(corrupted.error.has_value());
      EXPECT_EQ(corrupted.error->Message(), c.corruptedError);
      if (c.code != 0) {
        EXPECT_TRUE(corrupted.error->Is(c.code)) << "code " << corrupted.error->Code();
      }
    }
    auto version = utils::GetExecutableProductVersion(c.path);
    if (c.versionError.empty()) {
      ASSERT_TRUE(version) << version.error().Message();
      EXPECT_EQ(*version, c.version);
    } else {
      ASSERT_FALSE(version) << *version;
      EXPECT_EQ(version.error().Message(), c.versionError);
    }
  }
}

TEST_F(IntegrityWineTest, TheRealBlockHasOneUsEnglishTranslation) {
  auto block = utils::getFileVersionInfo(VersionFixture("wd_version_full.exe"));
  ASSERT_TRUE(block) << block.error().Message();
  EXPECT_TRUE(utils::VerQueryValueRoot(*block));
  auto keys = utils::VerQueryValueTranslations(*block);
  ASSERT_TRUE(keys) << keys.error().Message();
  EXPECT_EQ(*keys, std::vector<std::string>{"040904b0"});
  EXPECT_EQ(utils::VerQueryValueString(*block, "040904b0", "OriginalFilename").value_or("<error>"),
            "wd_version_full.exe");
  // A value the resource does not hold fails as the system says (1813), with the path in the text.
  auto absent = utils::VerQueryValueString(*block, "040904b0", "NoSuchValue");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().Message(), "Unable to read Version information from \\StringFileInfo\\040904b0\\NoSuchValue");
  EXPECT_TRUE(absent.error().Is(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST_F(IntegrityWineTest, ChecksumsThroughTheSystemDigests) {
  Write("tmp\\package.zip", "abc");
  const std::string file = Path("tmp\\package.zip");
  EXPECT_EQ(utils::CalculateFileMD5("", file), "900150983cd24fb0d6963f7d28e17f72");  // the standard vector
  const struct {
    std::string expected;
    std::string type;
    bool valid;
  } cases[] = {
      {"900150983CD24FB0D6963F7D28E17F72", "MD5", true},
      {"a9993e364706816aba3e25717850c26c9cd0d89d", "SHA1", true},
      {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "SHA256", true},
      {"a9993e364706816aba3e25717850c26c9cd0d89d", "MD5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.expected);
    auto result = utils::ValidateFileChecksum(file, c.expected, c.type);
    EXPECT_EQ(result.value, c.valid);
    EXPECT_EQ(result.error.has_value(), !c.valid);
  }
  EXPECT_EQ(RunLog(), "");

  const std::string missing = Path("tmp\\missing.zip");
  EXPECT_EQ(utils::CalculateFileMD5("", missing), "");
  const std::string log = RunLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  // The line begins with the time of writing, which the clock alone decides.
  EXPECT_THAT(log, StartsWith("["));
  EXPECT_THAT(log, HasSubstr(" ErrReadingFile ::  FileSystem | FileNotFound | ErrChecksumValidationError : "
                             "UnableToReadFile : Error Occurred while reading the file : " +
                             missing + " & Error : open " + missing + ": "));
  auto unopened = utils::ValidateFileChecksum(missing, "900150983cd24fb0d6963f7d28e17f72", "MD5");
  EXPECT_FALSE(unopened.value);
  ASSERT_TRUE(unopened.error.has_value());
  EXPECT_THAT(unopened.error->Message(), StartsWith("FileSystem | FileNotFound | ErrChecksumValidationError : "));
}

// Wine's event log keeps nothing: RegisterEventSourceW, ReportEventW and DeregisterEventSource
// succeed, and each entry only shows as two trace lines on the process's standard error (run the
// test with WINEDEBUG=-all,fixme+advapi,+eventlog to see its id, type and text). What can be
// asserted here is that every entry went through the system calls without an error, and the lines
// the writer prints itself.
TEST_F(IntegrityWineTest, EntriesAreWrittenThroughTheSystemEventLog) {
  const struct {
    std::string level;
    std::uint32_t eventID;
    std::string message;
    std::string user;
  } entries[] = {
      {"info", 5002, "Korvalis service is running", ""},
      {"warn", 5001, "Korvalis service is not running", "SYSTEM"},
      {"error", utils::ResolvedID(5009), utils::ResolvedMessage(5009), ""},
      {"info", 5142, "line one\nline two \"quoted\" \xC3\xBC\xE2\x82\xAC", "Administrators"},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.eventID);
    console_.Clear();
    auto st = utils::ReportEvent(e.level, e.message, e.eventID, e.user);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(console_.Out(), "Event logged successfully.\n");
  }
  EXPECT_EQ(RunLog(), "") << "the writer's lines never reach the run log";
}

TEST_F(IntegrityWineTest, AnUnknownUserIsLeftOutAfterAWarning) {
  auto st = utils::ReportEvent("info", "Korvalis service is running", 5002, "NoSuchUser_xyz");
  ASSERT_TRUE(st) << st.error().Message();
  // The cause is the system's own text for 1332, whatever its wording.
  EXPECT_THAT(console_.Out(), StartsWith("Warning: failed to lookup SID for user NoSuchUser_xyz: "));
  EXPECT_THAT(console_.Out(), EndsWith(". Using nil SID.\nEvent logged successfully.\n"));
}

TEST_F(IntegrityWineTest, FailuresBeforeTheSystemCall) {
  auto st = utils::ReportEvent("info", std::string("two\0parts", 9), 5002, "");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "UTF16PtrFromString failed: invalid argument");

  Write("plugin\\watchdog\\watchdog_agent_plugin_cfg.json", "not JSON");
  st = utils::ReportEvent("info", "Korvalis service is running", 5002, "");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(),
              StartsWith("Failed to deserialize watchdog plugin config with error : failed to read watchdog config: "));
  EXPECT_EQ(console_.Out(), "");
}

}  // namespace
}  // namespace wd
