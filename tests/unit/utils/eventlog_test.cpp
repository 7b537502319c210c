// The event catalogue and its derived identifiers and texts; writing an entry to the event log
// (configuration, source, user, level, output lines, deregistration); recording into the context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "unit/app/installation_fixture.h"
#include "utils/eventlog.h"

namespace wd::utils {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;

// ---- the catalogue

struct CatalogueRow {
  // The three numbers of a row are tied together: ok is the problem number plus 1 and resolved is
  // the problem number plus 4001, so 5001 goes with 5002 and 9002, and 5121 with 5122 and 9122. A
  // new row has to keep both distances.
  std::uint32_t problemID;
  std::string problem;
  std::uint32_t okID;
  // Also the opening of the resolved text, unless the problem number is listed in
  // kResolvedWithProblemText.
  std::string ok;
  std::uint32_t resolvedID;
};

// The findings as the system defines them, written out independently of the code's table.
const std::vector<CatalogueRow> kExpectedCatalogue = {
    {5001, "Korvalis service is not running", 5002, "Korvalis service is running", 9002},
    {5003, "KorvalisManager service is not running", 5004, "KorvalisManager service is running", 9004},
    {5005, "Korvalis service does not exist", 5006, "Korvalis service exists", 9006},
    {5007, "KorvalisManager service does not exist", 5008, "KorvalisManager service exists", 9008},
    {5009, "EndpointID does not exists", 5010, "EndpointID exists", 9010},
    {5111, "tarvex-agent-core.exe does not exists", 5112, "tarvex-agent-core.exe exists", 9112},
    {5113, "tarvex-agent-manager.exe does not exists", 5114, "tarvex-agent-manager.exe exists", 9114},
    {5115, "tarvex-installation-manager.exe does not exists", 5116, "tarvex-installation-manager.exe exists", 9116},
    {5117, "tarvex-asset-plugin.exe does not exists", 5118, "tarvex-asset-plugin.exe exists", 9118},
    {5119, "tarvex-version-plugin.exe does not exists", 5120, "tarvex-version-plugin.exe exists", 9120},
    {5121, "Missing config entries found, in static core config file", 5122,
     "Core static config file exists and its is proper", 9122},
    {5123, "Missing entries found, in agent pluin config file", 5124, "Agent pluin config file exists and its is proper",
     9124},
    {5125, "Missing entries found, in agent schedule config file", 5126,
     "Agent schedule config file exists and its is proper", 9126},
    {5127, "tarvex-agent-core.exe is corrupted", 5128, "tarvex-agent-core.exe is not corrupted", 9128},
    {5129, "tarvex-agent-manager.exe is corrupted", 5130, "tarvex-agent-manager.exe is not corrupted", 9130},
    {5131, "tarvex-installation-manager.exe is corrupted", 5132, "tarvex-installation-manager.exe is not corrupted",
     9132},
    {5133, "tarvex-asset-plugin.exe is corrupted", 5134, "tarvex-asset-plugin.exe is not corrupted", 9134},
    {5135, "tarvex-version-plugin.exe is corrupted", 5136, "tarvex-version-plugin.exe is not corrupted", 9136},
    {5137, "CommunicationURL does not exists", 5138, "CommunicationURL exists", 9138},
    {5139, "tarvex-agent-core.exe process is not running", 5140, "tarvex-agent-core.exe process is running", 9140},
    {5141, "tarvex-agent-manager.exe process is not running", 5142, "tarvex-agent-manager.exe process is running",
     9142},
};

// The findings whose resolved text begins with the problem text instead of the ok text.
const std::set<std::uint32_t> kResolvedWithProblemText = {5009, 5121, 5123, 5125};

TEST(EventCatalogue, HoldsExactlyTheDefinedFindingsInOrder) {
  // Must be a view of the shared table, not a copy: the loop compares the address FindEvent
  // returns with &catalogue[i], and copied elements would have other addresses.
  const auto catalogue = EventCatalogue();
  // An assertion rather than an expectation, because the loop uses one index for both tables and a
  // shorter expected table would be read past its end.
  ASSERT_EQ(catalogue.size(), kExpectedCatalogue.size());
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const CatalogueRow& want = kExpectedCatalogue[i];
    SCOPED_TRACE(want.problemID);
    EXPECT_EQ(catalogue[i].problemID, want.problemID);
    EXPECT_EQ(catalogue[i].problemMessage, want.problem);
    EXPECT_EQ(catalogue[i].okMessage, want.ok);
    // Checked for each row, so a flag set on a finding outside the set fails just like one missing
    // from it.
    EXPECT_EQ(catalogue[i].resolvedWithProblemText, kResolvedWithProblemText.contains(want.problemID));
    EXPECT_EQ(FindEvent(want.problemID), &catalogue[i]);
  }
}

