// Service control against the fake service manager, registry and clock: the polls and pauses of
// stop and start, the rights each open asks for, the operator lines and error-output lines, the
// installation settings and the install-token rewrite.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dependency_factory.h"
#include "common/runtime/logger/logger.h"
#include "fakes/capture_writer.h"
#include "fakes/fake_platform.h"
#include "services/servicecontrolmanager/service_control_manager.h"
#include "services/serviceoperations/service_operations.h"
#include "utils/discovery.h"
#include "utils/run.h"
#include "utils/services.h"

namespace wd {
namespace {

using namespace std::chrono_literals;
using platform::kServiceRunning;
using platform::kServiceStopped;
using services::servicecontrolmanager::ServiceControlManagerImpl;
using services::serviceoperations::ImagePathWithToken;
using services::serviceoperations::ServiceOperationsImpl;

// Message text expected in two places: inside the operator line of a start that cannot open its
// service, and behind the prefix that IsServiceDisabled puts before an open error. The code
// asserted together with it is 1060.
constexpr const char* kNotInstalled = "The specified service does not exist as an installed service.";

/// Forwards to the fake clock and writes every pause into the service manager's call log, so a
/// test sees pauses and service calls in one sequence ("Sleep 3000" between "Stop X" and
/// "QueryStatus X").
class InterleavingClock final : public platform::Clock {
 public:
  // Both objects are held by reference, so they must outlive the clock. In the fixture they are
  // parts of the fake platform, which is declared before the clock.
  InterleavingClock(fakes::FakeClock& inner, fakes::FakeServiceManager& services)
      : inner_(inner), services_(services) {}
  platform::TimePoint Now() override { return inner_.Now(); }
  platform::LocalTime ToLocal(platform::TimePoint t) override { return inner_.ToLocal(t); }
  // The entry is written in milliseconds before the call is forwarded, so a pause of three seconds
  // appears as "Sleep 3000" ahead of the query that follows it. Expected call lists depend on this
  // exact spelling.
  void Sleep(std::chrono::milliseconds duration) override {
    services_.Log("Sleep " + std::to_string(duration.count()));
    inner_.Sleep(duration);
  }

 private:
  fakes::FakeClock& inner_;
  fakes::FakeServiceManager& services_;
};

using fakes::CaptureWriter;

// The view is taken by value, so only the returned copy points to the other clock. That copy holds
// a bare pointer, and the clock must live as long as the copy is in use.
platform::Platform WithClock(platform::Platform view, platform::Clock& clock) {
  view.clock = &clock;
  return view;
}

// Shared set-up of the tests that need the fakes. A test prepares the fake service manager,
// registry or launcher, runs an operation, and then reads its trace from the call log, the console
// text or the recorded launches.
class ServiceControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The run settings are shared by the whole process, and some tests change them, for instance
    // the agent directory. Resetting before and after each test keeps one test's settings out of
    // the next.
    utils::ResetRunForTesting();
    utils::Run().displayOption = "yes";  // operator lines go to the fake console
  }
  void TearDown() override { utils::ResetRunForTesting(); }

  /// The operator lines written so far, each without its brackets and leading timestamp; a line
  /// that does not start with the current timestamp is kept whole, so that it fails any match.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    // The prefix is built once, when the lines are read, so every line is compared with the
    // timestamp of the reading and not with the one of its writing.
    const std::string head = "[" + utils::Timestamp() + " ";
    // Only this view is shortened as lines are consumed. The console text itself stays, so a
    // second call returns the earlier lines again unless the test clears the text.
    std::string_view out = fake_.console.out;
    // Only text that ends in a newline counts as a line; a last piece without one is not returned.
    for (std::size_t end = out.find('\n'); end != std::string_view::npos; end = out.find('\n')) {
      std::string line(out.substr(0, end));
      out.remove_prefix(end + 1);
      // The length removes the prefix and the closing bracket. With a prefix of 3 characters, a
      // line of 30 leaves 30 - 3 - 1 = 26. The prefix ends in a space, so a line that passes both
      // tests is at least one character longer than it and the subtraction cannot wrap around.
      if (line.starts_with(head) && line.ends_with("]")) line = line.substr(head.size(), line.size() - head.size() - 1);
      lines.push_back(line);
    }
    return lines;
  }

  /// The service manager calls (and pauses) since the last look.
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls;
    // Swapping with an empty list both returns the log and clears it. Tests also call this just to
    // drop the entries of their own preparation.
    calls.swap(fake_.services.calls);
    return calls;
  }

  // Must be called before the action under test, because only what is logged after the writer is
  // set reaches the capture. The returned pointer shares ownership, so the test can read the text
  // afterwards.
  std::shared_ptr<CaptureWriter> CaptureCommonLog() {
    auto capture = std::make_shared<CaptureWriter>();
    logger::Get()->SetWriter(capture);
    return capture;
  }

  // The order of these members matters: they are built from top to bottom and destroyed in
  // reverse. The clock refers to the fakes, and the scope holds a view that points to the clock,
  // so each must come after what it uses.
  fakes::FakePlatform fake_;
  InterleavingClock clock_{fake_.clock, fake_.services};
  // The view installed here has the logging clock in place of the plain one. The helper functions
  // of utils take no platform argument, so this scope is what leads them to the fakes.
  platform::ScopedPlatform scope_{WithClock(fake_.View(), clock_)};
  app::watchdogDepFactories dep_;
  ServiceOperationsImpl operations_{dep_};
  ServiceControlManagerImpl control_{dep_};
};

// ---- StopServices and StartServices

