// The execution context: the status record's layout, the event operations, their lock, and the
// event state kept in the restore file (real temporary files, on Windows under Wine as well).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/paths.h"
#include "common/fmt/fmt.h"
#include "common/json/json.h"
#include "fakes/fake_platform.h"
#include "model/execution_context.h"
#include "unit/test_data.h"

namespace wd::model {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exercises the watchdog's execution context in three stages: the status record as JSON and
// printed text, the event operations in memory, and the event state saved to and loaded from a
// restore file. The fixtures hold a fake platform whose clock supplies the recorded times, so ages
// and timestamps are set by advancing that clock, not by waiting. Expected texts come from golden
// files or literals and are compared as raw bytes. The file tests give each test its own temporary
// folder and check both what a call returns and what it leaves on disk.
std::string ReadText(const fs::path& p) {
  // Binary mode keeps Windows from turning CR LF into LF, which would hide a difference in line
  // breaks. A file that cannot be opened reads as empty text, which is why the golden tests first
  // assert that the text is not empty.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
// The stream is a temporary, so it is flushed and closed at the end of the statement and the
// content is on disk before the caller goes on.
void WriteText(const fs::path& p, std::string_view s) { std::ofstream(p, std::ios::binary) << s; }

fs::path GoldenDir() { return fs::path(wd::testing::TestDataPath("model/golden")); }

json::Time At(std::string_view rfc3339) {
  auto t = json::Time::Parse(rfc3339);
  // EXPECT is used because ASSERT cannot return from a function that yields a value. A bad literal
  // is reported here and the zero time is returned in its place.
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return t.value_or(json::Time{});
}

// ---- the status record

class SelfhealStatusTest : public ::testing::Test {
 protected:
  fakes::FakePlatform platform_;
};

TEST_F(SelfhealStatusTest, NewContextIsCreatedNowByTheWatchdogWithNothingElse) {
  platform_.clock.SetZone(7200, "EET");  // the record is in UTC whatever the local zone
  auto ctx = NewWatchdogExecutionContext("3f2b8c1e-1d4a-4c9b-9a8e-0123456789ab");
  EXPECT_EQ(ctx->TransactionID, "3f2b8c1e-1d4a-4c9b-9a8e-0123456789ab");
  EXPECT_EQ(ctx->SelfhealStatus.CreateTimeUTC, json::Time::FromTimePoint(platform_.clock.Now()));
  // Equal instants could still carry a local offset. With the zone set to 7200 seconds, a record
  // made in local time would show 7200 here.
  EXPECT_EQ(ctx->SelfhealStatus.CreateTimeUTC.offsetSeconds, 0);
  EXPECT_EQ(ctx->SelfhealStatus.CreatedBy, "watchdog-plugin");
  EXPECT_TRUE(ctx->SelfhealStatus.SelfHealStartTimeUTC.IsZero());
  EXPECT_FALSE(ctx->HasEventTracking());

  // Comparing with a default record that has just these two fields set proves that the remaining
  // fields were left at their defaults, without naming them.
  model::SelfhealStatus expected;
  expected.CreateTimeUTC = ctx->SelfhealStatus.CreateTimeUTC;
  expected.CreatedBy = "watchdog-plugin";
  EXPECT_EQ(ctx->SelfhealStatus, expected);
}

// Fills the record for the golden files, so a changed value here means changing those files too.
// The creation time is a parameter because the JSON test takes it from the fake clock and the
// printing test uses a fixed one.
model::SelfhealStatus FullStatus(const json::Time& created) {
  model::SelfhealStatus s;
  s.CreateTimeUTC = created;
  s.CreatedBy = "watchdog-plugin";
  // The two times differ in their fractions on purpose: one has trailing zeros after the 5, the
  // other uses all nine digits.
  s.SelfHealStartTimeUTC = At("2026-01-02T03:04:06.500Z");
  s.SelfHealStopTimeUTC = At("2026-01-02T03:10:00.123456789Z");
  s.PublicEndpointID = "pub-1";
  s.PrivateEndpointID = "priv-2";
  s.LegacyRegid = "reg-3";
  s.PartnerID = "partner-4";
  s.ClientID = "client-5";
  s.SiteID = "site-6";
  s.HostName = "HOST-7";
  s.OSType = "windows";
  s.AgentVersion = "2.1.0.7";
  s.WatchdogVersion = "1.0.264";
  s.MacAddress = {"00:11:22:33:44:55", "66:77:88:99:AA:BB"};
  s.CurrentDirectory = R"(C:\Program Files\Korvalis\plugin\watchdog)";
  s.WorkingDirectory = R"(C:\Windows\system32)";
  s.UserName = "SYSTEM";
  s.KorvalisDirectory = R"(C:\Program Files\Korvalis)";
  s.DURVEXDirectory = R"(C:\Program Files\Durvex)";
  s.ParentExecutable = "svchost.exe";
  s.Arguments = {"-action=healthcheckandrestoreviatask", "-display=no"};
  s.Action = "healthcheckandrestoreviatask";
  // The repeated entry must survive, since the list is a history and not a set, and the last text
  // carries characters that the JSON writer escapes.
  s.LastActionStatus = {"Health check started", "Health check started", "Restore of <agentcore> & services"};
  s.LastActionStatusError = {"Agent core missing"};
  s.CurrentAgentStatus = "stopped";
  s.FinalAgentStatus = "repair";
  HealthCheckAction partial;  // keys of empty fields are left out
  partial.HealthCheckName = "core";
  partial.HealthCheckStatus = "failed";
  s.HealthDetails = {partial};
  s.RestoreDetails = {{"core", "9112", "restored", "ok"}};
  // A list holding one empty record is not the same as an empty list, and the golden files have to
  // show the difference.
  s.BackupDetails = {BackupCheckAction{}};
  s.RestoreCount = "3";
  return s;
}

TEST_F(SelfhealStatusTest, WrittenByteForByteAsTheGoldenFilesAndReadBack) {
  struct Case {
    const char* golden;
    bool full;
  };
  for (const Case& c : {Case{"selfheal_status_created.json", false}, Case{"selfheal_status_full.json", true}}) {
    SCOPED_TRACE(c.golden);
    auto ctx = NewWatchdogExecutionContext("tx");
    // Keeps the creation time the context took from the fake clock, so both golden files depend on
    // the clock's starting time.
    if (c.full) ctx->SelfhealStatus = FullStatus(ctx->SelfhealStatus.CreateTimeUTC);
    const std::string golden = ReadText(GoldenDir() / c.golden);
    ASSERT_FALSE(golden.empty());

    auto written = json::Serialize(ctx->SelfhealStatus);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, golden);

    model::SelfhealStatus back;
    ASSERT_TRUE(json::ReadString(&back, golden).has_value());
    // Reads the golden text, not the text just written, so the reader is checked against the
    // stored layout independently of the writer.
    EXPECT_EQ(back, ctx->SelfhealStatus);
  }
}

// The run log prints the record with Go's verbs: field names (%+v), none (%v) or Go syntax (%#v),
// every field in declared order whether empty or not, times in RFC 3339.
TEST_F(SelfhealStatusTest, PrintedAsTheGoldenTexts) {
  const SelfhealStatus full = FullStatus(At("2026-01-02T03:04:05Z"));
  struct Case {
    const char* verb;
    const char* golden;
  };
  for (const Case& c : {Case{"%+v", "selfheal_status_plus_v.txt"}, Case{"%v", "selfheal_status_v.txt"},
                        Case{"%#v", "selfheal_status_sharp_v.txt"}}) {
    SCOPED_TRACE(c.verb);
    const std::string golden = ReadText(GoldenDir() / c.golden);
    ASSERT_FALSE(golden.empty());
    // The golden files end with a line break that the formatted text lacks, so it is added before
    // comparing.
    EXPECT_EQ(fmt::Sprintf(c.verb, full) + "\n", golden);
  }
}

// ---- event operations

class EventStateTest : public ::testing::Test {
 protected:
  json::Time NowUTC() { return json::Time::FromTimePoint(platform_.clock.Now()); }

