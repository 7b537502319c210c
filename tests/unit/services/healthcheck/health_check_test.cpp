// The health check over a sound installation (faked services, processes and version resources,
// real files) and the departures from it that decide the verdict.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/dependency_factory.h"
#include "services/healthcheck/health_check.h"
#include "unit/app/installation_fixture.h"
#include "utils/eventlog.h"

namespace wd::services::healthcheck {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Paths relative to the installation directory, in Windows form. SetUp gives each one a file and a
// version resource, so a test breaks a single executable by removing its file or replacing its
// version entry.
constexpr const char* kExecutables[] = {"agentcore\\tarvex-agent-core.exe", "agentmanager\\tarvex-agent-manager.exe",
                                        "installationmanager\\tarvex-installation-manager.exe",
                                        "plugin\\asset\\tarvex-asset-plugin.exe", "plugin\\version\\tarvex-version-plugin.exe",
                                        "plugin\\watchdog\\tarvex-watchdog-plugin.exe"};

/// The real factory, with the two collaborators of later work replaced: the private endpoint
/// lookup and the backup, which record that they were called.
struct Factory : app::watchdogDepFactories {
  // Keeps a reference to the factory because the service object belongs to whoever asked for it
  // and may be gone when the test looks. The counter therefore lives in the factory, which the
  // fixture holds for the whole test.
  struct Communication : model::CommunicationService {
    Factory& f;
    explicit Communication(Factory& factory) : f(factory) {}
    std::string GetPrivateEndpointID() override {
      ++f.privateLookups;
      return f.privateEndpoint;
    }
    // This call and the next two do nothing, so no test here can tell whether the check posted or
    // sent anything through them.
    void PostAPIModelToDC(model::WatchdogExecutionContext&, const std::string&, const std::string&) override {}
    void SendDatatoELK(model::RunLog*, const std::string&, const std::string&) override {}
    Status SendDeleteHeartbeatRequest(const std::string&, const std::string&) override { return Ok(); }
  };
  struct Backup : model::BackupService {
    Factory& f;
    explicit Backup(Factory& factory) : f(factory) {}
    // The transaction ID is stored before the failure is returned, so the backups list counts
    // attempts, not successes.
    Status Perform(std::string_view transactionID, model::WatchdogExecutionContext&) override {
      f.backups.emplace_back(transactionID);
      // Every healthy verdict in these tests is reached with a failing backup. If the check let
      // this status through, the healthy cases would change their verdict or gain an entry in
      // LastActionStatusError.
      return Fail("backup failures are the backup's own business");
    }
  };
  // Each call builds a new object; all of them report to this same factory, so the counts add up
  // over several requests.
  std::unique_ptr<model::CommunicationService> GetCommunicationService() override {
    return std::make_unique<Communication>(*this);
  }
  std::unique_ptr<model::BackupService> GetBackupService() override { return std::make_unique<Backup>(*this); }

  int privateLookups = 0;
  std::string privateEndpoint = "private-1";
  std::vector<std::string> backups;
};

// Builds a complete, sound installation before each test. A test then makes its departure, calls
// Check, and reads the outcome from the returned result, the context's record, the console text,
// the fakes and the files.
class HealthCheckTest : public testing::InstallationTest {
 protected:
  // The base set-up runs first because the lines after it already use its directory and its fake
  // platform.
  void SetUp() override {
    InstallationTest::SetUp();
    // The check finds the installation through this run-wide setting, not through the fixture, so
    // it has to be set before Check; clearing it is how a test simulates a machine without the
    // agent.
    utils::Run().korvalisDirectory = dir_;
    for (const char* sub : {"agentmanager", "installationmanager", "plugin/asset", "plugin/version"}) {
      std::filesystem::create_directories(dirPath_ / sub);
    }
    // All four values are needed for a healthy verdict: the table below drops the endpoint ID or
    // the secure heartbeat address alone, and each is enough for a repair.
    Write("config\\tarvex_agent_core_cfg.json",
          R"({"EndpointID": "ep-1", "AgentServiceURL": "http://a/agent", "HeartbeatServiceURL": "http://a/hb",
              "HeartbeatServiceSecureURL": "https://a/hb"})");
    Write("config\\tarvex_agent_core_static_cfg.json", R"({"RegisterBrokerPath": "/register"})");
    // Four plugin entries pass the check; with three the verdict becomes repair and problem 5123
    // is recorded.
    WritePlugins(4);
    Write("config\\tarvex_agent_schedule_cfg.json", R"({"schedules": [{"name": "heartbeat"}]})");
    Write("plugin\\watchdog\\watchdog_agent_plugin_cfg.json", R"({"eventSourceName": "Korvalis Watchdog"})");
    for (const char* exe : kExecutables) {
      // The content is a mere placeholder. Whether an executable counts as corrupted is decided by
      // the version registered on the next line, so the file itself has only to exist.
      Write(exe, "MZ");
      platform_.versionInfo.AddExecutable(Path(exe), "1.0.264");
    }
    platform_.services.Add("Korvalis", platform::kServiceRunning);
    platform_.services.Add("KorvalisManager", platform::kServiceRunning);
    // The order matters: the table's cases that need the manager process gone erase the last
    // process in the list, which is the one started second here.
    platform_.processes.Start("tarvex-agent-core.exe");
    platform_.processes.Start("tarvex-agent-manager.exe");
    ctx_ = model::NewWatchdogExecutionContext("txn-1");
  }