struct PollCase {
  // Doubles as the suffix of the generated test name, so it must be unique within its suite and
  // hold only characters that are valid in a test name.
  const char* label;
  std::uint32_t initial;
  // Counts status queries after the control call: 2 means the new state shows on the second query,
  // 0 means it shows on the first, and -1 means it does not come at all.
  int changesAfterQueries;  // the fake's stopsAfterQueries / startsAfterQueries
  // Number of pause and query pairs expected in the call log. It stops growing at 3, even when the
  // state would change later.
  int polls;
  bool reached;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter. Without it, a failure would show the raw bytes of the struct.
void PrintTo(const PollCase& c, std::ostream* os) { *os << c.label; }

class StopServicesTest : public ServiceControlTest, public ::testing::WithParamInterface<PollCase> {};

// Builds the complete expected call log from the number of polls and compares it as a whole, so an
// extra query, a missing pause or a handle closed too early fails the test.
TEST_P(StopServicesTest, PollsEveryThreeSecondsAtMostThreeTimes) {
  const PollCase& c = GetParam();
  fake_.services.Add("Korvalis", c.initial).stopsAfterQueries = c.changesAfterQueries;

  // The call reports success even for a service that does not stop in time. A caller can tell the
  // two outcomes apart only by the operator lines or by looking at the state.
  ASSERT_TRUE(operations_.StopServices({"Korvalis"}));

  // Connect, open and stop come first whatever the initial state is. No status is queried before
  // the stop is sent, so a service that is already stopped gets a stop request too.
  std::vector<std::string> expected = {"Connect 0xf003f", "Open Korvalis 0x25", "Stop Korvalis"};
  // The pause comes before the query, so even a service that stops at once costs 3000 ms, and one
  // that does not stop costs 3 x 3000 = 9000 ms.
  for (int i = 0; i < c.polls; ++i) {
    expected.push_back("Sleep 3000");
    expected.push_back("QueryStatus Korvalis");
  }
  expected.push_back("Close Korvalis");
  expected.push_back("CloseManager");
  EXPECT_EQ(TakeCalls(), expected);

  // A missed stop leaves just the opening line; no failure line follows. Starting differs here and
  // reports the miss.
  std::vector<std::string> lines = {"Stopping service  Korvalis"};
  if (c.reached) lines.push_back("Successfully stopped the service  Korvalis");
  EXPECT_EQ(Lines(), lines);
  EXPECT_EQ(fake_.services.Find("Korvalis")->state == kServiceStopped, c.reached);
  // Both handle counts must return to zero in the cases that miss the state as well, not just in
  // the successful ones.
  EXPECT_EQ(fake_.services.openManagerHandles, 0);
  EXPECT_EQ(fake_.services.Find("Korvalis")->openHandles, 0);
}

// The cases sit on both sides of the limit of three polls. With 3 the change shows on the last
// poll and counts as reached; with 4 it would show on a fourth query that is not made, so the
// result equals that of a service that never stops.
INSTANTIATE_TEST_SUITE_P(Polls, StopServicesTest,
                         ::testing::Values(PollCase{"StopsAtOnce", kServiceRunning, 0, 1, true},
                                           PollCase{"AlreadyStopped", kServiceStopped, 0, 1, true},
                                           PollCase{"StopsOnSecondLook", kServiceRunning, 2, 2, true},
                                           PollCase{"StopsOnThirdLook", kServiceRunning, 3, 3, true},
                                           PollCase{"StopsTooLate", kServiceRunning, 4, 3, false},
                                           PollCase{"NeverStops", kServiceRunning, -1, 3, false}),
                         [](const auto& p) { return std::string(p.param.label); });

class StartServicesTest : public ServiceControlTest, public ::testing::WithParamInterface<PollCase> {};

// Same shape as the stop test, with two differences: the open asks for 0x15 instead of 0x25, and a
// missed state adds a line of its own.
TEST_P(StartServicesTest, PollsEveryThreeSecondsAtMostThreeTimes) {
  const PollCase& c = GetParam();
  fake_.services.Add("Korvalis", c.initial).startsAfterQueries = c.changesAfterQueries;

  ASSERT_TRUE(operations_.StartServices({"Korvalis"}));

  // The start is sent without looking at the state first, so a service that is already running
  // still gets the start call and one pause and query.
  std::vector<std::string> expected = {"Connect 0xf003f", "Open Korvalis 0x15", "Start Korvalis"};
  for (int i = 0; i < c.polls; ++i) {
    expected.push_back("Sleep 3000");
    expected.push_back("QueryStatus Korvalis");
  }
  expected.push_back("Close Korvalis");
  expected.push_back("CloseManager");
  EXPECT_EQ(TakeCalls(), expected);

  std::vector<std::string> lines = {"Starting service  Korvalis"};
  // Exactly one of the two lines follows the opening line, so the operator learns of a failed
  // start although the call itself returns success.
  lines.push_back(c.reached ? "Successfully started the service  Korvalis"
                            : "Unable to start the service  Korvalis  via service control manager");
  EXPECT_EQ(Lines(), lines);
  EXPECT_EQ(fake_.services.Find("Korvalis")->state == kServiceRunning, c.reached);
}

// As for stopping, 3 is the last value that still succeeds and 4 the first that fails. The two
// cases that begin as running or change at once both need a single poll.
INSTANTIATE_TEST_SUITE_P(Polls, StartServicesTest,
                         ::testing::Values(PollCase{"StartsAtOnce", kServiceStopped, 0, 1, true},
                                           PollCase{"AlreadyRunning", kServiceRunning, 0, 1, true},
                                           PollCase{"StartsOnSecondLook", kServiceStopped, 2, 2, true},
                                           PollCase{"StartsOnThirdLook", kServiceStopped, 3, 3, true},
                                           PollCase{"StartsTooLate", kServiceStopped, 4, 3, false},
                                           PollCase{"NeverStarts", kServiceStopped, -1, 3, false}),
                         [](const auto& p) { return std::string(p.param.label); });

// The list order decides the sequence for both operations: nothing reverses it for starting.
// Whoever needs the core started before the manager has to pass another list.
TEST_F(ServiceControlTest, AgentServicesStopAndStartOneAfterTheOtherInListOrder) {
  fake_.services.Add("Korvalis", kServiceRunning);
  fake_.services.Add("KorvalisManager", kServiceRunning);
  const std::vector<std::string> order = {"KorvalisManager", "Korvalis"};

  ASSERT_TRUE(operations_.StopServices(order));
  auto calls = TakeCalls();
  // Gives the index of the first matching entry, or the size of the log when there is none. The
  // lambda captures the log by reference, so after the reassignment below it searches the calls of
  // the start.
  auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  // The manager is stopped and its stop confirmed before the core is touched.
  EXPECT_LT(at("Stop KorvalisManager"), at("Close KorvalisManager"));
  // The first service's handle is closed only after its polls have ended, so this comparison shows
  // that the second service is not even opened while the first is still being waited for.
  EXPECT_LT(at("Close KorvalisManager"), at("Open Korvalis 0x25"));
  EXPECT_LT(at("Open Korvalis 0x25"), at("Stop Korvalis"));
  // Closes the chain: a call that is missing would have the index of the log's size. Since the
  // last one lies below the size, and each earlier one below its successor, all of them were
  // really made.
  EXPECT_LT(at("Stop Korvalis"), static_cast<std::ptrdiff_t>(calls.size()));

  ASSERT_TRUE(operations_.StartServices(order));
  calls = TakeCalls();
  EXPECT_LT(at("Start KorvalisManager"), at("Close KorvalisManager"));
  EXPECT_LT(at("Close KorvalisManager"), at("Open Korvalis 0x15"));
  EXPECT_LT(at("Open Korvalis 0x15"), at("Start Korvalis"));
  EXPECT_LT(at("Start Korvalis"), static_cast<std::ptrdiff_t>(calls.size()));

  // The console text is not cleared between the two operations, so the lines of the stop and of
  // the start are expected together.
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "Stopping service  KorvalisManager", "Successfully stopped the service  KorvalisManager",
                         "Stopping service  Korvalis", "Successfully stopped the service  Korvalis",
                         "Starting service  KorvalisManager", "Successfully started the service  KorvalisManager",
                         "Starting service  Korvalis", "Successfully started the service  Korvalis"}));
}

