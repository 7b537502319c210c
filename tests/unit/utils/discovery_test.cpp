// Finding the installation and preparing a run: the Korvalis directory from the service's command
// line, the legacy agent's keys, the endpoint identifiers, the run log and the run summary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <set>

#include "app/dependency_factory.h"
#include "app/preliminary.h"
#include "common/json/time.h"
#include "base/paths.h"
#include "fakes/scoped_env.h"
#include "services/servicecontrolmanager/service_control_manager.h"
#include "services/serviceoperations/service_operations.h"
#include "unit/app/installation_fixture.h"
#include "utils/discovery.h"
#include "utils/run.h"
#include "utils/services.h"
#include "utils/strconv.h"
#include "unit/case_name.h"

namespace wd::utils {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// One row: a service command line and the folder expected from it. When the line starts with a
// quoted part, only that part counts, and it is cut right behind its first "Korvalis": the first
// row holds three quoted paths, yet gives just C:\Program Files (x86)\Korvalis.
struct ImagePathCase {
  std::string imagePath;
  std::string directory;
};

class ImagePathTest : public ::testing::TestWithParam<ImagePathCase> {};

TEST_P(ImagePathTest, GivesTheKorvalisDirectory) {
  EXPECT_EQ(KorvalisDirectoryFromImagePath(GetParam().imagePath), GetParam().directory);
}

// Two rows expect the same directory and one an empty text, so the row's index is handed to
// CaseName beside the directory. GoogleTest needs a different name for each row of a suite.
INSTANTIATE_TEST_SUITE_P(
    Discovery, ImagePathTest,
    ::testing::Values(
        ImagePathCase{R"("C:\Program Files (x86)\Korvalis\agentcore\tarvex-agent-core.exe" "C:\Program Files (x86)\Korvalis\config\tarvex_agent_core_cfg.json" "C:\Program Files (x86)\Korvalis\log\tarvex_agent_core.log")",
                      R"(C:\Program Files (x86)\Korvalis)"},
        ImagePathCase{R"(C:\Program Files (x86)\Korvalis\agentcore\tarvex-agent-core.exe)", R"(C:\Program Files (x86)\Korvalis)"},
        // Without "Korvalis" the first quoted part stays whole.
        ImagePathCase{R"("C:\Agent\bin\core.exe" "C:\Agent\cfg.json")", R"(C:\Agent\bin\core.exe)"},
        // "Korvalis" is matched with its letter case; the cut is after its first occurrence.
        ImagePathCase{R"("D:\korvalis\Korvalis2\agentcore\x.exe")", R"(D:\korvalis\Korvalis)"},
        // An unquoted command line keeps its arguments when there is no "Korvalis" to cut at.
        ImagePathCase{R"(C:\Agent\core.exe install .)", R"(C:\Agent\core.exe install .)"},
        ImagePathCase{"", ""}),
    [](const ::testing::TestParamInfo<ImagePathCase>& row) { return testing::CaseName({row.param.directory}, row.index); });

TEST(DURVEXDirLocation, IsTheUpperCaseFolderWithoutTheSeparatorAfterTheProduct) {
  struct Case {
    std::optional<std::string> installationPath;
    std::string location;
  };
  for (const Case& c : {Case{R"(C:\Program Files (x86)\DURVEX\)", R"(C:\PROGRAM FILES (X86)\DURVEX)"},
                        Case{R"(c:\durvex\agent\)", R"(C:\DURVEXAGENT\)"}, Case{R"(D:\Tools\)", R"(D:\TOOLS\)"},
                        Case{std::nullopt, ""}}) {
    // Built anew for each row, so the row without an installation path can't find the value an
    // earlier row stored.
    fakes::FakePlatform platform;
    if (c.installationPath) {
      platform.registry.Put(kLegacyAgentKey, "InstallationPath", *c.installationPath, platform::RegistryView::k32);
    }
    EXPECT_EQ(DURVEXDirLocation(), c.location) << c.installationPath.value_or("none");
  }
}

// The value is stored in the 64-bit view alone, and the lookup answers with an empty text: it does
// not fall back from one view to the other.
TEST(DURVEXDirLocation, ReadsOnlyTheThirtyTwoBitView) {
  fakes::FakePlatform platform;
  platform.registry.Put(kLegacyAgentKey, "InstallationPath", R"(C:\DURVEX\)", platform::RegistryView::k64);
  EXPECT_EQ(DURVEXDirLocation(), "");
}

// The window's end is included: with 6h, a run exactly 6h ago is due again, one 5h 59min 59s ago
// is not. No earlier run at all means the action is due. A time one hour ahead of the clock gives
// a negative age, which is below the window, so nothing runs.
TEST(ShouldExecute, ComparesWholeSecondsAgainstTheWindow) {
  fakes::FakePlatform platform;
  const auto now = platform.clock.Now();
  // The clock is cut to a whole second before the subtraction, so the formatted text stands for
  // exactly the age asked for. A negative duration gives a time in the future.
  auto ago = [&](std::chrono::seconds d) {
    return json::Time::FromTimePoint(std::chrono::floor<std::chrono::seconds>(now) - d).Format();
  };
  struct Case {
    std::string last;
    bool runs;
  };
  for (const Case& c : {Case{"", true}, Case{ago(5h), false}, Case{ago(6h), true}, Case{ago(6h - 1s), false},
                        Case{ago(7h), true}, Case{ago(-1h), false}}) {
    auto answer = ShouldExecute(c.last, 6h);
    ASSERT_TRUE(answer) << c.last;
    EXPECT_EQ(*answer, c.runs) << c.last;
  }
  // A text that isn't in the expected time format is an error, not a yes or no, so a caller has to
  // check the result before it reads the answer.
  auto bad = ShouldExecute("15/12/2026", 6h);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), ::testing::StartsWith("ShouldExecute :: failed to parse last execution time: "));
  ASSERT_NE(bad.error().Inner(), nullptr) << "the parse error is wrapped";
}