TEST(EventCatalogue, DerivesOkAndResolvedIdentifiersAndTexts) {
  for (const CatalogueRow& row : kExpectedCatalogue) {
    SCOPED_TRACE(row.problemID);
    EXPECT_EQ(OkID(row.problemID), row.okID);
    EXPECT_EQ(ResolvedID(row.problemID), row.resolvedID);
    // Both branches are strings of the same row, so the reference binds without a copy. For 5001
    // it picks "Korvalis service is running", for 5009 "EndpointID does not exists".
    const std::string& base = kResolvedWithProblemText.contains(row.problemID) ? row.problem : row.ok;
    EXPECT_EQ(ResolvedMessage(row.problemID), base + " : Event identified & resolved at the same time : " +
                                                  std::to_string(row.problemID) + " & " + std::to_string(row.okID));
  }
}

// The texts are spelled out in full here, whereas the test above assembles them from the row. A
// slip in the joining words or in the order of the two numbers therefore shows up against plain
// literals.
TEST(EventCatalogue, ResolvedTextsOfTheDefinedExamples) {
  const struct {
    std::uint32_t resolvedID;
    std::string text;
  } examples[] = {
      {9002, "Korvalis service is running : Event identified & resolved at the same time : 5001 & 5002"},
      {9010, "EndpointID does not exists : Event identified & resolved at the same time : 5009 & 5010"},
      {9122, "Missing config entries found, in static core config file : Event identified & resolved at the same "
             "time : 5121 & 5122"},
      {9124, "Missing entries found, in agent pluin config file : Event identified & resolved at the same time : "
             "5123 & 5124"},
      {9126, "Missing entries found, in agent schedule config file : Event identified & resolved at the same time : "
             "5125 & 5126"},
  };
  for (const auto& e : examples) {
    SCOPED_TRACE(e.resolvedID);
    const EventDefinition* found = nullptr;
    // ResolvedMessage takes the problem number, so the resolved number is first traced back to its
    // finding: 9010 leads to 5009. The pointer is used after the loop, which requires the
    // definitions to outlive the view they were reached through.
    for (const EventDefinition& d : EventCatalogue()) {
      if (ResolvedID(d.problemID) == e.resolvedID) found = &d;
    }
    // Stops before the dereference below when no finding yields the resolved number.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(ResolvedMessage(found->problemID), e.text);
  }
}

TEST(EventCatalogue, KnowsNoOtherIdentifier) {
  std::set<std::uint32_t> problems;
  for (const CatalogueRow& row : kExpectedCatalogue) problems.insert(row.problemID);
  // Everything around the defined ranges, including the ok and resolved numbers themselves, which
  // are not problem identifiers.
  std::vector<std::uint32_t> probes = {0, 1, 0xFFFFFFFFu};
  // The two ranges enclose the whole catalogue with a margin: 5001 to 5142 for the problem and ok
  // numbers, 9002 to 9142 for the resolved ones. The unused gap between 5010 and 5111 is probed as
  // well.
  for (std::uint32_t id = 4990; id <= 5160; ++id) probes.push_back(id);
  for (std::uint32_t id = 8990; id <= 9160; ++id) probes.push_back(id);
  for (std::uint32_t id : probes) {
    // Real problem numbers are skipped, but 5002 or 9002 stay in and must be unknown to FindEvent.
    if (problems.contains(id)) continue;
    SCOPED_TRACE(id);
    EXPECT_EQ(FindEvent(id), nullptr);
    // An unknown number gives an empty text, not an error, so a caller has to check for it.
    EXPECT_EQ(ResolvedMessage(id), "");
  }
  // Every finding has three identifiers of its own: 21 findings, 63 distinct numbers.
  std::set<std::uint32_t> all;
  for (const EventDefinition& d : EventCatalogue()) {
    // The set drops repeated numbers, so an overlap between two findings or between two kinds of
    // number leaves fewer than 63 entries and fails the size check.
    all.insert({d.problemID, OkID(d.problemID), ResolvedID(d.problemID)});
  }
  EXPECT_EQ(all.size(), 3 * kExpectedCatalogue.size());
}