TEST_F(ServiceControlTest, StopServicesSkipsAServiceThatIsNotInstalled) {
  fake_.services.Add("Korvalis", kServiceRunning);
  ASSERT_TRUE(operations_.StopServices({"Missing", "Korvalis"}));
  // The missing service leaves only its failed open: no stop, no pause, and no close, as there is
  // no handle. One manager connection serves the whole list and is closed at the end.
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Connect 0xf003f", "Open Missing 0x25", "Open Korvalis 0x25",
                                                   "Stop Korvalis", "Sleep 3000", "QueryStatus Korvalis",
                                                   "Close Korvalis", "CloseManager"}));
  // The operator sees that the missing service was attempted but gets no error line for it, in
  // contrast to the start operation.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Stopping service  Missing", "Stopping service  Korvalis",
                                               "Successfully stopped the service  Korvalis"}));
}

TEST_F(ServiceControlTest, StartServicesReportsAServiceItCannotOpenAndGoesOn) {
  fake_.services.Add("Korvalis");
  ASSERT_TRUE(operations_.StartServices({"Missing", "Korvalis"}));
  // The failed open is reported with its cause, the loop goes on to the next name, and the whole
  // call still returns success. The double spaces are part of the text that is compared.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Starting service  Missing",
                                               std::string("Failed to open service  Missing  the error is  ") +
                                                   kNotInstalled,
                                               "Starting service  Korvalis",
                                               "Successfully started the service  Korvalis"}));
  EXPECT_EQ(fake_.services.Find("Korvalis")->state, kServiceRunning);
}

TEST_F(ServiceControlTest, ListOperationsFailWhenTheManagerCannotBeOpened) {
  fake_.services.Add("Korvalis", kServiceRunning);
  // The injected error is not used up by one call; it stays set and makes both operations in the
  // table fail.
  fake_.services.connectError = Error("Access is denied.", 5);
  struct Case {
    const char* label;
    Status (ServiceOperationsImpl::*operation)(const std::vector<std::string>&);
  };
  const Case cases[] = {{"StopServices", &ServiceOperationsImpl::StopServices},
                        {"StartServices", &ServiceOperationsImpl::StartServices}};
  for (const auto& c : cases) {
    // The lines are always read from the start of the console text, so the output of the previous
    // case has to go first.
    fake_.console.out.clear();
    auto result = (operations_.*c.operation)({"Korvalis"});
    ASSERT_FALSE(result) << c.label;
    // The manager's own error code is passed on to the caller, in addition to the operator line.
    EXPECT_EQ(result.error().Code(), 5) << c.label;
    EXPECT_EQ(Lines(), std::vector<std::string>{"Failed to open service manager  Access is denied."}) << c.label;
    // After the failed connection nothing else is tried: no open, no pause and no close.
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"Connect 0xf003f"}) << c.label;
  }
  EXPECT_EQ(fake_.services.Find("Korvalis")->state, kServiceRunning);
}

// ---- single-service operations

TEST_F(ServiceControlTest, CheckServiceStatusTellsRunningFromErrors) {
  struct Case {
    const char* label;
    const char* service;  // installed name; null: none
    std::uint32_t state;
    const char* failure;  // injected failure key, or null
    bool running;
    // For the cases with an injected failure, this number is used both to build the error and to
    // check what comes back. For the service that is not installed, 1060 comes from the fake
    // itself.
    std::int64_t code;  // -1: no error
  };
  const Case cases[] = {
      {"Running", "Korvalis", kServiceRunning, nullptr, true, -1},
      {"Stopped", "Korvalis", kServiceStopped, nullptr, false, -1},
      {"NotInstalled", nullptr, 0, nullptr, false, 1060},
      {"QueryFails", "Korvalis", kServiceRunning, "QueryStatus Korvalis", false, 6},
      {"OpenFails", "Korvalis", kServiceRunning, "Open Korvalis", false, 5},
  };
  for (const auto& c : cases) {
    // All cases share one fixture, so the services and injected failures of the previous case are
    // removed before the next is prepared.
    fake_.services.Table().clear();
    fake_.services.failures.clear();
    if (c.service != nullptr) fake_.services.Add(c.service, c.state);
    if (c.failure != nullptr) fake_.services.failures.emplace(c.failure, Error("injected", c.code));
    TakeCalls();

    auto result = operations_.CheckServiceStatus("Korvalis");
    // The result carries a value and an optional error side by side. On an error the value must
    // still be false, even when the service is in fact running, as in the two failure cases.
    EXPECT_EQ(result.value, c.running) << c.label;
    EXPECT_EQ(result.error ? result.error->Code() : -1, c.code) << c.label;
    // Entry 0 is the connection, so entry 1 is the open. The attempt is logged even when it fails,
    // which makes this check valid for the missing service as well.
    EXPECT_EQ(TakeCalls().at(1), "Open Korvalis 0x5") << c.label;
    EXPECT_EQ(fake_.services.openManagerHandles, 0) << c.label;
    // The case without an installed service has no record to inspect, so the handle count is
    // checked only when one is found.
    if (auto* s = fake_.services.Find("Korvalis")) {
      EXPECT_EQ(s->openHandles, 0) << c.label;
    }
  }
}