// The fraction is cut off, not rounded: 10:05:07.9 stays 10:05:07 and does not become 10:05:08.
TEST(GetCurrentExecutionTime, IsUtcWithoutFraction) {
  fakes::FakePlatform platform;
  platform.clock.Set(platform::TimePoint(std::chrono::sys_days(std::chrono::year{2026} / 12 / 15) + 10h + 5min + 7s + 900ms));
  EXPECT_EQ(GetCurrentExecutionTime(), "2026-12-15T10:05:07Z");
}

TEST(RandRange, StaysWithinTheBoundsAndSwapsReversedOnes) {
  // Equal bounds are a valid range of one value. RandomSleep relies on this when its configured
  // minimum and maximum are the same.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(app::randRange(180, 180), 180);
  std::set<std::int64_t> seen;
  // The bounds are given in reverse, 5 then 1, and both ends can be drawn. With even draws, 2000
  // rounds over five values make a missing value practically impossible, so the size check below
  // does not fail by chance.
  for (int i = 0; i < 2000; ++i) {
    const auto v = app::randRange(5, 1);
    ASSERT_GE(v, 1);
    ASSERT_LE(v, 5);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 5u) << "every value of the range is drawn";
  // Bounds whose distance exceeds the signed range draw inside them instead of overflowing.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min(), kMax = std::numeric_limits<std::int64_t>::max();
  // From kMin to kMax the distance is 2^64 - 1, and even from kMin to 0 it is 2^63, one more than
  // the signed type holds. A plain signed high - low would overflow in all three pairs.
  for (auto [low, high] : {std::pair{kMin, kMax}, std::pair{kMax, kMin}, std::pair{kMin, std::int64_t{0}}}) {
    const auto v = app::randRange(low, high);
    EXPECT_GE(v, std::min(low, high));
    EXPECT_LE(v, std::max(low, high));
  }
}

// The whole text must be the number: one leading sign is accepted, but a space, a fraction or a
// lone sign is refused. Twenty nines exceed the 64-bit maximum of 9223372036854775807 and give an
// error rather than a clamped value.
TEST(Atoi, ReadsWholeDecimalNumbersOnly) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
  };
  for (const Case& c : {Case{"180", 180}, Case{"-5", -5}, Case{"+7", 7}, Case{"0", 0}, Case{"", std::nullopt},
                        Case{" 1", std::nullopt}, Case{"1.5", std::nullopt}, Case{"-", std::nullopt},
                        Case{"99999999999999999999", std::nullopt}}) {
    auto v = utils::Atoi(c.text);
    EXPECT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (v && c.value) {
      EXPECT_EQ(*v, *c.value);
    }
  }
  // The exact wording matters, since RandomSleep copies this message into its own console line,
  // where a later test looks for it.
  EXPECT_EQ(utils::Atoi("abc").error().Message(), "strconv.Atoi: parsing \"abc\": invalid syntax");
}