  // Writes a plugin configuration with the given number of empty entries, replacing the one from
  // SetUp. A count of 2 gives {"PluginsLocation": {"p0": {}, "p1": {}}}, and 0 gives an empty
  // object.
  void WritePlugins(int count) {
    std::string plugins;
    for (int i = 0; i < count; ++i) {
      // The separator goes before every entry but the first, so the JSON has no trailing comma.
      plugins += (i ? ", " : "") + std::string("\"p") + std::to_string(i) + "\": {}";
    }
    Write("config\\tarvex_agent_plugin_cfg.json", "{\"PluginsLocation\": {" + plugins + "}}");
  }

  // Asks the factory for the service anew on each call, while the context is the fixture's. A test
  // that checks twice therefore replaces ctx_ in between, or the second run would start with the
  // first run's events and record.
  model::HealthResult Check() { return factory_.GetHealthCheckService()->CheckKorvalisHealth(*ctx_); }
  // Refers into the current context, so it has to be called again after ctx_ is replaced; a
  // reference kept from before would dangle.
  const model::SelfhealStatus& Record() const { return ctx_->SelfhealStatus; }
  std::string RestoreFile() { return Path("plugin\\watchdog\\watchdog_agent_restore_cfg.json"); }

  Factory factory_;
  std::unique_ptr<model::WatchdogExecutionContext> ctx_;
};

TEST_F(HealthCheckTest, ASoundInstallationIsHealthyAndBackedUp) {
  auto result = Check();
  EXPECT_EQ(result.status, "healthy");
  EXPECT_TRUE(result.components.empty());
  // Comparing the whole list proves both that the backup ran exactly once and that it received the
  // context's transaction ID.
  EXPECT_EQ(factory_.backups, (std::vector<std::string>{"txn-1"}));
  EXPECT_EQ(Record().RestoreCount, "0");
  // ElementsAre demands this one entry and no other, so a sound run must not add lines for the
  // checks that passed; those go to the console.
  EXPECT_THAT(Record().LastActionStatus, ElementsAre("Backup Operation Started"));
  EXPECT_TRUE(Record().LastActionStatusError.empty());
  EXPECT_EQ(Record().WatchdogVersion, "1.0.264");
  EXPECT_EQ(utils::Run().endpointID, "ep-1");
  EXPECT_EQ(utils::Run().agentServiceURL, "http://a/agent");
  // The value comes from the fake communication service, which shows that the lookup ran and that
  // its answer was stored for the run.
  EXPECT_EQ(utils::Run().privateEndpointID, "private-1");
  EXPECT_TRUE(ctx_->GetAllTriggeredEvents().empty());
  EXPECT_TRUE(platform_.eventLog.events.empty()) << "nothing was wrong before";
  const std::string& out = platform_.console.out;
  // The lines are compared literally, double spaces and closing brackets included, so rewording a
  // log message breaks this test.
  for (const char* line : {"Health Check - EndpointID exists]", "Health Check - CommunicationURL exists]",
                           "Health Check - Core static config file exists and its is proper  ",
                           "Health Check - tarvex-agent-core.exe is not corrupted]",
                           "Health Check - tarvex-watchdog-plugin.exe version is  1.0.264]",
                           "Backup Operation Started For Transaction ID :: txn-1]"}) {
    EXPECT_THAT(out, HasSubstr(line));
  }
}