TEST_F(ServiceControlTest, OpenOperationsAskForTheRightsOfTheirAction) {
  fake_.services.Add("Korvalis");
  // The connection stays open for the whole test, because the open operations take the manager
  // handle from their caller and do not connect by themselves.
  auto manager = fake_.services.Connect(platform::kScManagerAllAccess).value();
  using Open = Result<std::unique_ptr<platform::ServiceHandle>> (ServiceOperationsImpl::*)(
      platform::ServiceManagerHandle&, std::string_view);
  struct Case {
    Open open;
    const char* call;
  };
  // All four masks contain 0x5. Starting adds 0x10, stopping adds 0x20 and deleting adds 0x10000,
  // so each action asks for no more than its own extra right.
  const Case cases[] = {{&ServiceOperationsImpl::OpenServiceForQueryConfig, "Open Korvalis 0x5"},
                        {&ServiceOperationsImpl::OpenServiceForStartAction, "Open Korvalis 0x15"},
                        {&ServiceOperationsImpl::OpenServiceForStopAction, "Open Korvalis 0x25"},
                        {&ServiceOperationsImpl::OpenServiceForDeleteAction, "Open Korvalis 0x10005"}};
  for (const auto& c : cases) {
    TakeCalls();
    auto service = (operations_.*c.open)(*manager, "Korvalis");
    ASSERT_TRUE(service) << c.call;
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{c.call});
    EXPECT_TRUE(operations_.QueryServiceStatus(**service)) << c.call;  // every one may query
    EXPECT_TRUE(operations_.CloseService(**service)) << c.call;
    // Closing is not repeatable: the second close of the same handle reports a failure, which
    // callers have to expect if they close on more than one path.
    EXPECT_FALSE(operations_.CloseService(**service)) << c.call << ": a closed handle stays closed";
  }
  // The open step compares the name exactly. CheckService accepts another spelling only because it
  // first searches the list of names and then opens the spelling found there.
  EXPECT_EQ(operations_.OpenServiceForQueryConfig(*manager, "korvalis").error().Code(), 1060)
      << "the exact name is opened";
}

TEST_F(ServiceControlTest, DeleteOperationsMarkTheExactNameForDeletion) {
  struct Case {
    const char* label;
    // The two operations belong to different objects, so a common callable wraps them in place of
    // a member pointer.
    std::function<Status(std::string_view)> remove;
    const char* openCall;
  };
  const Case cases[] = {
      {"DeleteService", [this](std::string_view n) { return operations_.DeleteService(n); }, "Open Korvalis 0x10005"},
      {"ServiceDelete", [this](std::string_view n) { return control_.ServiceDelete(n); }, "Open Korvalis 0xf01ff"},
  };
  for (const auto& c : cases) {
    fake_.services.Add("Korvalis");
    TakeCalls();
    ASSERT_TRUE(c.remove("Korvalis")) << c.label;
    auto calls = TakeCalls();
    // The two ways to delete differ in the rights they ask for: 0x10005 for the narrow one,
    // 0xf01ff for the other. The rest of the behaviour is checked to be the same.
    EXPECT_EQ(calls.at(1), c.openCall) << c.label;
    EXPECT_EQ(calls.at(2), "Delete Korvalis") << c.label;
    EXPECT_FALSE(fake_.services.Installed("Korvalis")) << c.label << ": gone once its handles are closed";

    fake_.services.Add("Korvalis");
    // Neither deletion searches the list of names, so a name in other letter case ends in 1060 and
    // the installed service stays.
    auto lower = c.remove("korvalis");
    ASSERT_FALSE(lower) << c.label;
    EXPECT_EQ(lower.error().Code(), 1060) << c.label;
    EXPECT_TRUE(fake_.services.Installed("Korvalis")) << c.label;

    fake_.services.failures.emplace("Delete Korvalis", Error("Access is denied.", 5));
    auto refused = c.remove("Korvalis");
    ASSERT_FALSE(refused) << c.label;
    EXPECT_EQ(refused.error().Code(), 5) << c.label;
    // The injected refusal and the service left over from the refused attempt are removed, so the
    // next way to delete begins with an empty table.
    fake_.services.failures.clear();
    fake_.services.Table().clear();
  }
}

// ---- CheckService and RecoverService

struct CheckCase {
  const char* label;
  std::uint32_t initial;
  // Compared with exact letter case: "Stop" and "Start" are acted on, "stop" and "start" are not.
  const char* action;
  int changesAfterQueries;
  bool reached;
  // Holds only the rounds. The lookup before them is the same in every case, so the test adds it
  // itself.
  std::vector<std::string> calls;  // after the lookup ("Connect", "ListServiceNames", "Open", "CloseManager")
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.label; }

class CheckServiceTest : public ServiceControlTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckServiceTest, LooksControlsAndPausesSixSecondsForThreeRounds) {
  const CheckCase& c = GetParam();
  auto& service = fake_.services.Add("Korvalis", c.initial);
  // Both counters get the same value; only the one that belongs to the requested action has an
  // effect in a given case.
  service.stopsAfterQueries = c.changesAfterQueries;
  service.startsAfterQueries = c.changesAfterQueries;

  // A value is returned whether or not the state was reached, so success of the call and the flag
  // inside it are checked separately.
  auto reached = control_.CheckService("korvalis", c.action);  // the name is matched ignoring case
  ASSERT_TRUE(reached) << reached.error().Message();
  EXPECT_EQ(*reached, c.reached);
  // The installed names are listed, the match is opened in its installed spelling, and the manager
  // is closed before the first round, so the rounds work with the service handle alone.
  std::vector<std::string> expected = {"Connect 0xf003f", "ListServiceNames", "Open Korvalis 0xf01ff", "CloseManager"};
  expected.insert(expected.end(), c.calls.begin(), c.calls.end());
  EXPECT_EQ(TakeCalls(), expected);
}

const std::string kLook = "QueryStatus Korvalis";
// Twice the pause of the list operations, which wait 3000 ms. The two waiting loops are separate
// and do not share a length.
const std::string kPause = "Sleep 6000";