// ---- run preparation against an installation

class PreliminaryStepsTest : public testing::InstallationTest {
 protected:
  // The base builds the installation first, then the command line is set, so the tests see this
  // one. utils::Run() is state shared by the code under test, not a member of the fixture. A test
  // that needs other arguments replaces them before it calls PreliminarySteps.
  void SetUp() override {
    InstallationTest::SetUp();
    utils::Run().commandLine = {"C:\\Korvalis\\plugin\\watchdog\\tarvex-watchdog-plugin.exe", "-action=healthcheck"};
    ctx_ = model::NewWatchdogExecutionContext("t-1");
  }
  // Made anew by each SetUp, so errors recorded in one status record don't show up in the next
  // test.
  std::unique_ptr<model::WatchdogExecutionContext> ctx_;
};

// The identifiers come from different places: the public one from the product key in the 32-bit
// registry view, the private one from the core configuration, the version from
// agent_packages.json. Registration, partner and site values are not set here; they come with the
// fixture's installation.
TEST_F(PreliminaryStepsTest, FillsTheStatusRecordAndStartsTheRunSummary) {
  platform_.registry.Put(kKorvalisProductKey, "endpointid", "public-9", platform::RegistryView::k32);
  Write("config\\tarvex_agent_core_cfg.json", R"({"EndpointID": "private-8"})");
  Write("config\\agent_packages.json", R"({"version": "3.2.1"})");

  ASSERT_TRUE(app::PreliminarySteps(*ctx_));

  const auto& s = ctx_->SelfhealStatus;
  EXPECT_EQ(s.KorvalisDirectory, dir_);
  EXPECT_EQ(utils::Run().korvalisDirectory, dir_);
  EXPECT_EQ(s.LegacyRegid, "r-1");
  EXPECT_EQ(s.PartnerID, "m-2");
  EXPECT_EQ(s.SiteID, "s-3");
  EXPECT_EQ(s.PrivateEndpointID, "private-8");
  EXPECT_EQ(s.PublicEndpointID, "public-9");
  EXPECT_EQ(s.HostName, "workstation");
  EXPECT_EQ(s.MacAddress, (std::vector<std::string>{"02:fc:00:00:00:01", "0a:1b:2c:3d:4e:5f"}));
  EXPECT_EQ(s.UserName, "WORKSTATION\\operator");
  EXPECT_EQ(s.AgentVersion, "3.2.1");
  EXPECT_EQ(s.OSType, "windows");
  EXPECT_EQ(s.Arguments, utils::Run().commandLine);
  EXPECT_FALSE(s.CurrentDirectory.empty());
  EXPECT_FALSE(s.WorkingDirectory.empty());
  EXPECT_FALSE(s.ParentExecutable.empty());
  EXPECT_TRUE(s.LastActionStatusError.empty());

  // The summary ends its lines with CR LF and shows a list as its items in brackets, separated by
  // one space. The log lines checked below end with a bare LF.
  EXPECT_EQ(utils::Run().runSummary,
            "Tarvex watchdog started on workstation with MAC address [02:fc:00:00:00:01 0a:1b:2c:3d:4e:5f]\r\n"
            "Korvalis Directory is " + dir_ + "\r\n"
            "Any arguments [C:\\Korvalis\\plugin\\watchdog\\tarvex-watchdog-plugin.exe -action=healthcheck]\r\n");
  ASSERT_TRUE(utils::Run().runLog);
  const std::string log = Read("log\\watchdog_agent_plugin.log");
  EXPECT_THAT(log, HasSubstr(" Korvalis Directory is  " + dir_ + "]\n"));
  EXPECT_THAT(log, HasSubstr(" User Name is  WORKSTATION\\operator]\n"));
  // Of the two closing brackets the first ends the argument list, the second ends the log entry
  // itself.
  EXPECT_THAT(log, HasSubstr(" Any arguments  [C:\\Korvalis\\plugin\\watchdog\\tarvex-watchdog-plugin.exe -action=healthcheck]]\n"));
}