TEST_F(HealthCheckTest, OneListOfTheServicesAnswersWhetherEachIsInstalledAndRuns) {
  // Stopped but installed, and running: the list's statuses decide, in the checks' order.
  platform_.services.Find("KorvalisManager")->state = platform::kServiceStopped;
  EXPECT_EQ(Check().status, "healthy") << "its process still runs";
  // The comparison covers the complete call log, so Check may run just once in this test; a second
  // run would add two more calls.
  EXPECT_EQ(platform_.services.calls, (std::vector<std::string>{"Connect 0xf003f", "ListStatuses"}))
      << "no service is opened or queried on its own";
  const std::string& out = platform_.console.out;
  const auto installed = out.find("Health Check - KorvalisManager service exists]");
  const auto running = out.find("Health Check - Korvalis service is running]");
  const auto stopped = out.find("Health Check - KorvalisManager service is not running]");
  // A text that is not found yields npos, the largest possible value. Without these assertions a
  // missing last line would still satisfy the final less-than comparison.
  ASSERT_NE(installed, std::string::npos);
  ASSERT_NE(running, std::string::npos);
  ASSERT_NE(stopped, std::string::npos);
  // The installed checks for both services come before the first running check, which is why the
  // manager's "exists" line precedes the line about Korvalis running.
  EXPECT_LT(installed, running);
  EXPECT_LT(running, stopped);
  // The stopped manager is still recorded as problem 5003 even though the verdict is healthy.
  EXPECT_TRUE(ctx_->GetEventInfo(5003));
}

TEST_F(HealthCheckTest, TheServicesOwnProcessesAnswerTheProcessChecksWithoutTheProcessList) {
  // The fixture's services have processes of their own that are not the agent's programs: the
  // process list answers. When they are the agent's programs, they answer.
  EXPECT_EQ(Check().status, "healthy");
  // One snapshot serves both process checks, the agent core's and the manager's.
  EXPECT_EQ(platform_.processes.snapshots, 1);

  // Start returns the new process's ID, which ties the service to a process with the agent's
  // program name. The processes from SetUp stay in the list, so the snapshot count is what tells
  // the two routes apart.
  platform_.services.Find("Korvalis")->pid = platform_.processes.Start("tarvex-agent-core.exe");
  platform_.services.Find("KorvalisManager")->pid = platform_.processes.Start("tarvex-agent-manager.exe");
  // The counter, the console text and the context are all reset so that the assertions below see
  // the second run alone.
  platform_.processes.snapshots = 0;
  platform_.console.out.clear();
  ctx_ = model::NewWatchdogExecutionContext("txn-2");
  EXPECT_EQ(Check().status, "healthy");
  EXPECT_EQ(platform_.processes.snapshots, 0);
  EXPECT_THAT(platform_.console.out, HasSubstr("Health Check - tarvex-agent-core.exe process is running]"));
  EXPECT_THAT(platform_.console.out, HasSubstr("Health Check - tarvex-agent-manager.exe process is running]"));
}

// Declared ahead because the two types need each other: Departure's function takes the test, and
// the test is parameterised by Departure.
class DepartureTest;
// One row of the table: a single change to the sound installation and everything the check must
// then report.
struct Departure {
  // Becomes part of the generated test name, so it must be unique in the table and made of
  // letters, digits or underscores.
  std::string name;
  std::function<void(DepartureTest&)> apply;
  std::string status;
  // Compared as a whole, so a component that is reported but not listed here fails the case as
  // surely as a missing one.
  model::ComponentMap components;
  std::vector<std::uint32_t> recorded;  ///< problems left in the context
};

// The set-up functions in the table are lambdas outside the class and cannot reach the fixture's
// protected members, hence the public forwarding methods.
class DepartureTest : public HealthCheckTest, public ::testing::WithParamInterface<Departure> {
 public:
  // The fixture's members, for the table's set-up functions.
  fakes::FakePlatform& Platform() { return platform_; }
  void Put(const char* relative, const char* text) { Write(relative, text); }
  void Plugins(int n) { WritePlugins(n); }
  std::string At(const char* relative) { return Path(relative); }
};