  // Must stay declared before ctx_: members are initialised in order, and creating the context
  // already reads the time from this platform's clock.
  fakes::FakePlatform platform_;
  std::unique_ptr<WatchdogExecutionContext> ctx_ = NewWatchdogExecutionContext("tx");
};

TEST_F(EventStateTest, MarkingTwiceCountsKeepsTheFirstRecorderAndTakesTheLatestTexts) {
  ctx_->MarkEventTriggered(5009, "info", "first text", "alice");
  const json::Time first = NowUTC();
  EXPECT_EQ(ctx_->GetEventInfo(5009), (EventInfo{5009, "info", "first text", first, "alice", 1}));

  // The fraction of a second makes sure that the stored time is not cut to whole seconds.
  platform_.clock.Advance(90s + 250ms);
  ctx_->MarkEventTriggered(5009, "warning", "second text", "bob");
  const json::Time second = NowUTC();
  // Guards the next check: if the clock had not moved, it could not tell whether the first or the
  // latest time was kept.
  ASSERT_FALSE(first == second);
  // Type, message and time come from the second call, the recorder stays alice from the first, and
  // the count goes from 1 to 2.
  EXPECT_EQ(ctx_->GetEventInfo(5009), (EventInfo{5009, "warning", "second text", second, "alice", 2}));
  EXPECT_EQ(ctx_->GetEventInfo(5009)->TriggeredAt.offsetSeconds, 0);
  EXPECT_EQ(ctx_->GetAllTriggeredEvents().size(), 1u);
}

// A new context has no map, which is a different state from an empty one. The queries and the two
// removing calls must cope with that and leave it so; the explicit initialisation at the end
// creates the map.
TEST_F(EventStateTest, QueriesOnAContextWithoutAMapAnswerEmptyAndDoNotCreateIt) {
  EXPECT_FALSE(ctx_->IsEventTriggered(5009));
  EXPECT_FALSE(ctx_->GetEventInfo(5009).has_value());
  EXPECT_TRUE(ctx_->GetAllTriggeredEvents().empty());
  EXPECT_EQ(ctx_->WasEventTriggeredInPreviousExecution(5009, 0ns), false);
  EXPECT_EQ(ctx_->ClearOldEventsFromContext(0ns), 0);
  ctx_->ClearEventState(5009);
  EXPECT_FALSE(ctx_->HasEventTracking());

  ctx_->InitEventTracking();
  EXPECT_TRUE(ctx_->HasEventTracking());
  EXPECT_TRUE(ctx_->GetAllTriggeredEvents().empty());
}

TEST_F(EventStateTest, InitKeepsEntriesAndClearsRemoveOneOrAll) {
  ctx_->MarkEventTriggered(5009, "info", "a", "");
  ctx_->MarkEventTriggered(5111, "info", "b", "");
  ctx_->MarkEventTriggered(5013, "info", "c", "");
  // Initialising a map that already exists must not empty it, so callers may repeat the call at
  // any point.
  ctx_->InitEventTracking();
  EXPECT_EQ(ctx_->GetAllTriggeredEvents().size(), 3u);

  ctx_->ClearEventState(5111);
  ctx_->ClearEventState(7777);  // absent: nothing happens
  EXPECT_FALSE(ctx_->IsEventTriggered(5111));
  EXPECT_TRUE(ctx_->IsEventTriggered(5009));
  EXPECT_TRUE(ctx_->IsEventTriggered(5013));

  // Marking again after a clear starts over.
  ctx_->MarkEventTriggered(5111, "info", "b2", "carol");
  EXPECT_EQ(ctx_->GetEventInfo(5111)->TriggerCount, 1);
  EXPECT_EQ(ctx_->GetEventInfo(5111)->TriggeredBy, "carol");

  ctx_->ClearAllEventStates();
  // Clearing everything empties the map but keeps it, so tracking still counts as present.
  EXPECT_TRUE(ctx_->HasEventTracking());
  EXPECT_TRUE(ctx_->GetAllTriggeredEvents().empty());

  auto fresh = NewWatchdogExecutionContext("tx2");
  fresh->ClearAllEventStates();  // creates the map when there was none
  EXPECT_TRUE(fresh->HasEventTracking());
}

// The entry is exactly two hours old for all rows. The limit is inclusive and precise to the
// nanosecond: a window of 2h accepts it and 2h less 1ns does not. A zero or negative window turns
// the age check off, but an absent entry still answers false.
TEST_F(EventStateTest, WasTriggeredInPreviousExecutionHonoursTheWindow) {
  ctx_->MarkEventTriggered(5009, "info", "m", "");
  platform_.clock.Advance(2h);
  struct Case {
    const char* name;
    std::uint32_t id;
    std::chrono::nanoseconds window;
    bool expected;
  };
  const Case cases[] = {
      {"zero window: any present entry", 5009, 0ns, true},
      {"negative window: any present entry", 5009, -1h, true},
      {"age equal to the window", 5009, 2h, true},
      {"age within the window", 5009, 3h, true},
      {"age beyond the window", 5009, 2h - 1ns, false},
      {"absent entry, zero window", 5011, 0ns, false},
      {"absent entry, wide window", 5011, 24h, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ctx_->WasEventTriggeredInPreviousExecution(c.id, c.window);
    // The call can also return an error, so success is asserted before the answer is read.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.expected);
  }
}

// An entry goes only when its age is greater than the limit. With ages of 3h, 2h and 1h, a limit
// of 2h removes just 5001, and 2h less 1ns removes 5003 as well. Zero has no special meaning here,
// unlike in the window query: it removes whatever is older than this instant.
TEST_F(EventStateTest, ClearOldEventsRemovesOnlyOlderEntriesAndCountsThem) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds maxAge;
    int removed;
    std::vector<std::uint32_t> left;
  };
  // Entries recorded 3 h, 2 h and 1 h before the call.
  const Case cases[] = {
      {"wider than every age", 4h, 0, {5001, 5003, 5005}},
      {"age equal to the limit stays", 2h, 1, {5003, 5005}},
      {"just below an age", 2h - 1ns, 2, {5005}},
      {"zero removes everything recorded before", 0ns, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = NewWatchdogExecutionContext("tx");
    for (std::uint32_t id : {5001u, 5003u, 5005u}) {
      ctx->MarkEventTriggered(id, "info", "m", "");
      // Advancing after each mark is what spreads the ages: by the end the first entry is 3h old,
      // the second 2h and the third 1h.
      platform_.clock.Advance(1h);
    }
    EXPECT_EQ(ctx->ClearOldEventsFromContext(c.maxAge), c.removed);
    std::vector<std::uint32_t> left;
    for (std::uint32_t id : {5001u, 5003u, 5005u}) {
      if (ctx->IsEventTriggered(id)) left.push_back(id);
    }
    EXPECT_EQ(left, c.left);
  }
}

TEST_F(EventStateTest, ConcurrentMarkersAndReadersSeeAConsistentMap) {
  constexpr int kWriters = 4;
  constexpr std::uint32_t kIds = 64;
  // Atomic because several reader threads may set it. They record trouble here and the main thread
  // checks it once after the join.
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // The writer's number is captured by value, since the loop changes its own variable while the
    // thread is running.
    threads.emplace_back([&, w] {
      std::string message("writer ");
      message.append(std::to_string(w));
      std::string recorder("w");
      recorder.append(std::to_string(w));
      for (std::uint32_t i = 0; i < kIds; ++i) {
        // The writers mark the same 64 odd identifiers, 5001 to 5127, so they contend for the same
        // entries and each one should end with a count of 4.
        ctx_->MarkEventTriggered(5001 + 2 * i, "info", message, recorder);
        // Mixes in initialisation while others write. If it replaced the map, marks would be lost
        // and the final counts would fall short.
        if (i % 16 == 0) ctx_->InitEventTracking();
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        for (const EventInfo& e : ctx_->GetAllTriggeredEvents()) {
          // What a reader may see at any moment: a count from 1 to 4 and an odd identifier. A
          // count of 0 would mean an entry was visible before it was filled in.
          if (e.TriggerCount < 1 || e.TriggerCount > kWriters || (e.EventID % 2) != 1) bad = true;
        }
        if (auto e = ctx_->GetEventInfo(5001); e && e->EventID != 5001) bad = true;
        // No writer marks an even identifier, so 5002 must never appear.
        if (ctx_->IsEventTriggered(5002)) bad = true;
        (void)ctx_->WasEventTriggeredInPreviousExecution(5003, 1h);
      }
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_FALSE(bad.load());
  auto all = ctx_->GetAllTriggeredEvents();
  ASSERT_EQ(all.size(), kIds);
  // A lost update between two writers would leave a count below 4, even if the readers noticed
  // nothing.
  for (const EventInfo& e : all) EXPECT_EQ(e.TriggerCount, kWriters) << e.EventID;
}

// ---- the event state in the restore file

class EventStateFileTest : public EventStateTest {
 protected:
  // The folder name is built from the seed and the test's name, so it can recur between runs.
  // Leftovers are removed first, because several tests check the folder's exact contents.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("wd-model-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // The error code overload keeps a failed deletion from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The program's own path texts use backslashes.
  std::string Text(std::string_view rel) const { return PathText(root_) + "\\" + std::string(rel); }
  // Names come in no guaranteed order, so the callers compare against one entry at most, or only
  // count them.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_)) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path root_;
};

// As the configuration store writes it, with keys this context does not own.
constexpr std::string_view kRestoreFile = R"({
   "LastExecutionTime": "2026-01-01T00:00:00Z",
   "TimeWindowInHours": "6",
   "Value": "3",
   "zExtra": {
      "a": "x\u003cy",
      "b": [
         1,
         2.5,
         {
            "a": null,
            "z": true
         }
      ]
   }
}
)";

TEST_F(EventStateFileTest, SaveWritesFourBlanksSortedKeysAndNoFinalLineBreak) {
  // A quarter of a second shows how fractions are written: 05.25, without trailing zeros.
  platform_.clock.Advance(250ms);
  ctx_->MarkEventTriggered(5009, "info", "Agent core missing <x>", "");
  WriteText(root_ / "restore.json", kRestoreFile);

  ASSERT_TRUE(ctx_->SaveEventStateToDisk(Text("restore.json")).has_value());
  // The input is indented by three blanks, so the whole document is laid out anew and not patched.
  // Keys sort by byte value, which puts capitals first and eventStateHistory between Value and
  // zExtra. The recorder was empty, so there is no triggeredBy key.
  EXPECT_EQ(ReadText(root_ / "restore.json"), R"({
    "LastExecutionTime": "2026-01-01T00:00:00Z",
    "TimeWindowInHours": "6",
    "Value": "3",
    "eventStateHistory": {
        "5009": {
            "eventId": 5009,
            "eventType": "info",
            "message": "Agent core missing \u003cx\u003e",
            "triggeredAt": "2026-01-02T03:04:05.25Z",
            "triggerCount": 1
        }
    },
    "zExtra": {
        "a": "x\u003cy",
        "b": [
            1,
            2.5,
            {
                "a": null,
                "z": true
            }
        ]
    }
})");
  EXPECT_EQ(Entries(), std::vector<std::string>{"restore.json"});  // no temporary file left
}