// PreliminarySteps starts the log file anew instead of appending to it, so a reader of the file
// never has to look for where the current run begins.
TEST_F(PreliminaryStepsTest, TheRunLogHoldsOnlyThisRun) {
  Write("log\\watchdog_agent_plugin.log", "a line of the previous run\n");
  ASSERT_TRUE(app::PreliminarySteps(*ctx_));
  EXPECT_THAT(Read("log\\watchdog_agent_plugin.log"), ::testing::Not(HasSubstr("previous run")));
}

// Two lookups fail here, and neither stops the run. Only the missing legacy key is recorded in the
// status, hence the single entry; the unknown user just leaves its field empty and its log line
// out.
TEST_F(PreliminaryStepsTest, MissingLegacyKeyIsRecordedAndTheRunGoesOn) {
  ASSERT_TRUE(platform_.registry.DeleteKey(kLegacyAgentKey, platform::RegistryView::k32));
  platform_.identity.userError = Error("no token", 1008);
  ASSERT_TRUE(app::PreliminarySteps(*ctx_));
  const auto& s = ctx_->SelfhealStatus;
  ASSERT_EQ(s.LastActionStatusError.size(), 1u);
  EXPECT_THAT(s.LastActionStatusError[0], ::testing::StartsWith("Error Received While Getting GetLegacyData"));
  // Longer than the bare prefix, which proves that the cause follows it.
  EXPECT_GT(s.LastActionStatusError[0].size(), std::string("Error Received While Getting GetLegacyData").size());
  EXPECT_THAT(Read("log\\watchdog_agent_plugin.log"), HasSubstr("Error Received While Getting GetLegacyData &errors.errorString{s:"));
  EXPECT_EQ(s.LegacyRegid, "");
  EXPECT_EQ(s.UserName, "") << "an unknown user is left empty";
  EXPECT_THAT(Read("log\\watchdog_agent_plugin.log"), ::testing::Not(HasSubstr("User Name is")));
  EXPECT_EQ(s.AgentVersion, "") << "no manifest, nothing logged";
}

// The steps build on each other: the product key opens the lookup, the core configuration is asked
// next, and the backup copy only when that identifier is empty. The first PreliminarySteps call is
// also needed to open the log that the later checks read.
TEST_F(PreliminaryStepsTest, EndpointIdentifiers) {
  // Without the product key nothing is read, not even the backup.
  Write("config\\tarvex_agent_core_cfg.json", R"({"EndpointID": "private-8"})");
  ASSERT_TRUE(app::PreliminarySteps(*ctx_));
  EXPECT_EQ(ctx_->SelfhealStatus.PrivateEndpointID, "");
  EXPECT_EQ(ctx_->SelfhealStatus.PublicEndpointID, "");

  // An empty identifier in the core configuration falls back to the backup copy.
  platform_.registry.Put(kKorvalisProductKey, "other", "x", platform::RegistryView::k32);
  Write("config\\tarvex_agent_core_cfg.json", R"({"EndpointID": ""})");
  // Called directly, as another PreliminarySteps would start the log anew. The key now exists with
  // an unrelated value, and that is enough for the private identifier to be looked up.
  auto ids = GetPrivatePublicEndpointIDFromREG();
  EXPECT_EQ(ids.privateID, "");
  EXPECT_THAT(Read("log\\watchdog_agent_plugin.log"), HasSubstr("Backup config file does not exist at"));
  std::filesystem::create_directories(dirPath_ / "plugin" / "watchdog" / "backup" / "config");
  Write("plugin\\watchdog\\backup\\config\\tarvex_agent_core_cfg.json", R"({"EndpointID": "from-backup"})");
  ids = GetPrivatePublicEndpointIDFromREG();
  EXPECT_EQ(ids.privateID, "from-backup");
  // The backup supplies the private identifier only. The public one stays empty, because the
  // product key holds no endpointid value.
  EXPECT_EQ(ids.publicID, "");
  Write("plugin\\watchdog\\backup\\config\\tarvex_agent_core_cfg.json", R"({"EndpointID": ""})");
  // A missing backup, one with an empty identifier and one that can't be parsed all give the same
  // empty text. Just the log line tells the three apart.
  EXPECT_EQ(GetEndpointFromBackup(), "");
  EXPECT_THAT(Read("log\\watchdog_agent_plugin.log"), HasSubstr("EndpointID does not exist in backup config file]"));
  Write("plugin\\watchdog\\backup\\config\\tarvex_agent_core_cfg.json", "{");
  EXPECT_EQ(GetEndpointFromBackup(), "");
  EXPECT_THAT(Read("log\\watchdog_agent_plugin.log"), HasSubstr("Failed to read backup config file:"));
}