TEST_P(DepartureTest, DecidesTheVerdictAndNamesTheComponents) {
  // Runs after SetUp has built the sound installation and before the check, so each case differs
  // from health by its own change alone.
  GetParam().apply(*this);
  auto result = Check();
  EXPECT_EQ(result.status, GetParam().status);
  EXPECT_EQ(result.components, GetParam().components);
  std::vector<std::uint32_t> recorded;
  for (const auto& e : ctx_->GetAllTriggeredEvents()) recorded.push_back(e.EventID);
  // Sorting makes the comparison independent of the order in which the context returns its events;
  // the table must list its numbers in ascending order.
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, GetParam().recorded);
  // Both repair and undetermined must leave the backup uncalled, so a broken or unclear state is
  // not backed up.
  EXPECT_EQ(factory_.backups.size(), GetParam().status == "healthy" ? 1u : 0u);
  // Only a healthy installation teaches the signer record.
  EXPECT_EQ(Has("plugin\\watchdog\\watchdog_agent_signer_pins.json"), GetParam().status == "healthy");
}

INSTANTIATE_TEST_SUITE_P(
    Checks, DepartureTest,
    ::testing::Values(
        // A stopped service whose process still runs counts as up; its problem is recorded all the same.
        Departure{"StoppedServiceWithItsProcess",
                  [](DepartureTest& d) { d.Platform().services.Find("Korvalis")->state = 1; },
                  "healthy", {}, {5001}},
        Departure{"StoppedServiceAndNoProcess",
                  [](DepartureTest& d) {
                    auto& p = d.Platform();
                    p.services.Find("KorvalisManager")->state = 1;
                    // Removes the manager's process, the last one SetUp started. With neither
                    // service nor process up the verdict is repair, yet no component is named,
                    // since nothing is missing or damaged.
                    p.processes.processes.erase(p.processes.processes.end() - 1);
                  },
                  "repair", {}, {5003, 5141}},
        Departure{"OnlySecureHeartbeatMissing",
                  [](DepartureTest& d) {
                    // The other three entries stay, so exactly one problem, 5137, may be recorded.
                    d.Put("config\\tarvex_agent_core_cfg.json",
                                                       R"({"EndpointID": "ep-1", "AgentServiceURL": "u", "HeartbeatServiceURL": "h"})");
                  },
                  "repair", {{"config", true}}, {5137}},
        Departure{"NoEndpoint",
                  [](DepartureTest& d) {
                    d.Put("config\\tarvex_agent_core_cfg.json",
                                                       R"({"AgentServiceURL": "u", "HeartbeatServiceURL": "h", "HeartbeatServiceSecureURL": "s"})");
                  },
                  "repair", {{"config", true}}, {5009}},
        Departure{"ThreePlugins", [](DepartureTest& d) { d.Plugins(3); }, "repair",
                  {{"config", true}}, {5123}},
        Departure{"NoSchedules",
                  [](DepartureTest& d) { d.Put("config\\tarvex_agent_schedule_cfg.json", R"({"schedules": []})"); },
                  "repair", {{"config", true}}, {5125}},
        Departure{"StaticConfigUnreadable",
                  [](DepartureTest& d) { d.Put("config\\tarvex_agent_core_static_cfg.json", "{"); },
                  "repair", {{"config", true}}, {5121}},
        Departure{"CoreMissing",
                  [](DepartureTest& d) {
                    // The version entry stays registered and the core process keeps running, yet
                    // the verdict is repair. The expected list holds 5111 alone, so a missing file
                    // must not be reported as corrupted too.
                    std::filesystem::remove(NativePath(d.At("agentcore\\tarvex-agent-core.exe")));
                  },
                  "repair", {{"agentcore", true}}, {5111}},
        Departure{"AssetCorrupted",
                  [](DepartureTest& d) {
                    // The file still exists; an empty version is what marks it as corrupted.
                    d.Platform().versionInfo.AddExecutable(d.At("plugin\\asset\\tarvex-asset-plugin.exe"), "");
                  },
                  "repair", {{"plugin\\asset", true}}, {5133}},
        // A deleted service is not running: the check goes on to the end and one repair
        // reinstalls it together with what else is broken (here a plugin the later checks find).
        Departure{"ManagerServiceDeletedWithAPlugin",
                  [](DepartureTest& d) {
                    auto& p = d.Platform();
                    // A forgotten service is recorded both as not running (5003) and as not
                    // installed (5007), whereas a stopped one gives just the first. Being missing
                    // also puts its name among the components.
                    p.services.Forget("KorvalisManager");
                    p.processes.processes.erase(p.processes.processes.end() - 1);
                    std::filesystem::remove(NativePath(d.At("plugin\\version\\tarvex-version-plugin.exe")));
                  },
                  "repair", {{"KorvalisManager", true}, {"plugin\\version", true}}, {5003, 5007, 5119, 5141}},
        // Its process still running keeps the agent up, as for a stopped service; the key is set.
        Departure{"ServiceDeletedWhileItsProcessRuns",
                  [](DepartureTest& d) { d.Platform().services.Forget("Korvalis"); },
                  "healthy", {{"Korvalis", true}}, {5001, 5005}},
        // A failure of the one service query leaves the verdict open.
        Departure{"ServiceListFails",
                  [](DepartureTest& d) { d.Platform().services.listError = Error("Access is denied.", 5); },
                  "undetermined", {}, {}},
        Departure{"ProcessListFails",
                  [](DepartureTest& d) { d.Platform().processes.snapshotError = Error("no snapshot", 5); },
                  "undetermined", {}, {}}),
    [](const auto& param) { return param.param.name; });