TEST_F(EventStateFileTest, SaveThenLoadGivesTheSameEntriesAndKeepsEveryOtherKey) {
  platform_.clock.Advance(123456789ns);
  ctx_->MarkEventTriggered(5009, "info", "first", "admin");
  ctx_->MarkEventTriggered(5009, "info", "again", "other");
  platform_.clock.Advance(1s);
  ctx_->MarkEventTriggered(10011, "error", "", "");  // empty message and recorder are left out
  ctx_->MarkEventTriggered(5111, "info", "core \"missing\" & <gone>", "");
  WriteText(root_ / "restore.json", kRestoreFile);

  ASSERT_TRUE(ctx_->SaveEventStateToDisk(Text("restore.json")).has_value());
  // A second save over the first replaces the history instead of adding to it.
  ASSERT_TRUE(ctx_->SaveEventStateToDisk(Text("restore.json")).has_value());

  auto loaded = NewWatchdogExecutionContext("next run");
  // This entry is not in the file. It has to be gone after the load, which replaces the map and
  // does not merge into it.
  loaded->MarkEventTriggered(5001, "info", "replaced by the load", "");
  ASSERT_TRUE(loaded->LoadEventStateFromDisk(Text("restore.json")).has_value());
  // Includes the times, so the nine-digit fraction from the first clock step must survive the trip
  // through text.
  EXPECT_EQ(loaded->GetAllTriggeredEvents(), ctx_->GetAllTriggeredEvents());
  EXPECT_EQ(loaded->GetEventInfo(5009)->TriggerCount, 2);

  // Parsed documents are compared here because saving changes the indentation, and only the
  // content has to stay the same.
  const auto before = nlohmann::json::parse(kRestoreFile);
  auto after = nlohmann::json::parse(ReadText(root_ / "restore.json"));
  ASSERT_TRUE(after.contains("eventStateHistory"));
  EXPECT_EQ(after["eventStateHistory"].size(), 3u);
  after.erase("eventStateHistory");
  EXPECT_EQ(after, before);
  // Equality treats 1 and 1.0 as the same number, so the written forms are compared too, to catch
  // an integer that was turned into a float.
  for (const auto& [key, value] : before.items()) EXPECT_EQ(after[key].dump(), value.dump()) << key;
}