// A round looks first, sends the control if the state is wrong, then pauses. The third pause has
// no look after it, so a service that changes only after the third control counts as not reached;
// that path takes 3 x 6000 = 18000 ms. The second "korvalis" in the start entries is the caller's
// spelling, handed to the service as an argument. An action in lower case neither looks nor sends
// anything and just spends the three pauses.
INSTANTIATE_TEST_SUITE_P(
    Rounds, CheckServiceTest,
    ::testing::Values(
        CheckCase{"StopsAtOnceSeenOnSecondLook", kServiceRunning, "Stop", 0, true,
                  {kLook, "Stop Korvalis", kPause, kLook}},
        CheckCase{"AlreadyStopped", kServiceStopped, "Stop", 0, true, {kLook}},
        CheckCase{"NeverStops", kServiceRunning, "Stop", -1, false,
                  {kLook, "Stop Korvalis", kPause, kLook, "Stop Korvalis", kPause, kLook, "Stop Korvalis", kPause}},
        CheckCase{"StartsAtOnceWithTheNameAsArgument", kServiceStopped, "Start", 0, true,
                  {kLook, "Start Korvalis korvalis", kPause, kLook}},
        CheckCase{"AlreadyRunning", kServiceRunning, "Start", 0, true, {kLook}},
        CheckCase{"StartsOnThirdLook", kServiceStopped, "Start", 2, true,
                  {kLook, "Start Korvalis korvalis", kPause, kLook, "Start Korvalis korvalis", kPause, kLook}},
        CheckCase{"LowerCaseStopSendsNothing", kServiceRunning, "stop", 0, false, {kPause, kPause, kPause}},
        CheckCase{"LowerCaseStartSendsNothing", kServiceStopped, "start", 0, false, {kPause, kPause, kPause}}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(ServiceControlTest, CheckServiceOfAServiceThatCannotBeFound) {
  struct Case {
    const char* label;
    void (*setUp)(fakes::FakeServiceManager&);
    // Separates two outcomes: a service that is not in the list, or a list that cannot be read,
    // gives false without an error, while a failed connection or open is returned as an error.
    std::int64_t code;  // -1: false without error
  };
  const Case cases[] = {
      {"NotInstalled", [](fakes::FakeServiceManager&) {}, -1},
      {"ListingFails", [](fakes::FakeServiceManager& m) { m.listError = Error("listing failed", 1); }, -1},
      {"ManagerFails", [](fakes::FakeServiceManager& m) { m.connectError = Error("Access is denied.", 5); }, 5},
      {"OpenFails", [](fakes::FakeServiceManager& m) { m.failures.emplace("Open Korvalis", Error("denied", 5)); }, 5},
  };
  for (const auto& c : cases) {
    fakes::FakeServiceManager& m = fake_.services;
    m.Table().clear();
    m.listError.reset();
    m.connectError.reset();
    m.failures.clear();
    // The label steers the preparation here. If it were renamed, the service would be installed,
    // the stop would be reached and the case would fail.
    if (std::string_view(c.label) != "NotInstalled") m.Add("Korvalis", kServiceRunning);
    c.setUp(m);

    auto reached = control_.CheckService("Korvalis", "Stop");
    if (c.code < 0) {
      ASSERT_TRUE(reached) << c.label;
      EXPECT_FALSE(*reached) << c.label;
    } else {
      ASSERT_FALSE(reached) << c.label;
      EXPECT_EQ(reached.error().Code(), c.code) << c.label;
    }
    auto calls = TakeCalls();
    // None of these paths may get as far as the rounds, so neither a stop request nor a six-second
    // pause may appear in the log.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Stop Korvalis"), 0) << c.label;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), kPause), 0) << c.label;
    EXPECT_EQ(m.openManagerHandles, 0) << c.label;
  }
}

TEST_F(ServiceControlTest, RecoverServiceWritesAnErrorLineWhenTheStateIsNotReached) {
  struct Case {
    const char* label;
    int stopsAfterQueries;
    bool managerFails;
    // Not the same as having an error: a state that is not reached writes the line but returns
    // success, while a failed connection does both.
    bool errorLine;
    std::int64_t code;  // -1: no error
  };
  const Case cases[] = {
      {"Reached", 0, false, false, -1},
      {"NeverReached", -1, false, true, -1},
      {"ManagerFails", 0, true, true, 5},
  };
  for (const auto& c : cases) {
    fake_.services.Table().clear();
    fake_.services.Add("Korvalis", kServiceRunning).stopsAfterQueries = c.stopsAfterQueries;
    fake_.services.connectError.reset();
    if (c.managerFails) fake_.services.connectError = Error("Access is denied.", 5);
    fake_.console.err.clear();

    auto recovered = control_.RecoverService("Korvalis", "Stop");
    EXPECT_EQ(recovered ? -1 : recovered.error().Code(), c.code) << c.label;
    // The text is compared to the letter, including the missing space after the first full stop
    // and the two spaces before the service name.
    const std::string line = utils::ErrorLinePrefix() + "Unable to recover.Not able to Stop  Korvalis service\n";
    EXPECT_EQ(fake_.console.err, c.errorLine ? line : "") << c.label;
  }
}

TEST_F(ServiceControlTest, QueryServiceConfigFindsTheServiceIgnoringCase) {
  // The returned reference leads into the fake's table, so changes made through it are what the
  // query reads, and the handle count can be checked on it later.
  auto& installed = fake_.services.Add("Korvalis", kServiceRunning, "\"C:\\agent\\core.exe\" install .");
  installed.config.description = "Korvalis Service";
  installed.config.startType = platform::kServiceAutoStart;

  auto config = control_.QueryServiceConfig("KORVALIS");
  EXPECT_FALSE(config.error.has_value());
  EXPECT_EQ(config.value.binaryPathName, installed.config.binaryPathName);
  EXPECT_EQ(config.value.description, "Korvalis Service");
  EXPECT_EQ(config.value.startType, platform::kServiceAutoStart);
  EXPECT_EQ(fake_.console.err, "");
  auto calls = TakeCalls();
  // The service handle is the last thing released, after the configuration has been read.
  EXPECT_EQ(calls.back(), "Close Korvalis");
  EXPECT_EQ(installed.openHandles, 0);
}

TEST_F(ServiceControlTest, QueryServiceConfigFailuresGoToStandardError) {
  struct Case {
    const char* label;
    bool installed;
    const char* failure;
    // The first case shows that a service that is not found still writes a line, with "<nil>"
    // where the error text would be, although the result carries no error.
    std::string line;  // after the date prefix
    std::int64_t code;
  };
  const Case cases[] = {
      {"NotInstalled", false, nullptr, "Error getting query service config. Error :- <nil>\n", -1},
      {"OpenFails", true, "Open Korvalis", "Error getting query service config. Error :- denied\n", 5},
      {"QueryFails", true, "QueryConfig Korvalis", "Error getting config object. Error :- denied\n", 5},
  };
  for (const auto& c : cases) {
    fake_.services.Table().clear();
    fake_.services.failures.clear();
    if (c.installed) fake_.services.Add("Korvalis", kServiceRunning, "core.exe");
    if (c.failure != nullptr) fake_.services.failures.emplace(c.failure, Error("denied", 5));
    fake_.console.err.clear();

    auto config = control_.QueryServiceConfig("Korvalis");
    EXPECT_EQ(config.error ? config.error->Code() : -1, c.code) << c.label;
    // On failure the value stays empty, even where the installed service has a command line, so a
    // caller that ignores the error sees no stale path.
    EXPECT_EQ(config.value.binaryPathName, "") << c.label;
    // Comparing the whole error text also proves that one failure writes exactly one line.
    EXPECT_EQ(fake_.console.err, utils::ErrorLinePrefix() + c.line) << c.label;
  }
}

// ---- the install token

TEST(ImagePathWithToken, PutsTheTokenAfterTheFirstInstall) {
  struct Case {
    const char* imagePath;
    const char* expected;  // null: no "install", nothing to rewrite
  };
  // The first "install" is found by exact letter case, even as the start of a longer word, as in
  // "installold". The spaces and the one word after it give way to a single space and the new
  // token. Inner spacing behind that word is kept, while trailing spaces are dropped. With nothing
  // after "install", the token is appended. A second "install" stays, but the text behind it goes.
  const Case cases[] = {
      {"core.exe install old .", "core.exe install new ."},
      {"core.exe install   old .  ", "core.exe install new ."},
      {"core.exe install", "core.exe install new"},
      {"core.exe install old  .", "core.exe install new  ."},
      {"core.exe install old install more", "core.exe install new install"},
      {"core.exe installold .", "core.exe install new ."},
      {"core.exe INSTALL old .", nullptr},
      {"core.exe run old .", nullptr},
  };
  for (const auto& c : cases) {
    auto out = ImagePathWithToken(c.imagePath, "new");
    if (c.expected == nullptr) {
      EXPECT_FALSE(out.has_value()) << c.imagePath;
    } else {
      // The substitute text makes an unexpectedly empty result show up as a readable mismatch.
      EXPECT_EQ(out.value_or("<none>"), c.expected) << c.imagePath;
    }
  }
}

TEST_F(ServiceControlTest, SetTokenInServiceReplacesTheOldTokenInTheCoreCommandLine) {
  // Ends with the space after "install", so that this text plus a token plus " ." is the full
  // command line. None of the quoted paths contains "install"; the rewrite goes by the first
  // occurrence, and a path with that word would be changed instead of the argument.
  const std::string head =
      R"("C:\Program Files (x86)\Korvalis\agentcore\tarvex-agent-core.exe" )"
      R"("C:\Program Files (x86)\Korvalis\config\tarvex_agent_core_cfg.json" )"
      R"("C:\Program Files (x86)\Korvalis\log\tarvex_agent_core.log" install )";
  fake_.registry.Put(utils::kKorvalisServiceKey, "ImagePath", head + "0ld-t0ken .", platform::RegistryView::kDefault,
                     2);

  for (std::uint32_t type : {2u, 1u}) {  // the value keeps its type: expandable stays expandable
    // The old token is put back for each value type, since the previous pass has already replaced
    // it.
    fake_.registry.Put(utils::kKorvalisServiceKey, "ImagePath", head + "0ld-t0ken .", platform::RegistryView::kDefault,
                       type);
    ASSERT_TRUE(operations_.SetTokenInService("n3w-t0ken"));
    // Reads through the written-out key path and not through the constant, so the test also fails
    // if the constant ever points to another key.
    auto written = fake_.registry.ReadString("SYSTEM\\CurrentControlSet\\services\\Korvalis", "ImagePath",
                                             platform::RegistryView::kDefault, platform::kKeyRead);
    ASSERT_TRUE(written) << written.error().Message();
    EXPECT_EQ(*written, head + "n3w-t0ken .");
    auto values = fake_.registry.ListValues(utils::kKorvalisServiceKey, platform::RegistryView::kDefault);
    ASSERT_TRUE(values);
    // Reading the value as a string yields only its text, so the type is checked through the list
    // of values.
    for (const auto& v : *values) {
      if (v.name == "ImagePath") {
        EXPECT_EQ(v.type, type);
      }
    }
  }
}

TEST_F(ServiceControlTest, SetTokenInServiceLeavesTheCommandLineAloneOnFailure) {
  struct Case {
    const char* label;
    const char* imagePath;  // null: no key
    const char* token;
    std::string error;
    std::int64_t code;
  };
  const Case cases[] = {
      {"EmptyToken", "core.exe install old .", "", "Token is empty", 0},
      {"NoInstall", "core.exe run old .", "new", services::serviceoperations::kErrNoInstallInImagePath, 0},
      {"NoKey", nullptr, "new", "", 2},
  };
  for (const auto& c : cases) {
    // Each case gets an empty registry of its own, which is what makes the case without a key
    // possible. The scope is declared last and therefore ends first in every pass, before the view
    // and the registry it refers to are gone.
    fakes::FakeRegistry registry;
    platform::Platform view = fake_.View();
    view.registry = &registry;
    platform::ScopedPlatform scope(view);
    if (c.imagePath != nullptr) {
      registry.Put(utils::kKorvalisServiceKey, "ImagePath", c.imagePath, platform::RegistryView::kDefault);
    }

    auto set = operations_.SetTokenInService(c.token);
    ASSERT_FALSE(set) << c.label;
    EXPECT_EQ(set.error().Code(), c.code) << c.label;
    // For the missing key only the code is compared; an expected text is given just for the two
    // errors that the operation words itself, which have the code 0.
    if (!c.error.empty()) {
      EXPECT_EQ(set.error().Message(), c.error) << c.label;
    }
    auto now = registry.ReadString(utils::kKorvalisServiceKey, "ImagePath", platform::RegistryView::kDefault,
                                   platform::kKeyRead);
    // Checks that a refused change wrote nothing: an existing command line is unchanged, and a
    // missing key was not created along the way.
    EXPECT_EQ(now.value_or("<none>"), c.imagePath == nullptr ? "<none>" : c.imagePath) << c.label;
  }
}

// ---- helpers of package utils

TEST_F(ServiceControlTest, FindServiceInServicesListIgnoresCaseAndOpensNothing) {
  fake_.services.Add("Korvalis");
  fake_.services.Add("KorvalisManager");
  struct Case {
    const char* name;
    bool found;
  };
  // Only letter case is forgiven. The whole name must match, so a shorter prefix and a name with a
  // trailing space are both not found, and neither counts as an error.
  const Case cases[] = {{"korvalis", true}, {"KORVALISMANAGER", true}, {"Korvalis", true},
                        {"Korvali", false}, {"Korvalis ", false},      {"", false}};
  for (const auto& c : cases) {
    auto found = utils::FindServiceInServicesList(c.name);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(*found, c.found) << c.name;
  }
  auto calls = TakeCalls();
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string& s) { return s.starts_with("Open"); }));
}