TEST_F(HealthCheckTest, ACorruptedExecutableIsRecordedWithItsErrorAndTheAssetEntryKeepsItsPrefix) {
  // The two executables fail in different ways: this one has a version resource without a version,
  // the next cannot be read at all. Both count as corrupted, but their error texts differ.
  platform_.versionInfo.AddExecutable(Path("plugin\\asset\\tarvex-asset-plugin.exe"), "");
  platform_.versionInfo.AddFailure(Path("agentcore\\tarvex-agent-core.exe"), 1812);
  Check();
  // Contains compares whole entries, not parts of them. The asset entry must carry the "Health
  // Check - " prefix and the core entry must stand without it.
  EXPECT_THAT(Record().LastActionStatus, Contains("Health Check - tarvex-asset-plugin.exe is corrupted"));
  EXPECT_THAT(Record().LastActionStatus, Contains("tarvex-agent-core.exe is corrupted"));
  EXPECT_THAT(Record().LastActionStatusError,
              Contains("Health Check - Error while checking asset plugin corruption: version information is missing or "
                       "empty for component: " + Path("plugin\\asset\\tarvex-asset-plugin.exe")));
  EXPECT_THAT(Record().LastActionStatusError,
              Contains("Health Check - Error while checking agent core corruption: Unable to read File Version "
                       "Information for Application : " + Path("agentcore\\tarvex-agent-core.exe")));
  auto event = ctx_->GetEventInfo(5133);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->Message, "tarvex-asset-plugin.exe is corrupted") << "the event keeps the plain message";
}

TEST_F(HealthCheckTest, TheStaticConfigurationEventCarriesItsOwnText) {
  // The file is valid JSON with an empty value. It ends in the same problem, 5121, as the
  // unparseable file in the table.
  Write("config\\tarvex_agent_core_static_cfg.json", R"({"RegisterBrokerPath": ""})");
  Check();
  EXPECT_THAT(Record().LastActionStatus, Contains("Missing entries found, in static core config file"));
  ASSERT_TRUE(ctx_->GetEventInfo(5121));
  // The event says "Missing config entries" while the record and the console say "Missing
  // entries"; the texts are separate and must not be merged.
  EXPECT_EQ(ctx_->GetEventInfo(5121)->Message, "Missing config entries found, in static core config file");
  EXPECT_EQ(ctx_->GetEventInfo(5121)->EventType, "info");
  EXPECT_THAT(platform_.console.out,
              HasSubstr("Health Check - Missing entries found, in static core config file  " +
                        Path("config\\tarvex_agent_core_static_cfg.json") + "]"));
}

