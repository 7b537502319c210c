// What every service manager backend does alike: the system's service control manager, and the
// in-memory one that stands in for it in the unit tests. A backend joins by instantiating the suite
// with its adapter:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, ServiceManagerContract, Adapter);
//
// The adapter offers:
//   platform::ServiceManager& Get();
//   std::string NewName();            a service name that is not installed; whatever the test leaves
//                                     under it is stopped and deleted at the end
//   std::string CommandLine() const;  the command line of a program that runs as a service and stops
//                                     when asked to
//   template <class C> bool Eventually(C condition);
//                                     true once the condition holds: the system's services change
//                                     state in their own processes, a little later
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "contract/result_code.h"
#include "platform/service_manager.h"

namespace wd::contract {

// Holds each backend to one set of answers by running the same tests against the adapter's
// manager. SetUp opens a connection with full rights, Create installs services through it under
// names the adapter hands out, and the tests compare the system's error codes, with 0 for success.
// State changes are awaited through the adapter's Eventually, because a real service changes state
// in its own process. A test may leave services installed or running, since the adapter clears
// away whatever carries its names.
template <class Backend>
class ServiceManagerContract : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests and helpers use manager_
  // without a null check.
  void SetUp() override {
    auto manager = backend_.Get().Connect(platform::kScManagerAllAccess);
    ASSERT_TRUE(manager.has_value()) << manager.error().Message();
    manager_ = std::move(*manager);
  }

  // The display name is derived from the service name, and the configuration test expects exactly
  // that form. No account is set, which is why that test expects LocalSystem.
  platform::ServiceCreateParams Params(const std::string& name,
                                       std::uint32_t startType = platform::kServiceDemandStart) const {
    platform::ServiceCreateParams params;
    params.name = name;
    params.displayName = name + " display";
    params.binaryPath = backend_.CommandLine();
    params.startType = startType;
    return params;
  }

  /// A new service under a new name; null (and the test failed) when it cannot be made.
  std::unique_ptr<platform::ServiceHandle> Create(std::string* name,
                                                  std::uint32_t startType = platform::kServiceDemandStart) {
    *name = backend_.NewName();
    // The handle comes from the connection with full rights. Closing it does not remove the
    // service, so a test may drop it at once and open the name again with fewer rights.
    auto service = manager_->Create(Params(*name, startType));
    // EXPECT and not ASSERT, because a fatal assertion can only return from a void function. The
    // message is evaluated only on failure, so error() is not touched when there is a service.
    EXPECT_TRUE(service.has_value()) << service.error().Message();
    return service ? std::move(*service) : nullptr;
  }

  // A failed query gives 0. Windows numbers its service states from 1, so a failure cannot pass
  // for a state that a test waits for or compares with.
  static std::uint32_t StateOf(platform::ServiceHandle& service) {
    auto status = service.QueryStatus();
    return status ? status->currentState : 0;
  }

  // Counts exact matches, letter case included, so a name listed twice shows as 2. A failed
  // listing gives -1, which differs from both the 0 of a missing service and the 1 of an installed
  // one.
  std::int64_t Listings(const std::string& name) {
    auto names = manager_->ListServiceNames();
    EXPECT_TRUE(names.has_value()) << names.error().Message();
    return names ? std::count(names->begin(), names->end(), name) : -1;
  }

  // Declared before manager_ and so destroyed after it: the connection closes while the adapter
  // still exists. Handles local to a test body are closed earlier still.
  Backend backend_;
  std::unique_ptr<platform::ServiceManagerHandle> manager_;
};

// Only declares the suite; nothing runs until a backend instantiates it. The fixture's base
// depends on the type parameter, so the tests must reach its members through this->.
TYPED_TEST_SUITE_P(ServiceManagerContract);