TEST_F(EventStateFileTest, SaveOfAContextWithoutAMapWritesAnEmptyHistory) {
  // The file already holds an entry for 5009. Saving a context without a map must overwrite it
  // with an empty history, not leave the old one standing.
  WriteText(root_ / "restore.json", R"({"Value":"0","eventStateHistory":{"5009":{"eventId":5009}}})");
  ASSERT_TRUE(ctx_->SaveEventStateToDisk(Text("restore.json")).has_value());
  EXPECT_EQ(ReadText(root_ / "restore.json"), "{\n    \"Value\": \"0\",\n    \"eventStateHistory\": {}\n}");
  EXPECT_FALSE(ctx_->HasEventTracking());  // saving only reads the map
}

// Saving updates an existing file and never creates one, so a missing file is an error here,
// whereas loading accepts it. The file has to be readable as a JSON object before anything is
// written.
TEST_F(EventStateFileTest, SaveFailuresReturnTheTextAndLeaveTheFileAlone) {
  ctx_->MarkEventTriggered(5009, "info", "m", "");
  struct Case {
    const char* name;
    const char* file;     // relative to the test folder
    const char* content;  // nullptr: not created
    const char* prefix;
  };
  const Case cases[] = {
      {"missing file", "restore.json", nullptr, "failed to read config file: "},
      {"folder that does not exist", "absent\\restore.json", nullptr, "failed to read config file: "},
      {"not JSON", "restore.json", "{\"Value\": ", "failed to parse config: "},
      {"not an object", "restore.json", "[1, 2]",
       "failed to parse config: json: cannot unmarshal array into Go value of type map[string]interface {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row from an empty folder, so that a file from the row before cannot satisfy the
    // missing file cases or upset the listing.
    fs::remove_all(root_);
    fs::create_directories(root_);
    if (c.content != nullptr) WriteText(root_ / c.file, c.content);

    auto saved = ctx_->SaveEventStateToDisk(Text(c.file));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().Message().rfind(c.prefix, 0), 0u) << saved.error().Message();
    if (c.content != nullptr) {
      EXPECT_EQ(ReadText(root_ / c.file), c.content);
      // Also shows that a failed save leaves no temporary file beside the original.
      EXPECT_EQ(Entries(), std::vector<std::string>{c.file});
    } else {
      EXPECT_TRUE(Entries().empty());  // neither the file nor its folder was created
    }
  }
}