TEST_F(HealthCheckTest, AConfigurationFileThatCannotBeParsedIsNamedWithTheReason) {
  // Damaged files fail their checks like missing entries, and the run log says which file and why;
  // a file that is simply missing is already named by its check's failure line.
  Write("config\\tarvex_agent_core_cfg.json", "{\"EndpointID\": [[[");
  Write("config\\tarvex_agent_plugin_cfg.json", "\xff\xfe not json");
  std::filesystem::remove(NativePath(Path("config\\tarvex_agent_schedule_cfg.json")));
  EXPECT_EQ(Check().status, "repair");
  const std::string& out = platform_.console.out;
  EXPECT_THAT(out, HasSubstr("Health Check - Unable to read " + Path("config\\tarvex_agent_core_cfg.json") +
                             ": JSONFailedToDeserialize"));
  EXPECT_THAT(out, HasSubstr("Health Check - Unable to read " + Path("config\\tarvex_agent_plugin_cfg.json") +
                             ": JSONFailedToDeserialize"));
  EXPECT_THAT(out, Not(HasSubstr("Unable to read " + Path("config\\tarvex_agent_schedule_cfg.json"))));
  EXPECT_TRUE(ctx_->GetEventInfo(5009));
  EXPECT_TRUE(ctx_->GetEventInfo(5123));
  EXPECT_TRUE(ctx_->GetEventInfo(5125));
}

// The new count goes into the record, while the file keeps the old one and gains the event state:
// a stored "4" gives "5" in the record and stays "4" on disk.
TEST_F(HealthCheckTest, RepairAdvancesTheRestoreCountAndSavesTheEventState) {
  struct Case {
    std::string stored;
    std::string count;
    bool invalid;
  };
  // A count that is not a number is reported and counting starts over: "x" gives "1" plus one
  // error entry.
  for (const Case& c : {Case{"4", "5", false}, Case{"x", "1", true}, Case{"", "1", true}}) {
    // Rewritten on every pass, which also drops the event state that the previous pass saved.
    Write("plugin\\watchdog\\watchdog_agent_restore_cfg.json",
          R"({"Value": ")" + c.stored + R"(", "TimeWindowInHours": "6", "keep": true})");
    // From the second pass on the file is already gone; remove then returns false without
    // throwing, so the loop can repeat it.
    std::filesystem::remove(NativePath(Path("agentcore\\tarvex-agent-core.exe")));
    // A new context per case, since the error entries are counted and would otherwise pile up from
    // one pass to the next.
    ctx_ = model::NewWatchdogExecutionContext("txn-2");
    EXPECT_EQ(Check().status, "repair");
    EXPECT_EQ(Record().RestoreCount, c.count) << c.stored;
    EXPECT_EQ(Record().LastActionStatusError.size(), c.invalid ? 1u : 0u) << c.stored;
    if (c.invalid) {
      EXPECT_EQ(Record().LastActionStatusError.front(), "Invalid restore count format");
    }
    const std::string file = Read("plugin\\watchdog\\watchdog_agent_restore_cfg.json");
    EXPECT_THAT(file, HasSubstr("\"5111\": {")) << "the event state is saved";
    EXPECT_THAT(file, HasSubstr("\"Value\": \"" + c.stored + "\"")) << "the stored count is not changed here";
    // A key the test made up must survive, so saving has to update the existing document and not
    // write a new one from known fields.
    EXPECT_THAT(file, HasSubstr("\"keep\": true"));
  }
}

TEST_F(HealthCheckTest, ARestoreFileThatCannotBeReadNowKeepsItsCount) {
  // Something there that cannot be read as a file stands in for a file held open by another
  // process: the count is not restarted at 1, and no defaults are written over it.
  std::filesystem::create_directories(NativePath(Path("plugin\\watchdog\\watchdog_agent_restore_cfg.json")));
  std::filesystem::remove(NativePath(Path("agentcore\\tarvex-agent-core.exe")));
  EXPECT_EQ(Check().status, "repair");
  // An empty count means that none was determined, unlike the "1" given for a file that is
  // readable but holds an invalid count. The verdict is still repair.
  EXPECT_EQ(Record().RestoreCount, "");
  EXPECT_THAT(Record().LastActionStatusError,
              ::testing::Contains("CheckKorvalisHealth :: Error Reading Restore Configuration"));
  EXPECT_TRUE(std::filesystem::is_directory(NativePath(Path("plugin\\watchdog\\watchdog_agent_restore_cfg.json"))));
}

TEST_F(HealthCheckTest, WhileTheInstallationManagerRunsNothingIsDecided) {
  // The missing core would lead to a repair on its own, so the undetermined verdict can only come
  // from the running installation manager.
  std::filesystem::remove(NativePath(Path("agentcore\\tarvex-agent-core.exe")));
  platform_.processes.Start("tarvex-installation-manager.exe");
  Write("plugin\\watchdog\\watchdog_agent_restore_cfg.json", R"({"Value": "2"})");
  EXPECT_EQ(Check().status, "undetermined");
  // The stored "2" is not advanced to "3", and the last expectation shows that no event state is
  // written to the file either.
  EXPECT_EQ(Record().RestoreCount, "");
  EXPECT_THAT(Record().LastActionStatus, Contains("Installation manager is running"));
  EXPECT_THAT(Read("plugin\\watchdog\\watchdog_agent_restore_cfg.json"), Not(HasSubstr("eventStateHistory")));
}