// Every pass installs its own service, so a start type is read back as given at creation and not
// as the result of a later change.
TYPED_TEST_P(ServiceManagerContract, CreatedServiceReadsBackItsConfiguration) {
  for (std::uint32_t startType : {platform::kServiceDemandStart, platform::kServiceAutoStart,
                                  platform::kServiceDisabled}) {
    SCOPED_TRACE("start type " + std::to_string(startType));
    std::string name;
    auto service = this->Create(&name, startType);
    ASSERT_TRUE(service);

    auto config = service->QueryConfig();
    ASSERT_TRUE(config.has_value()) << config.error().Message();
    EXPECT_EQ(config->serviceType, platform::kServiceWin32OwnProcess);
    EXPECT_EQ(config->startType, startType);
    EXPECT_EQ(config->errorControl, platform::kServiceErrorNormal);
    // The command line must come back character for character, with no quotes added or removed.
    EXPECT_EQ(config->binaryPathName, this->backend_.CommandLine());
    EXPECT_EQ(config->displayName, name + " display");
    EXPECT_EQ(config->serviceStartName, "LocalSystem");  // no account given
    EXPECT_EQ(config->description, "");
    EXPECT_FALSE(config->delayedAutoStart);

    auto status = service->QueryStatus();
    ASSERT_TRUE(status.has_value()) << status.error().Message();
    EXPECT_EQ(status->serviceType, platform::kServiceWin32OwnProcess);
    EXPECT_EQ(status->currentState, platform::kServiceStopped);

    ASSERT_EQ(CodeOf(service->SetDescription("Korvalis Service")), 0);
    // The first answer was read before the description was set, so the configuration has to be
    // queried again.
    config = service->QueryConfig();
    ASSERT_TRUE(config.has_value()) << config.error().Message();
    EXPECT_EQ(config->description, "Korvalis Service");

    // Only the name clashes here: in the automatic and disabled passes the second request even
    // asks for a different start type. The refusal must come from the name alone.
    EXPECT_EQ(CodeOf(this->manager_->Create(this->Params(name))), 1073);  // exists
  }
}

TYPED_TEST_P(ServiceManagerContract, MissingServiceIsNotFound) {
  const std::string missing = this->backend_.NewName();
  EXPECT_EQ(CodeOf(this->manager_->Open(missing, platform::kServiceQueryStatus)), 1060);
  // Expecting 0 also proves that the listing itself worked, since a failed one would count as -1.
  EXPECT_EQ(this->Listings(missing), 0);
}

// Both handles are temporaries that close at the end of their statements, so the listing must show
// services that nobody holds open.
TYPED_TEST_P(ServiceManagerContract, ServiceListHoldsEachService) {
  std::string first;
  std::string second;
  ASSERT_TRUE(this->Create(&first));
  ASSERT_TRUE(this->Create(&second));
  EXPECT_EQ(this->Listings(first), 1);
  EXPECT_EQ(this->Listings(second), 1);
}

// Answers are matched to the names by position, and a name that is not installed leaves an empty
// entry instead of failing the call.
TYPED_TEST_P(ServiceManagerContract, ServiceListGivesTheStatusOfEachNamedService) {
  using namespace platform;
  std::string name;
  auto service = this->Create(&name);
  ASSERT_TRUE(service);
  // The same service is asked for twice, in lower case and as created, with the missing name
  // between them, so an answer that is shifted or dropped shows up.
  const std::string lower = ToLowerASCII(name);
  const std::string missing = this->backend_.NewName();
  const std::string_view names[] = {lower, missing, name};
  // Folds one listing into a single number for polling. Anything but the expected shape gives 0,
  // and so do two entries that disagree: running in the first and stopped in the third is 0, not
  // running.
  auto stateListed = [&]() -> std::uint32_t {
    auto listed = this->manager_->ListStatuses(names);
    if (!listed || listed->size() != 3 || !(*listed)[0] || (*listed)[1] || !(*listed)[2]) return 0;
    return (*listed)[0]->currentState == (*listed)[2]->currentState ? (*listed)[0]->currentState : 0;
  };
  // Checked piece by piece before any polling, because stateListed would report every kind of
  // mismatch as the same 0.
  auto listed = this->manager_->ListStatuses(names);
  ASSERT_TRUE(listed.has_value()) << listed.error().Message();
  ASSERT_EQ(listed->size(), 3u);
  ASSERT_TRUE((*listed)[0]) << "the name in other letter case is the same service";
  EXPECT_EQ((*listed)[0]->serviceType, kServiceWin32OwnProcess);
  EXPECT_EQ((*listed)[0]->currentState, kServiceStopped);
  EXPECT_FALSE((*listed)[1]) << "not installed";
  ASSERT_TRUE((*listed)[2]);

  ASSERT_EQ(CodeOf(service->Start({})), 0);
  EXPECT_TRUE(this->backend_.Eventually([&] { return stateListed() == kServiceRunning; }));
  ASSERT_TRUE(service->Stop().has_value());
  EXPECT_TRUE(this->backend_.Eventually([&] { return stateListed() == kServiceStopped; }));
}