TEST_F(PreliminaryStepsTest, UninstallWritesItsRunLogIntoTheSetupLogsFolder) {
  // The uninstall action is recognised behind another action argument and in other letter case.
  utils::Run().commandLine = {"w.exe", "-action=healthcheck", "-ACTION=Uninstall"};
  ASSERT_TRUE(app::PreliminarySteps(*ctx_));
  const auto setupLogs = root_ / "KorvalisSetupLogs";
  EXPECT_TRUE(std::filesystem::is_directory(setupLogs));
  // No separator stands between the two parts: ...\Korvalis plus SetupLogs gives
  // ...\KorvalisSetupLogs, a folder beside the installation and not inside it. The log therefore
  // does not go away with the installation folder.
  EXPECT_EQ(utils::Run().runLog->Path(), dir_ + "SetupLogs\\watchdog_agent_plugin.log");
  EXPECT_TRUE(std::filesystem::exists(setupLogs / "watchdog_agent_plugin.log"));
  EXPECT_FALSE(Has("log\\watchdog_agent_plugin.log"));
}

// In a normal run the log folder is not created when it is missing. The preparation fails with a
// message that names the file, and the run log stays null, so code that runs after a failure must
// not use it.
TEST_F(PreliminaryStepsTest, AMissingLogFolderStopsTheRun) {
  std::filesystem::remove_all(dirPath_ / "log");
  auto prepared = app::PreliminarySteps(*ctx_);
  ASSERT_FALSE(prepared);
  EXPECT_THAT(prepared.error().Message(), HasSubstr("watchdog_agent_plugin.log"));
  EXPECT_EQ(utils::Run().runLog, nullptr);
}

// The log's place is derived from the service's command line. Without the service key there is no
// folder to put it in, so the failure is written to the console instead.
TEST_F(PreliminaryStepsTest, WithoutTheServiceNothingIsLoggedToAFile) {
  ASSERT_TRUE(platform_.registry.DeleteKey(kKorvalisServiceKey, platform::RegistryView::kDefault));
  auto prepared = app::PreliminarySteps(*ctx_);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().Code(), 2);
  EXPECT_EQ(utils::Run().runLog, nullptr);
  EXPECT_THAT(platform_.console.out, HasSubstr("Error Received While Getting model.KorvalisPath "));
}

TEST_F(PreliminaryStepsTest, AnExpandableImagePathIsExpandedAsTheServiceManagerDoes) {
  // The installation's parent folder through a variable, in an expandable value.
  const std::string parent = dir_.substr(0, dir_.size() - std::string_view("\\Korvalis").size());
  fakes::ScopedEnv env({{"WD_TEST_AGENT_ROOT", parent}});
  const std::string imagePath = "\"%WD_TEST_AGENT_ROOT%\\Korvalis\\agentcore\\tarvex-agent-core.exe\" install .";
  // Type 2 is the expandable text and type 1 the plain one. For type 1 the variable stays as
  // written, though the cut behind "Korvalis" still applies. No preparation has run yet, so both
  // calls read the registry, and the second sees the changed value.
  for (std::uint32_t type : {2u, 1u}) {
    platform_.registry.Put(kKorvalisServiceKey, "ImagePath", imagePath, platform::RegistryView::kDefault, type);
    auto dir = KorvalisInstallationDir();
    ASSERT_TRUE(dir) << dir.error().Message();
    EXPECT_EQ(*dir, type == 2 ? dir_ : "%WD_TEST_AGENT_ROOT%\\Korvalis") << "type " << type;
  }
  // The loop ended with the plain type, whose folder starts with a variable name and is no
  // absolute path. The expandable value has to be put back before the preparation can succeed.
  platform_.registry.Put(kKorvalisServiceKey, "ImagePath", imagePath, platform::RegistryView::kDefault, 2);
  ASSERT_TRUE(app::PreliminarySteps(*ctx_));
  EXPECT_EQ(utils::Run().korvalisDirectory, dir_);
}