// A file without state is a normal case, not an error: the load succeeds and the context ends up
// with an empty map.
TEST_F(EventStateFileTest, LoadOfAFileWithoutStateGivesAnEmptyMap) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
  };
  const Case cases[] = {
      {"missing file", nullptr},
      {"no key", R"({"Value": "0", "TimeWindowInHours": "6"})"},
      {"null key", R"({"Value": "0", "eventStateHistory": null})"},
      {"empty state", R"({"eventStateHistory": {}})"},
      {"null document", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / "restore.json");
    if (c.content != nullptr) WriteText(root_ / "restore.json", c.content);
    auto ctx = NewWatchdogExecutionContext("tx");
    // The earlier entry makes the check meaningful, as it shows that even a missing file clears
    // what the context held.
    ctx->MarkEventTriggered(5009, "info", "from before", "");
    ASSERT_TRUE(ctx->LoadEventStateFromDisk(Text("restore.json")).has_value());
    EXPECT_TRUE(ctx->HasEventTracking());
    EXPECT_TRUE(ctx->GetAllTriggeredEvents().empty());
  }
  EXPECT_EQ(Entries().size(), 1u);  // loading never writes
}

TEST_F(EventStateFileTest, LoadReadsEntriesInGosWay) {
  WriteText(root_ / "restore.json", R"({"eventStateHistory": {
      "5009": {"eventId": 5009, "eventType": "info", "message": "m", "triggeredAt": "2026-01-02T05:04:05.5+02:00",
               "triggeredBy": "admin", "triggerCount": 4, "unknown": [1]},
      "05111": {"EVENTID": 5111, "eventType": "info", "triggeredAt": "2026-01-02T03:04:05Z", "triggerCount": 1},
      "5013": null}})");
  ASSERT_TRUE(ctx_->LoadEventStateFromDisk(Text("restore.json")).has_value());
  // 05:04:05.5 at +02:00 is the same instant as 03:04:05.5 in UTC, and the two must compare equal.
  // The unknown key is skipped without an error.
  EXPECT_EQ(ctx_->GetEventInfo(5009), (EventInfo{5009, "info", "m", At("2026-01-02T03:04:05.5Z"), "admin", 4}));
  // The key 05111 is read as decimal 5111 despite its leading zero, and the field name EVENTID
  // matches without regard to case.
  EXPECT_EQ(ctx_->GetEventInfo(5111), (EventInfo{5111, "info", "", At("2026-01-02T03:04:05Z"), "", 1}));
  EXPECT_EQ(ctx_->GetEventInfo(5013), EventInfo{});  // a null entry is a zero record under its key
  EXPECT_EQ(ctx_->GetAllTriggeredEvents().size(), 3u);
}

