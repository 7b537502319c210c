// What is particular to the fakes: scripted slow services, the call log, injected failures and
// the platform's installation. What they share with the system's backends is in the contract suite.
#include <gtest/gtest.h>

#include "fakes/fake_platform.h"

namespace wd::fakes {
namespace {

using namespace platform;

// Exercises the in-memory service manager, process table and platform: scripted state changes, an
// ordered call log, injected errors and installation by scope. The first two are used directly as
// objects, while FakePlatform is reached through platform::Current(), which points at the
// innermost live instance.
TEST(FakeServiceManager, ScriptedSlowServicesAndCallLog) {
  FakeServiceManager scm;
  // Queries count the pending state down: after Stop() the first query still reports pending, and
  // the second, matching the 2, reports stopped.
  scm.Add("KorvalisManager", kServiceRunning).stopsAfterQueries = 2;
  scm.Add("Korvalis", kServiceStopped).startsAfterQueries = -1;
  auto manager = scm.Connect(kScManagerAllAccess).value();
  auto m = manager->Open("KorvalisManager", 0x25).value();
  EXPECT_EQ(m->Stop()->currentState, kServiceStopPending);
  EXPECT_EQ(m->QueryStatus()->currentState, kServiceStopPending);
  EXPECT_EQ(m->QueryStatus()->currentState, kServiceStopped);
  auto k = manager->Open("Korvalis", 0x15).value();
  ASSERT_TRUE(k->Start({}).has_value());
  for (int i = 0; i < 5; ++i) EXPECT_NE(k->QueryStatus()->currentState, kServiceRunning);
  EXPECT_EQ(scm.calls.front(), "Connect 0xf003f");
  EXPECT_EQ(scm.calls[1], "Open KorvalisManager 0x25");
  EXPECT_EQ(scm.calls[2], "Stop KorvalisManager");
}

TEST(FakeProcessTable, WalkEndsNormallyOrWithTheInjectedError) {
  FakeProcessTable table;
  std::uint32_t core = table.Start("tarvex-agent-core.exe");
  auto walk = table.Snapshot();
  EXPECT_FALSE(walk.error.has_value());
  EXPECT_EQ(walk.entries.size(), table.processes.size());

  table.walkError = Error("The parameter is incorrect.", 87);
  table.failAfter = 2;
  walk = table.Snapshot();
  // Entries gathered before the failure come back beside the error, so a caller must check the
  // error to tell a partial list from a full one.
  EXPECT_EQ(walk.entries.size(), 2u);
  ASSERT_TRUE(walk.error.has_value());
  EXPECT_EQ(walk.error->Code(), 87);

  ASSERT_TRUE(table.Terminate(core, 0).has_value());
  EXPECT_FALSE(table.Running("tarvex-agent-core.exe"));
  // The id is no longer in the table, so ending it twice is an error.
  EXPECT_EQ(table.Terminate(core, 0).error().Code(), 87);
  EXPECT_EQ(table.EnablePrivilege("SeNoSuchPrivilege").error().Code(), 1313);
}

TEST(FakePlatform, InstallsItselfAndRestoresThePreviousPlatform) {
  {
    FakePlatform outer;
    EXPECT_EQ(platform::Current().registry, &outer.registry);
    {
      FakePlatform inner;
      EXPECT_EQ(platform::Current().clock, &inner.clock);
      platform::Current().clock->Sleep(std::chrono::seconds(3));
      EXPECT_EQ(inner.clock.TotalSlept(), std::chrono::seconds(3));
    }
    // Leaving the inner scope reinstates the outer platform.
    EXPECT_EQ(platform::Current().registry, &outer.registry);
  }
}

}  // namespace
}  // namespace wd::fakes