// PreliminarySteps fixes the folder for the run, and only the run's own service changes make the
// next question read the registry again. A new function that installs, deletes or rewrites a
// service must drop the kept folder too, and belongs in this table.
TEST_F(PreliminaryStepsTest, TheRunKeepsItsInstallationFolderUntilItChangesAServiceItself) {
  // Another installation's command line, with the install token the token rewrite needs.
  const std::string moved = dir_.substr(0, dir_.size() - std::string_view("\\Korvalis").size()) + "\\Moved\\Korvalis";
  const std::string movedLine = "\"" + moved + "\\agentcore\\tarvex-agent-core.exe\" install 0ld-t0ken .";
  app::watchdogDepFactories factory;
  services::serviceoperations::ServiceOperationsImpl operations(factory);
  services::servicecontrolmanager::ServiceControlManagerImpl control(factory);
  // The results are dropped on purpose, since the test asks only whether the folder is looked up
  // again after the change.
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"a service installed", [] { (void)InstallService("core.exe", "Korvalis", "Korvalis Service", "Korvalis Service"); }},
      {"a service deleted", [&] { (void)operations.DeleteService("KorvalisManager"); }},
      {"a service deleted by the repair", [&] { (void)control.ServiceDelete("KorvalisManager"); }},
      {"the install token rewritten", [&] { (void)operations.SetTokenInService("n3w-t0ken"); }},
  };
  // Counts the recorded registry calls that name the ImagePath value. An unchanged count shows
  // that an answer came from the kept folder.
  auto imagePathReads = [this] {
    return std::count_if(platform_.registry.calls.begin(), platform_.registry.calls.end(),
                         [](const std::string& call) { return call.find(" ImagePath") != std::string::npos; });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh installation and no kept folder, but GoogleTest sets the fixture up
    // once per test. The first pass tears down that setup, and the last pass leaves its own for
    // GoogleTest to tear down.
    TearDown();
    SetUp();
    platform_.services.Add("KorvalisManager");
    ASSERT_TRUE(app::PreliminarySteps(*ctx_));
    const auto readsByThePreparation = imagePathReads();
    // A command line changed by someone else within the run is not looked at: every question of
    // the run gets the folder the preparation found, and none asks the registry again.
    platform_.registry.Put(kKorvalisServiceKey, "ImagePath", movedLine, platform::RegistryView::kDefault);
    EXPECT_EQ(KorvalisInstallationDir().value_or(""), dir_);
    EXPECT_EQ(imagePathReads(), readsByThePreparation);
    // After the run's own change the command line is read again, and its new folder counts.
    c.change();
    // The registry already held the moved command line before the change, so the new answer shows
    // that the kept folder was dropped.
    EXPECT_EQ(KorvalisInstallationDir().value_or(""), moved);
  }
}

TEST_F(PreliminaryStepsTest, AFolderWithoutADriveOrUncRootStopsTheRun) {
  // The folder would be taken relative to the current folder (or drive); an empty one would put
  // the run's files at the current drive's root.
  std::vector<std::string> imagePaths = {R"("Korvalis\agentcore\core.exe")", R"("C:Korvalis\agentcore\core.exe")",
                                         "%ProgramFiles%\\Korvalis\\core.exe", "", R"("")", "  "};
  // The current drive's root; on the host build that is the root of its own paths.
  if (std::filesystem::path::preferred_separator == '\\') imagePaths.push_back(R"("\Korvalis\agentcore\core.exe")");
  // The check applies to the folder after the cut: the first text gives just Korvalis, the second
  // C:Korvalis, which depends on the current folder of drive C. The blank texts leave no folder at
  // all.
  for (const std::string& imagePath : imagePaths) {
    platform_.registry.Put(kKorvalisServiceKey, "ImagePath", imagePath, platform::RegistryView::kDefault);
    // Console text and run log are cleared for each row, or the checks below could pass on what an
    // earlier row left.
    platform_.console.out.clear();
    utils::Run().runLog.reset();
    auto prepared = app::PreliminarySteps(*ctx_);
    ASSERT_FALSE(prepared) << imagePath;
    EXPECT_THAT(prepared.error().Message(), ::testing::AnyOf(HasSubstr("is not an absolute path"), HasSubstr("is empty")))
        << imagePath;
    EXPECT_THAT(platform_.console.out, HasSubstr("Error Received While Getting model.KorvalisPath ")) << imagePath;
    EXPECT_EQ(utils::Run().runLog, nullptr) << imagePath;
  }
}