TEST_F(ServiceControlTest, ServiceHelpersWrapTheManagersErrors) {
  fake_.services.Add("Korvalis");
  struct Case {
    const char* label;
    bool connectFails;
    bool listFails;
    const char* failure;
    // A plain function pointer is enough, because the lambdas capture nothing: the name is fixed
    // in each of them and the fakes are reached through the installed platform.
    Result<bool> (*call)();
    std::string message;
    std::int64_t code;
  };
  const Case cases[] = {
      {"FindConnect", true, false, nullptr, [] { return utils::FindServiceInServicesList("Korvalis"); },
       "failed to connect to service manager: Access is denied.", 5},
      {"FindList", false, true, nullptr, [] { return utils::FindServiceInServicesList("Korvalis"); },
       "failed to list services: The handle is invalid.", 6},
      {"DisabledConnect", true, false, nullptr, [] { return utils::IsServiceDisabled("Korvalis"); },
       "failed to connect to service manager: Access is denied.", 5},
      {"DisabledOpen", false, false, nullptr, [] { return utils::IsServiceDisabled("korvalis"); },
       std::string("failed to open service korvalis: ") + kNotInstalled, 1060},
      {"DisabledConfig", false, false, "QueryConfig Korvalis", [] { return utils::IsServiceDisabled("Korvalis"); },
       "failed to get service config for Korvalis: Access is denied.", 5},
  };
  for (const auto& c : cases) {
    // Every injected error is removed first, so that exactly one step fails in each case and the
    // message can be traced to that step.
    fake_.services.connectError.reset();
    fake_.services.listError.reset();
    fake_.services.failures.clear();
    if (c.connectFails) fake_.services.connectError = Error("Access is denied.", 5);
    if (c.listFails) fake_.services.listError = Error("The handle is invalid.", 6);
    if (c.failure != nullptr) fake_.services.failures.emplace(c.failure, Error("Access is denied.", 5));

    auto result = c.call();
    ASSERT_FALSE(result) << c.label;
    // Each step adds its own prefix to the cause. For the name in lower case, the failure is in
    // the open step, because this helper opens the name as given and does not search the list.
    EXPECT_EQ(result.error().Message(), c.message) << c.label;
    EXPECT_TRUE(result.error().Is(c.code)) << c.label << ": the cause stays reachable";
  }
}