// ---- writing to the event log

constexpr const char* kConfig = "plugin\\watchdog\\watchdog_agent_plugin_cfg.json";

class ReportEventTest : public testing::InstallationTest {
 protected:
  // GoogleTest calls just this override, so the base step has to be invoked here. It comes first
  // because the configuration is written into the installation it prepares.
  void SetUp() override {
    InstallationTest::SetUp();
    Write(kConfig, R"({"eventSourceName": "Korvalis Watchdog", "logLevel": "info"})");
    utils::Run().displayOption = "no";  // only the event writer's own lines reach the console
  }
};

// Levels are matched exactly and by case: "warn" and "error" select their own types, while "Warn",
// "ERROR", "warning", "debug" and the empty string fall back to information without an error.
TEST_F(ReportEventTest, MapsTheLevelToTheEntryType) {
  const struct {
    std::string level;
    std::uint16_t type;
  } cases[] = {
      {"info", platform::kEventInformation},  {"warn", platform::kEventWarning},
      {"error", platform::kEventError},       {"Info", platform::kEventInformation},
      {"WARN", platform::kEventInformation},  {"Warn", platform::kEventInformation},
      {"warning", platform::kEventInformation}, {"Error", platform::kEventInformation},
      {"ERROR", platform::kEventInformation}, {"", platform::kEventInformation},
      {"debug", platform::kEventInformation},
  };
  // Each case gets its own number, from 5002 up to 5022 for the eleven cases, so the entry read
  // back can't be mistaken for an earlier one. Numbers such as 5012 are not in the catalogue,
  // which shows that the writer accepts an identifier without looking it up.
  std::uint32_t eventID = 5002;
  for (const auto& c : cases) {
    SCOPED_TRACE("level \"" + c.level + "\"");
    // The fake console accumulates its output; without clearing, the comparison below would also
    // see the lines of earlier cases.
    platform_.console.out.clear();
    const std::string message = "entry at level " + c.level;
    auto st = ReportEvent(c.level, message, eventID, "");
    ASSERT_TRUE(st) << st.error().Message();
    // Guards the call to back(), which is undefined on an empty list.
    ASSERT_FALSE(platform_.eventLog.events.empty());
    const fakes::FakeEvent& e = platform_.eventLog.events.back();
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.source, "Korvalis Watchdog");
    EXPECT_EQ(e.category, 0);
    EXPECT_EQ(e.eventId, eventID);
    // The empty user passed above means no lookup and an entry without a security identifier.
    EXPECT_FALSE(e.userSid.has_value());
    EXPECT_EQ(e.message, message);
    EXPECT_EQ(platform_.console.out, "Event logged successfully.\n");
    eventID += 2;
  }
  EXPECT_EQ(platform_.eventLog.events.size(), std::size(cases));
  EXPECT_EQ(platform_.eventLog.registered.size(), std::size(cases)) << "one source per entry";
  // Together with the line before, this pins the pairing: as many sources released as registered,
  // so no handle stays open after a successful entry.
  EXPECT_EQ(platform_.eventLog.deregistered, static_cast<int>(std::size(cases)));
}

TEST_F(ReportEventTest, OutputLinesGoToTheConsoleWhateverTheDisplayAndNeverToTheRunLog) {
  // A real log is opened so that the final check means something: it has to stay empty although it
  // was there to be written to.
  utils::Run().runLog = std::move(*model::RunLog::Open(Path("log\\run.log")));
  for (const char* display : {"yes", "no"}) {
    SCOPED_TRACE(display);
    utils::Run().displayOption = display;
    platform_.console.out.clear();
    // The unknown user is chosen on purpose, since it produces both the warning line and the
    // success line in one call.
    ASSERT_TRUE(ReportEvent("info", "Korvalis service is running", 5002, "nobody"));
    // The two dots after "done" are expected: the first ends the system's text, the second belongs
    // to the warning around it.
    EXPECT_EQ(platform_.console.out,
              "Warning: failed to lookup SID for user nobody: No mapping between account names and security IDs was "
              "done.. Using nil SID.\nEvent logged successfully.\n");
  }
  EXPECT_EQ(Read("log\\run.log"), "");
}