// A drive counts only with a separator behind its colon, of either kind, so C: and C:Korvalis are
// refused. A UNC name needs a server after its two backslashes, which a third backslash in that
// place is not.
TEST(IsAbsoluteWindowsPath, NeedsADriveWithItsRootOrAUncName) {
  const std::pair<const char*, bool> cases[] = {
      {R"(C:\Korvalis)", true},   {"c:/Korvalis", true},      {R"(\\server\share\Korvalis)", true},
      {R"(\\?\C:\Korvalis)", true}, {"Korvalis", false},
      {"C:Korvalis", false},       {"C:", false},              {"", false},
      {R"(.\Korvalis)", false},   {R"(\\\x)", false},
  };
  for (const auto& [path, absolute] : cases) EXPECT_EQ(IsAbsoluteWindowsPath(path), absolute) << path;
  // The current drive's root; on the host build that is the root of its own paths.
  EXPECT_EQ(IsAbsoluteWindowsPath(R"(\Korvalis)"), std::filesystem::path::preferred_separator == '/');
}

// The account is recognised by its SID; the user name stays the same throughout. A failed lookup
// is an error, so "not the system account" and "unknown" remain distinct.
TEST_F(PreliminaryStepsTest, SystemAccountIsTheLocalSystemSid) {
  EXPECT_EQ(IsSystemAccount(), false);
  platform_.identity.user.sid = "S-1-5-18";
  EXPECT_EQ(IsSystemAccount(), true);
  platform_.identity.userError = Error("denied", 5);
  EXPECT_EQ(IsSystemAccount().error().Message(), "failed to get current user: denied");
}

// Equal limits of 7 leave the draw one possible value, so the first sleep can be checked exactly.
// The fake clock records the sleeps, which lets the test ask for up to 90 minutes without waiting.
TEST_F(PreliminaryStepsTest, RandomSleepFollowsTheConfigurationOrItsDefaults) {
  app::watchdogDepFactories factory;
  Write("plugin\\watchdog\\watchdog_agent_plugin_cfg.json",
        R"({"minSleepStartupInSeconds": "7", "maxSleepStartupInSeconds": "7"})");
  app::RandomSleep(factory);
  EXPECT_EQ(platform_.clock.Sleeps(), (std::vector<std::chrono::milliseconds>{7s}));

  // Unreadable numbers fall back one by one; the draw stays in 180..5400.
  services::config::ResetConfigCacheForTesting();
  // The configuration is kept once read, hence the reset above: without it the limits of 7 would
  // still apply. This file leaves the minimum out, which reads as an empty text, and gives a
  // maximum that is no number, so both defaults are used.
  Write("plugin\\watchdog\\watchdog_agent_plugin_cfg.json", R"({"maxSleepStartupInSeconds": "lots"})");
  platform_.console.out.clear();
  app::RandomSleep(factory);
  EXPECT_THAT(platform_.console.out,
              HasSubstr("RandomSleep() : Error while Parsing Default Min Sleep Startup ::  strconv.Atoi: parsing \"\": invalid syntax]"));
  EXPECT_THAT(platform_.console.out,
              HasSubstr("RandomSleep() : Error while Parsing Default Max Sleep Startup ::  strconv.Atoi: parsing \"lots\": invalid syntax]"));
  // The clock still holds the first sleep of 7s, so the new one is the second entry. The size is
  // asserted first because the next lines index into the list.
  ASSERT_EQ(platform_.clock.Sleeps().size(), 2u);
  EXPECT_GE(platform_.clock.Sleeps()[1], 180s);
  EXPECT_LE(platform_.clock.Sleeps()[1], 5400s);
}

}  // namespace
}  // namespace wd::utils