// A load takes effect completely or not at all: each row starts with one entry, and that entry
// must be unchanged after the error. The identifier 4294967296 is 2 to the power of 32, one more
// than the largest 32-bit value.
TEST_F(EventStateFileTest, LoadFailuresReturnTheTextAndKeepTheMapAsItWas) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: the path is a folder
    const char* expected;
    bool exact;
  };
  const Case cases[] = {
      {"unreadable (a folder)", nullptr, "failed to read config file: ", false},
      {"not JSON", "{\"eventStateHistory\": {", "failed to parse config: ", false},
      {"empty file", "", "failed to parse config: ", false},
      {"not an object", "\"text\"",
       "failed to parse config: json: cannot unmarshal string into Go value of type map[string]interface {}", true},
      {"state not an object", R"({"eventStateHistory": [1]})",
       "failed to unmarshal event state: json: cannot unmarshal array into Go value of type "
       "map[uint32]model.EventInfo",
       true},
      {"identifier not a number", R"({"eventStateHistory": {"abc": {}}})",
       "failed to unmarshal event state: json: cannot unmarshal number abc into Go value of type uint32", true},
      {"identifier beyond 32 bits", R"({"eventStateHistory": {"4294967296": {}}})",
       "failed to unmarshal event state: json: cannot unmarshal number 4294967296 into Go value of type uint32",
       true},
      {"field of the wrong type", R"({"eventStateHistory": {"5009": {"eventId": "5009"}}})",
       "failed to unmarshal event state: json: cannot unmarshal string into Go struct field eventId of type uint32",
       true},
      {"time that does not parse", R"({"eventStateHistory": {"5009": {"triggeredAt": "yesterday"}}})",
       "failed to unmarshal event state: parsing time ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes a folder as well as a file, because the first row puts a folder where the file
    // belongs.
    fs::remove_all(root_ / "restore.json");
    if (c.content != nullptr) WriteText(root_ / "restore.json", c.content);
    else fs::create_directories(root_ / "restore.json");

    auto ctx = NewWatchdogExecutionContext("tx");
    ctx->MarkEventTriggered(5009, "info", "from before", "admin");
    const auto before = ctx->GetAllTriggeredEvents();

    auto loaded = ctx->LoadEventStateFromDisk(Text("restore.json"));
    ASSERT_FALSE(loaded.has_value());
    // Rows marked exact compare the complete message; the others fix only its beginning and leave
    // the detail after it open.
    if (c.exact) {
      EXPECT_EQ(loaded.error().Message(), c.expected);
    } else {
      EXPECT_EQ(loaded.error().Message().rfind(c.expected, 0), 0u) << loaded.error().Message();
    }
    EXPECT_EQ(ctx->GetAllTriggeredEvents(), before);
  }
}