// Covers each way the configuration can fail to load and checks that the failure comes back before
// the event log is touched.
TEST_F(ReportEventTest, AnUnreadableConfigurationFailsBeforeAnySourceIsRegistered) {
  const struct {
    std::string name;
    // The arrangements are not undone between cases, so their order matters. When the registry key
    // is denied, the file still holds the wrong type from the case before; the "failed to get
    // Korvalis directory" prefix thus shows that the directory is looked up before the file is
    // read.
    std::function<void()> arrange;
    std::string prefix;
  } cases[] = {
      {"missing file", [this] { std::filesystem::remove(NativePath(Path(kConfig))); },
       "Failed to deserialize watchdog plugin config with error : failed to read watchdog config: "},
      {"not JSON", [this] { Write(kConfig, "{\"eventSourceName\": "); },
       "Failed to deserialize watchdog plugin config with error : failed to read watchdog config: "},
      {"wrong type", [this] { Write(kConfig, R"({"eventSourceName": 7})"); },
       "Failed to deserialize watchdog plugin config with error : failed to read watchdog config: "},
      {"installation not found",
       [this] { platform_.registry.DenyKey(kKorvalisServiceKey, platform::RegistryView::kDefault, 2); },
       "Failed to deserialize watchdog plugin config with error : failed to get Korvalis directory: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto st = ReportEvent("info", "Korvalis service is running", 5002, "");
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Message(), StartsWith(c.prefix));
    EXPECT_GT(st.error().Message().size(), c.prefix.size()) << "the cause follows";
    // Neither this list nor the console is cleared in the loop, so a registration or output line
    // from an earlier case would fail here too.
    EXPECT_THAT(platform_.eventLog.registered, IsEmpty());
    EXPECT_EQ(platform_.console.out, "");
  }
}

TEST_F(ReportEventTest, TheSourceIsTheConfiguredNameWithoutADefault) {
  // With the name left out, the entry is still written and the source registered is the empty
  // string; no built-in name takes its place.
  Write(kConfig, R"({"logLevel": "info"})");
  ASSERT_TRUE(ReportEvent("info", "text", 5002, ""));
  EXPECT_EQ(platform_.eventLog.registered, std::vector<std::string>{""});

  // The name is read afresh for every entry.
  Write(kConfig, R"({"eventSourceName": "Other Source"})");
  ASSERT_TRUE(ReportEvent("info", "text", 5002, ""));
  EXPECT_EQ(platform_.eventLog.registered.back(), "Other Source");
}

TEST_F(ReportEventTest, TextsWithANulAreRefusedAndTheSourceIsAlwaysReleased) {
  // A NUL in the source name stops before registering.
  Write(kConfig, R"({"eventSourceName": "Korvalis\u0000Watchdog"})");
  auto st = ReportEvent("info", "text", 5002, "");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "UTF16PtrFromString failed: invalid argument");
  EXPECT_THAT(platform_.eventLog.registered, IsEmpty());

  // A NUL in the message stops after registering; the source is released all the same.
  Write(kConfig, R"({"eventSourceName": "Korvalis Watchdog"})");
  // The length is given because a plain literal would end at the NUL and yield "two". Nine counts
  // three letters, the NUL and five letters.
  st = ReportEvent("info", std::string("two\0parts", 9), 5002, "");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "UTF16PtrFromString failed: invalid argument");
  // The one registration belongs to this second call, as the first stopped earlier. One release to
  // match it shows that the error path cleans up as well.
  EXPECT_EQ(platform_.eventLog.registered.size(), 1u);
  EXPECT_EQ(platform_.eventLog.deregistered, 1);
  EXPECT_THAT(platform_.eventLog.events, IsEmpty());
  EXPECT_EQ(platform_.console.out, "");
}