// Each row opens the one stopped service with just the rights given, tries a single operation and
// compares its code. The rows share that service, so a refused operation that took effect would
// disturb the checks after the loop.
TYPED_TEST_P(ServiceManagerContract, ServiceHandleRightsAreEnforced) {
  using namespace platform;
  std::string name;
  ASSERT_TRUE(this->Create(&name));
  // Enough to read everything about the service, but not to start, stop, change or delete it.
  const std::uint32_t query = kServiceQueryConfig | kServiceQueryStatus;
  // Each query is tried with its own right and then with only the other's, so neither right can
  // stand in for both. The two Stop rows show the order of the checks: without the right the
  // answer is 5, and with it the call gets as far as the state and answers 1062.
  const struct {
    const char* operation;
    std::uint32_t rights;
    std::function<std::int64_t(ServiceHandle&)> run;
    std::int64_t code;
  } cases[] = {
      {"QueryStatus", kServiceQueryStatus, [](ServiceHandle& s) { return CodeOf(s.QueryStatus()); }, 0},
      {"QueryStatus", kServiceQueryConfig, [](ServiceHandle& s) { return CodeOf(s.QueryStatus()); }, 5},
      {"QueryConfig", kServiceQueryConfig, [](ServiceHandle& s) { return CodeOf(s.QueryConfig()); }, 0},
      {"QueryConfig", kServiceQueryStatus, [](ServiceHandle& s) { return CodeOf(s.QueryConfig()); }, 5},
      {"Start", query, [](ServiceHandle& s) { return CodeOf(s.Start({})); }, 5},
      {"Stop", query, [](ServiceHandle& s) { return CodeOf(s.Stop()); }, 5},
      {"Stop", kServiceStop, [](ServiceHandle& s) { return CodeOf(s.Stop()); }, 1062},  // allowed, not running
      {"ChangeStartType", query, [](ServiceHandle& s) { return CodeOf(s.ChangeStartType(kServiceDisabled)); }, 5},
      {"SetDescription", query, [](ServiceHandle& s) { return CodeOf(s.SetDescription("x")); }, 5},
      {"MarkForDelete", query, [](ServiceHandle& s) { return CodeOf(s.MarkForDelete()); }, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " with rights " + std::to_string(c.rights));
    // Opening must succeed even with few rights; the refusal belongs to the operation that lacks
    // its right.
    auto service = this->manager_->Open(name, c.rights);
    ASSERT_TRUE(service.has_value()) << service.error().Message();
    EXPECT_EQ(c.run(**service), c.code);
  }
  // Nothing a refused handle asked for happened.
  auto all = this->manager_->Open(name, kServiceAllAccess);
  // This also covers the MarkForDelete row: had the mark been set, the stopped service would have
  // vanished when that row's handle closed, and this open would fail.
  ASSERT_TRUE(all.has_value()) << all.error().Message();
  EXPECT_EQ(this->StateOf(**all), kServiceStopped);
  auto config = (*all)->QueryConfig();
  ASSERT_TRUE(config.has_value()) << config.error().Message();
  // A ChangeStartType that slipped through would show here as disabled, and a SetDescription as
  // "x" in the next check.
  EXPECT_EQ(config->startType, kServiceDemandStart);
  EXPECT_EQ(config->description, "");
}