// Such times must be limited to the clock's range and not overflow, since a wrapped value could
// make an ancient entry look recent. With its offset of -23:59, the last entry even falls in year
// 10000 when taken to UTC.
TEST_F(EventStateFileTest, LoadedTimesOutsideTheClocksRangeCountAsLongAgoOrYetToCome) {
  // An entry without a time has the zero time (year 1), as Go writes it too; year 9999 lies as
  // far the other way. Both are beyond what a time point of nanoseconds holds.
  WriteText(root_ / "restore.json", R"({"eventStateHistory": {
      "5009": {"eventId": 5009, "eventType": "info", "triggerCount": 1},
      "5010": {"eventId": 5010, "triggeredAt": "0001-01-01T00:00:00Z"},
      "5011": {"eventId": 5011, "triggeredAt": "9999-12-31T23:59:59.999999999-23:59"}}})");
  ASSERT_TRUE(ctx_->LoadEventStateFromDisk(Text("restore.json")).has_value());
  struct Case {
    std::uint32_t id;
    std::chrono::nanoseconds window;
    bool expected;
  };
  // Entry 5010 is about two thousand years old, yet it fits the largest window, roughly 292 years,
  // because its age is capped at that limit. Entry 5011 lies in the future, so it is never too old
  // for a window.
  const Case cases[] = {
      {5009, 6h, false}, {5010, 6h, false}, {5010, std::chrono::nanoseconds::max(), true},
      {5011, 6h, true},  {5011, -1ns, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " within " + std::to_string(c.window.count()) + "ns");
    EXPECT_EQ(ctx_->WasEventTriggeredInPreviousExecution(c.id, c.window), c.expected);
  }
  // The two entries with the zero time are older than 24h and go, while the future one has no
  // positive age and stays.
  EXPECT_EQ(ctx_->ClearOldEventsFromContext(24h), 2);
  EXPECT_TRUE(ctx_->IsEventTriggered(5011));
}

}  // namespace
}  // namespace wd::model