TEST_F(HealthCheckTest, AClearedProblemFromTheRestoreFileIsReportedOnceAsItsOkEvent) {
  // The file claims an earlier run found the core missing, while SetUp has put it in place. The
  // check has to load this history, see that 5111 no longer holds and report the matching event
  // 5112.
  Write("plugin\\watchdog\\watchdog_agent_restore_cfg.json",
        R"({"Value": "1", "TimeWindowInHours": "6", "eventStateHistory": {"5111": {"eventId": 5111, "eventType": "info",
            "message": "tarvex-agent-core.exe does not exists", "triggeredAt": "2026-01-01T00:00:00Z", "triggerCount": 1}}})");
  EXPECT_EQ(Check().status, "healthy");
  // Asserted, not merely expected, because the next line would read past the end of an empty list.
  ASSERT_EQ(platform_.eventLog.events.size(), 1u);
  const auto& event = platform_.eventLog.events[0];
  EXPECT_EQ(event.eventId, 5112u);
  EXPECT_EQ(event.message, "tarvex-agent-core.exe exists");
  EXPECT_EQ(event.type, 4) << "information";
  // The source name is read from the watchdog plugin configuration that SetUp wrote.
  EXPECT_EQ(event.source, "Korvalis Watchdog");
  EXPECT_FALSE(ctx_->IsEventTriggered(5111));
  // A healthy run does not save the state: the file still holds the problem.
  EXPECT_THAT(Read("plugin\\watchdog\\watchdog_agent_restore_cfg.json"), HasSubstr("\"5111\""));
}

TEST_F(HealthCheckTest, AFailedOkReportIsLoggedAndTheProblemClearedAnyway) {
  // Damages the file that supplies the event source, so reporting event 5010 fails before anything
  // can be sent. The stored problem 5009 has to disappear from the context regardless.
  Write("plugin\\watchdog\\watchdog_agent_plugin_cfg.json", "{");
  Write("plugin\\watchdog\\watchdog_agent_restore_cfg.json",
        R"({"Value": "1", "eventStateHistory": {"5009": {"eventId": 5009, "eventType": "info", "triggeredAt": "2026-01-01T00:00:00Z", "triggerCount": 1}}})");
  Check();
  EXPECT_THAT(platform_.console.out, HasSubstr("Error while reporting event 5010:  Failed to deserialize watchdog plugin config"));
  EXPECT_FALSE(ctx_->IsEventTriggered(5009));
}

TEST_F(HealthCheckTest, WithoutAnInstallationNothingIsTouched) {
  // The files from SetUp are still on disk; just the setting that leads to them is emptied.
  utils::Run().korvalisDirectory.clear();
  auto result = Check();
  EXPECT_EQ(result.status, "undetermined");
  EXPECT_TRUE(result.components.empty());
  EXPECT_TRUE(Record().LastActionStatus.empty());
  EXPECT_TRUE(Record().LastActionStatusError.empty());
  // The path is built from the fixture's own directory, so it still points to the place where a
  // restore file would have appeared.
  EXPECT_FALSE(std::filesystem::exists(NativePath(RestoreFile())));
  EXPECT_THAT(platform_.console.out, HasSubstr("Unable to locate Korvalis agent, hence cannot proceed.]"));
}

TEST_F(HealthCheckTest, FailedUrlsSkipThePrivateEndpointLookup) {
  // The endpoint ID is present but all the service addresses are missing, so the endpoint check
  // passes and the address check fails. The lookup depends on the latter, while the ID is still
  // stored for the run.
  Write("config\\tarvex_agent_core_cfg.json", R"({"EndpointID": "ep-1"})");
  Check();
  EXPECT_EQ(factory_.privateLookups, 0);
  EXPECT_EQ(utils::Run().agentServiceURL, "");
  EXPECT_EQ(utils::Run().endpointID, "ep-1") << "check 1 passed";
}

}  // namespace
}  // namespace wd::services::healthcheck