// Uses connections of its own beside manager_, whose full rights would hide a missing check.
TYPED_TEST_P(ServiceManagerContract, ManagerConnectionRightsAreEnforced) {
  using namespace platform;
  std::string name;
  ASSERT_TRUE(this->Create(&name));
  // One column serves both ways of listing, because they need the same right. The last two rows
  // each add a single right to the plain connection, so listing must not allow creating, nor
  // creating allow listing.
  const struct {
    const char* label;
    std::uint32_t rights;
    std::int64_t list;    // ListServiceNames, ListStatuses
    std::int64_t create;  // Create
  } cases[] = {
      {"connect", kScManagerConnect, 5, 5},
      {"connect and enumerate", kScManagerConnect | kScManagerEnumerateService, 0, 5},
      {"connect and create", kScManagerConnect | kScManagerCreateService, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto manager = this->backend_.Get().Connect(c.rights);
    ASSERT_TRUE(manager.has_value()) << manager.error().Message();
    // Opening a service needs no more than the connection; the service's own rights decide the rest.
    auto service = (*manager)->Open(name, kServiceQueryStatus);
    ASSERT_TRUE(service.has_value()) << service.error().Message();
    EXPECT_EQ(this->StateOf(**service), kServiceStopped);
    EXPECT_EQ(CodeOf((*manager)->ListServiceNames()), c.list);
    const std::string_view names[] = {name};
    EXPECT_EQ(CodeOf((*manager)->ListStatuses(names)), c.list);
    // A new name for each row, so that a name already taken cannot be the reason for a refusal.
    // The service made in the last row is left to the adapter.
    EXPECT_EQ(CodeOf((*manager)->Create(this->Params(this->backend_.NewName()))), c.create);
  }
}

// Runs the whole cycle once without arguments and once with two, one of them holding a space. It
// checks that the start is accepted and the state follows, not what the program received.
TYPED_TEST_P(ServiceManagerContract, StartAndStopChangeTheState) {
  using namespace platform;
  const std::vector<std::string> argumentLists[] = {{}, {"Korvalis", "arg two"}};
  for (const auto& args : argumentLists) {
    SCOPED_TRACE(std::to_string(args.size()) + " arguments");
    std::string name;
    auto service = this->Create(&name);
    ASSERT_TRUE(service);
    ASSERT_EQ(this->StateOf(*service), kServiceStopped);

    ASSERT_EQ(CodeOf(service->Start(args)), 0);
    // Fatal, because the next start is answered with 1056 only if the service is really running by
    // then.
    ASSERT_TRUE(this->backend_.Eventually([&] { return this->StateOf(*service) == kServiceRunning; }));
    EXPECT_EQ(CodeOf(service->Start({})), 1056);  // already running

    auto stopped = service->Stop();
    ASSERT_TRUE(stopped.has_value()) << stopped.error().Message();
    // Stop reports the state at the time of the call. A service in its own process may still be on
    // its way down, while a backend that stops at once may already say stopped.
    EXPECT_THAT(stopped->currentState, ::testing::AnyOf(kServiceStopPending, kServiceStopped));
    // The wait has to come before the second Stop, which is answered with 1062 only when the
    // service is no longer active.
    EXPECT_TRUE(this->backend_.Eventually([&] { return this->StateOf(*service) == kServiceStopped; }));
    EXPECT_EQ(CodeOf(service->Stop()), 1062);  // not active
  }
}

// The start type is switched on an installed service through one handle, so the change must count
// for the very next start, both when it forbids and when it allows it.
TYPED_TEST_P(ServiceManagerContract, DisabledServiceIsRefusedAStart) {
  using namespace platform;
  std::string name;
  auto service = this->Create(&name);
  ASSERT_TRUE(service);

  ASSERT_EQ(CodeOf(service->ChangeStartType(kServiceDisabled)), 0);
  auto config = service->QueryConfig();
  ASSERT_TRUE(config.has_value()) << config.error().Message();
  EXPECT_EQ(config->startType, kServiceDisabled);
  EXPECT_EQ(CodeOf(service->Start({})), 1058);
  EXPECT_EQ(this->StateOf(*service), kServiceStopped);

  // Starting after this shows that the refusal came from the start type and left no lasting mark
  // on the service.
  ASSERT_EQ(CodeOf(service->ChangeStartType(kServiceDemandStart)), 0);
  config = service->QueryConfig();
  ASSERT_TRUE(config.has_value()) << config.error().Message();
  EXPECT_EQ(config->startType, kServiceDemandStart);
  ASSERT_EQ(CodeOf(service->Start({})), 0);
  EXPECT_TRUE(this->backend_.Eventually([&] { return this->StateOf(*service) == kServiceRunning; }));
}

// Three handles are closed one after another: the creator's, one opened before the mark and one
// opened after it. The service must survive until the last of them closes, whichever that is.
TYPED_TEST_P(ServiceManagerContract, DeletedServiceIsGoneOnceItsHandlesClose) {
  using namespace platform;
  std::string name;
  auto service = this->Create(&name);
  ASSERT_TRUE(service);
  auto other = this->manager_->Open(name, kServiceQueryStatus);
  ASSERT_TRUE(other.has_value()) << other.error().Message();

  ASSERT_EQ(CodeOf(service->MarkForDelete()), 0);
  // A second mark is refused, but the first stays in force.
  EXPECT_EQ(CodeOf(service->MarkForDelete()), 1072);
  // While a handle is open the service is still there, and its name is still taken.
  EXPECT_EQ(this->StateOf(**other), kServiceStopped);
  // The answer is 1072 and not the 1073 of an ordinary clash, so a caller can tell a name that is
  // about to become free from one that is in use.
  EXPECT_EQ(CodeOf(this->manager_->Create(this->Params(name))), 1072);
  auto again = this->manager_->Open(name, kServiceQueryStatus);
  ASSERT_TRUE(again.has_value()) << again.error().Message();

  ASSERT_EQ(CodeOf(service->Close()), 0);
  other->reset();
  // The handle opened here is a temporary and closes with the statement; it is the one in again
  // that keeps the service alive.
  EXPECT_EQ(CodeOf(this->manager_->Open(name, kServiceQueryStatus)), 0) << "one handle is still open";
  again->reset();
  // Checked without waiting: the service never ran, so closing the last handle is all that was
  // left to do.
  EXPECT_EQ(CodeOf(this->manager_->Open(name, kServiceQueryStatus)), 1060);
  EXPECT_EQ(this->Listings(name), 0);
}

// Covers the other thing that keeps a marked service alive, a running process. No handle is open
// between the reset and the next Open, so only the running state can be holding it.
TYPED_TEST_P(ServiceManagerContract, DeletedRunningServiceIsGoneOnceStoppedAndClosed) {
  using namespace platform;
  std::string name;
  auto service = this->Create(&name);
  ASSERT_TRUE(service);
  ASSERT_EQ(CodeOf(service->Start({})), 0);
  ASSERT_TRUE(this->backend_.Eventually([&] { return this->StateOf(*service) == kServiceRunning; }));
  ASSERT_EQ(CodeOf(service->MarkForDelete()), 0);
  service.reset();

  // Still running, so still there: it can be opened and stopped.
  auto again = this->manager_->Open(name, kServiceStop | kServiceQueryStatus);
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(this->StateOf(**again), kServiceRunning);
  ASSERT_EQ(CodeOf((*again)->Stop()), 0);
  // The state has to be seen through this handle before it is closed, because the name may stop
  // opening soon afterwards.
  ASSERT_TRUE(this->backend_.Eventually([&] { return this->StateOf(**again) == kServiceStopped; }));
  again->reset();
  // Wine lets the service go a moment after it reports STOPPED, not at the same time.
  EXPECT_TRUE(this->backend_.Eventually(
      [&] { return CodeOf(this->manager_->Open(name, kServiceQueryStatus)) == 1060; }));
}

// A new test must be named here as well; GoogleTest reports a test of the suite that is defined
// but not listed as an error.
REGISTER_TYPED_TEST_SUITE_P(ServiceManagerContract, CreatedServiceReadsBackItsConfiguration, MissingServiceIsNotFound,
                            ServiceListHoldsEachService, ServiceListGivesTheStatusOfEachNamedService,
                            ServiceHandleRightsAreEnforced,
                            ManagerConnectionRightsAreEnforced, StartAndStopChangeTheState,
                            DisabledServiceIsRefusedAStart, DeletedServiceIsGoneOnceItsHandlesClose,
                            DeletedRunningServiceIsGoneOnceStoppedAndClosed);

}  // namespace wd::contract