TEST_F(ServiceControlTest, IsServiceDisabledReadsTheStartType) {
  struct Case {
    std::uint32_t startType;
    bool disabled;
  };
  // Only the disabled start type gives true; a service that is started on demand is not treated as
  // disabled.
  const Case cases[] = {{platform::kServiceDisabled, true},
                        {platform::kServiceAutoStart, false},
                        {platform::kServiceDemandStart, false}};
  for (const auto& c : cases) {
    fake_.services.Add("Korvalis").config.startType = c.startType;
    TakeCalls();
    auto disabled = utils::IsServiceDisabled("Korvalis");
    ASSERT_TRUE(disabled) << c.startType;
    EXPECT_EQ(*disabled, c.disabled) << c.startType;
    // Even this read-only question opens the service with 0xf01ff, more than the 0x5 that
    // CheckServiceStatus uses, so an account with fewer rights can get a status but fail here.
    EXPECT_EQ(TakeCalls().at(1), "Open Korvalis 0xf01ff");
  }
}

// Compared unchanged with the stored command line, so the installation must keep the quotes around
// the three paths, which contain spaces, and must not quote the text again.
constexpr const char* kCoreCommandLine =
    R"("C:\Program Files (x86)\Korvalis\agentcore\tarvex-agent-core.exe" )"
    R"("C:\Program Files (x86)\Korvalis\config\tarvex_agent_core_cfg.json" )"
    R"("C:\Program Files (x86)\Korvalis\log\tarvex_agent_core.log" install .)";

TEST_F(ServiceControlTest, InstallServiceCreatesTheServiceWithTheFixedSettings) {
  auto installed = utils::InstallService(kCoreCommandLine, "Korvalis", "Korvalis Agent", "Korvalis Service");
  ASSERT_TRUE(installed) << installed.error().Message();
  EXPECT_EQ(*installed, "Service Korvalis installed successfully");

  const fakes::FakeService* s = fake_.services.Find("Korvalis");
  ASSERT_NE(s, nullptr);
  // The settings are compared with plain numbers, so a changed constant in the platform header
  // would fail the test instead of moving the expectation along with it.
  EXPECT_EQ(s->config.serviceType, 0x10u);
  EXPECT_EQ(s->config.startType, 2u);
  EXPECT_TRUE(s->config.delayedAutoStart);
  EXPECT_EQ(s->config.errorControl, 1u);
  EXPECT_EQ(s->config.serviceStartName, ".\\LocalSystem");
  EXPECT_EQ(s->config.displayName, "Korvalis Agent");
  EXPECT_EQ(s->config.description, "Korvalis Service");
  EXPECT_EQ(s->config.binaryPathName, kCoreCommandLine);
  // All three recovery steps have the same type and the same delay of 60000 ms, that is one
  // minute.
  ASSERT_EQ(s->failureActions.size(), 3u);
  for (const auto& a : s->failureActions) {
    EXPECT_EQ(a.type, 0u);
    EXPECT_EQ(a.delayMs, 60000u);
  }
  EXPECT_EQ(s->failureResetSeconds, 0u);
  // Installing does not start the service; that remains a separate step for the caller.
  EXPECT_EQ(s->state, kServiceStopped);
  EXPECT_EQ(s->openHandles, 0);
  EXPECT_EQ(fake_.services.openManagerHandles, 0);
}

TEST_F(ServiceControlTest, InstallServiceRefusesAnExistingNameAndChangesNothing) {
  auto& existing = fake_.services.Add("Korvalis", kServiceRunning, "old.exe");
  // A copy is needed, because the reference follows the table and would show any change on both
  // sides of the comparisons below.
  const platform::ServiceConfig before = existing.config;
  TakeCalls();

  auto installed = utils::InstallService(kCoreCommandLine, "Korvalis", "Korvalis Agent", "Korvalis Service");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().Message(), "service Korvalis already exists");
  // The name is tested by opening it: a successful open means that it is taken, and the call ends
  // without a create or any of the setting calls.
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Connect 0xf003f", "Open Korvalis 0xf01ff", "Close Korvalis"}));
  const fakes::FakeService* after = fake_.services.Find("Korvalis");
  EXPECT_EQ(after->config.binaryPathName, before.binaryPathName);
  EXPECT_EQ(after->config.displayName, before.displayName);
  EXPECT_EQ(after->config.startType, before.startType);
  EXPECT_TRUE(after->failureActions.empty());
  EXPECT_EQ(after->state, kServiceRunning);
}