TEST_F(ReportEventTest, SystemFailuresComeBackWithTheirCodes) {
  // Registering fails: nothing to release, nothing printed.
  platform_.eventLog.registerError = Error("Access is denied.", 5);
  // An error at this step is wrapped with the name of the failed call but keeps its code, so
  // callers can still tell failures apart by number.
  auto st = ReportEvent("info", "text", 5002, "");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "RegisterEventSource failed: Access is denied.");
  EXPECT_EQ(st.error().Code(), 5);
  EXPECT_EQ(platform_.eventLog.deregistered, 0);
  EXPECT_EQ(platform_.console.out, "");

  // Reporting fails: the system's error itself comes back, after the failure line.
  platform_.eventLog.registerError.reset();
  // Works only after the registration error has been reset; otherwise the call would stop there
  // and not reach the reporting step.
  platform_.eventLog.reportError = Error("The event log file is full.", 1502);
  st = ReportEvent("error", "text", 5001, "");
  ASSERT_FALSE(st);
  // Unlike a registration failure, this error is returned without a prefix. The "ReportEvent
  // failed" wording goes to the console alone.
  EXPECT_EQ(st.error().Message(), "The event log file is full.");
  EXPECT_EQ(st.error().Code(), 1502);
  EXPECT_EQ(platform_.console.out, "ReportEvent failed: The event log file is full.\n");
  // The count covers both calls: none from the failed registration, one from the failed report.
  EXPECT_EQ(platform_.eventLog.deregistered, 1);
  EXPECT_THAT(platform_.eventLog.events, IsEmpty());
}

// A failed lookup is a warning, not an error: the call succeeds and the entry goes out without a
// user. "system" finds the same account as "SYSTEM", so the lookup ignores case.
TEST_F(ReportEventTest, TheUserIsLookedUpAndAnUnknownOneIsLeftOut) {
  // Taken from the fake's own account table, so the expected bytes are not repeated here; at()
  // throws if the account is absent.
  const std::vector<std::uint8_t> system = platform_.identity.accounts.at("SYSTEM");
  const struct {
    std::string user;
    std::optional<std::vector<std::uint8_t>> sid;
    std::string out;
  } cases[] = {
      {"", std::nullopt, "Event logged successfully.\n"},
      {"SYSTEM", system, "Event logged successfully.\n"},
      {"system", system, "Event logged successfully.\n"},
      {"NoSuchUser_xyz", std::nullopt,
       "Warning: failed to lookup SID for user NoSuchUser_xyz: No mapping between account names and security IDs "
       "was done.. Using nil SID.\nEvent logged successfully.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("user \"" + c.user + "\"");
    platform_.console.out.clear();
    // Entries add up over the cases, so the count is taken before the call. Asserting one more
    // afterwards makes sure back() is the entry of this case.
    const std::size_t before = platform_.eventLog.events.size();
    auto st = ReportEvent("warn", "KorvalisManager service is not running", 5003, c.user);
    ASSERT_TRUE(st) << st.error().Message();
    ASSERT_EQ(platform_.eventLog.events.size(), before + 1) << "the entry is written with or without a user";
    EXPECT_EQ(platform_.eventLog.events.back().userSid, c.sid);
    EXPECT_EQ(platform_.eventLog.events.back().type, platform::kEventWarning);
    EXPECT_EQ(platform_.console.out, c.out);
  }
}

// ---- recording into the context

TEST_F(ReportEventTest, RecordingMarksTheContextOnlyAndToleratesNone) {
  // A null context is accepted and reported as success, so callers without one need no check of
  // their own.
  EXPECT_TRUE(WriteEventIntoContext(nullptr, "info", "Korvalis service is not running", 5001, ""));

  model::WatchdogExecutionContext ctx("transaction");
  ASSERT_TRUE(WriteEventIntoContext(&ctx, "info", "Korvalis service is not running", 5001, "first"));
  // Same number as the line before, so the record is updated instead of added: type and text are
  // replaced, the count goes from 1 to 2, and TriggeredBy keeps "first".
  ASSERT_TRUE(WriteEventIntoContext(&ctx, "warn", "changed text", 5001, "second"));
  ASSERT_TRUE(WriteEventIntoContext(&ctx, "info", "EndpointID does not exists", 5009, ""));

  auto service = ctx.GetEventInfo(5001);
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(service->EventID, 5001u);
  EXPECT_EQ(service->EventType, "warn");
  EXPECT_EQ(service->Message, "changed text");
  EXPECT_EQ(service->TriggeredBy, "first");
  EXPECT_EQ(service->TriggerCount, 2);
  EXPECT_TRUE(ctx.IsEventTriggered(5009));
  // Recording a problem does not mark its ok counterpart: 5001 was triggered, 5002 was not.
  EXPECT_FALSE(ctx.IsEventTriggered(5002));

  EXPECT_THAT(platform_.eventLog.registered, IsEmpty()) << "recording writes nothing to the event log";
  EXPECT_EQ(platform_.console.out, "");
}

}  // namespace
}  // namespace wd::utils