TEST_F(ServiceControlTest, InstallServiceFailures) {
  struct Case {
    const char* label;
    const char* failure;  // injected key; null: the manager connection fails
    std::int64_t code;
    std::string message;
    // True from the first step after the creation onwards: a later failure does not remove the
    // service again, so a caller that retries will then be told that the name already exists.
    bool staysInstalled;
  };
  // The cases follow the order of the steps. Errors from setting the description or the delayed
  // start carry the same prefix as a failed creation, so the message alone does not tell whether
  // the service now exists.
  const Case cases[] = {
      {"Connect", nullptr, 5, "failed to connect to service manager: refused", false},
      {"Create", "Create", 5, "failed to create service: refused", false},
      {"Description", "SetDescription", 5, "failed to create service: refused", true},
      {"DelayedStartDenied", "SetDelayedAutoStart", 5, "failed to create service: refused", true},
      {"FailureActions", "SetFailureActions", 5, "failed to set recovery actions: refused", true},
  };
  for (const auto& c : cases) {
    fake_.services.Table().clear();
    fake_.services.failures.clear();
    fake_.services.connectError.reset();
    if (c.failure == nullptr) {
      fake_.services.connectError = Error("refused", c.code);
    } else {
      fake_.services.failures.emplace(c.failure, Error("refused", c.code));
    }
    auto installed = utils::InstallService(kCoreCommandLine, "Korvalis", "Korvalis Agent", "Korvalis Service");
    ASSERT_FALSE(installed) << c.label;
    EXPECT_EQ(installed.error().Message(), c.message) << c.label;
    EXPECT_EQ(fake_.services.Installed("Korvalis"), c.staysInstalled) << c.label;
    // The manager connection must be released on each failure path, whichever step broke off.
    EXPECT_EQ(fake_.services.openManagerHandles, 0) << c.label;
  }
}

TEST_F(ServiceControlTest, InstallServiceWithoutDelayedStartSupportInstallsAndSaysSo) {
  // What Wine answers for the delayed automatic start setting.
  fake_.services.failures.emplace("SetDelayedAutoStart", Error("The system call level is not correct.", 124));
  auto log = CaptureCommonLog();

  auto installed = utils::InstallService(kCoreCommandLine, "Korvalis", "Korvalis Agent", "Korvalis Service");
  ASSERT_TRUE(installed) << installed.error().Message();
  EXPECT_EQ(*installed, "Service Korvalis installed successfully");
  const fakes::FakeService* s = fake_.services.Find("Korvalis");
  ASSERT_NE(s, nullptr);
  // The service is left as a normal automatic one: the start type is set, only the delay is
  // missing.
  EXPECT_FALSE(s->config.delayedAutoStart);
  EXPECT_EQ(s->config.startType, platform::kServiceAutoStart);
  EXPECT_EQ(s->failureActions.size(), 3u) << "the recovery actions are still set";
  // The success text returned to the caller does not mention the missing delay, so the log is the
  // only place where it can be learned, together with the cause checked below.
  EXPECT_NE(log->Text().find("service Korvalis installed without delayed automatic start"), std::string::npos)
      << log->Text();
  EXPECT_NE(log->Text().find("The system call level is not correct."), std::string::npos) << log->Text();
}

TEST_F(ServiceControlTest, ScWrappersStartScHiddenAndPauseTwoSeconds) {
  struct Case {
    void (*call)(std::string_view);
    std::vector<std::string> args;
  };
  // The security descriptor is written as two adjacent literals that the compiler joins, so it
  // reaches sc as one argument. Splitting it with a comma would change the number of arguments.
  const Case cases[] = {
      {utils::StopServiceByCMD, {"stop", "Korvalis"}},
      {utils::StartServiceByCMD, {"start", "Korvalis"}},
      {utils::ChangeServiceSDDLByCMD,
       {"sdset", "Korvalis",
        "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLOCRRC;;;IU)"
        "(A;;CCLCSWLOCRRC;;;SU)"}},
  };
  for (const auto& c : cases) {
    fake_.launcher.launches.clear();
    TakeCalls();
    c.call("Korvalis");
    ASSERT_EQ(fake_.launcher.launches.size(), 1u) << c.args[0];
    EXPECT_EQ(fake_.launcher.launches[0].program, "sc");
    EXPECT_TRUE(fake_.launcher.launches[0].systemTool) << "sc is taken from the system folder, never searched";
    EXPECT_EQ(fake_.launcher.launches[0].args, c.args);
    // The pause is the only entry, so these helpers do not touch the service manager themselves
    // and do not check afterwards whether the service really changed its state.
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"Sleep 2000"}) << c.args[0];
  }
  // A failure to start sc changes nothing for the caller, the pause included.
  fake_.launcher.startErrors.emplace("sc", Error("not found", 2));
  utils::StopServiceByCMD("Korvalis");
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{"Sleep 2000"});
}

TEST_F(ServiceControlTest, AgentExecutablesAreAskedToStopTheirOwnServices) {
  struct Case {
    void (*call)();
    std::string program;
    std::vector<std::string> args;
  };
  const std::string dir = R"(C:\Program Files (x86)\Korvalis)";
  // The two programs expect different orders: the core takes config, log, then the command, while
  // the manager takes the command first, then log and config. The manager is given the core's
  // config file, not one of its own.
  const Case cases[] = {
      {utils::StopKorvalisService,
       dir + R"(\agentcore\tarvex-agent-core.exe)",
       {dir + R"(\config\tarvex_agent_core_cfg.json)", dir + R"(\log\tarvex_agent_core.log)", "stopservice"}},
      {utils::StopKorvalisManagerService,
       dir + R"(\agentmanager\tarvex-agent-manager.exe)",
       {"stopservice", dir + R"(\log\tarvex_agent_manager.log)", dir + R"(\config\tarvex_agent_core_cfg.json)"}},
  };
  for (const auto& c : cases) {
    // Set again in each pass, because the second half of the pass empties it.
    utils::Run().korvalisDirectory = dir;
    fake_.launcher.launches.clear();
    TakeCalls();
    c.call();
    ASSERT_EQ(fake_.launcher.launches.size(), 1u) << c.program;
    EXPECT_EQ(fake_.launcher.launches[0].program, c.program);
    EXPECT_EQ(fake_.launcher.launches[0].args, c.args);
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"Sleep 2000"}) << c.program;

    // Without a directory no program path can be built, so the helper must return at once. The
    // launch list is cleared first so that the launch from above is not counted.
    utils::Run().korvalisDirectory.clear();
    fake_.launcher.launches.clear();
    c.call();
    EXPECT_TRUE(fake_.launcher.launches.empty()) << c.program << ": no directory, nothing to start";
    EXPECT_TRUE(TakeCalls().empty()) << c.program << ": and no pause";
  }
}

}  // namespace
}  // namespace wd
