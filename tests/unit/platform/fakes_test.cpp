// The fakes answer as Windows does where the program depends on it.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/fake_platform.h"

namespace wd::fakes {
namespace {

using namespace platform;

TEST(FakeRegistry, ViewsAreSeparateUnderSoftwareAndSharedElsewhere) {
  FakeRegistry reg;
  reg.Put("SOFTWARE\\Korvalis", "endpointid", "ep-32", RegistryView::k32);
  EXPECT_EQ(reg.ReadString("SOFTWARE\\Korvalis", "endpointid", RegistryView::k32, kKeyRead).value(), "ep-32");
  EXPECT_EQ(reg.ReadString("software\\korvalis", "ENDPOINTID", RegistryView::k32, kKeyRead).value(), "ep-32");
  EXPECT_EQ(reg.ReadString("SOFTWARE\\Korvalis", "endpointid", RegistryView::k64, kKeyRead).error().Code(), 2);
  EXPECT_EQ(reg.ReadString("SOFTWARE\\WOW6432Node\\Korvalis", "endpointid", RegistryView::k64, kKeyRead).value(),
            "ep-32");
  reg.Put("SYSTEM\\CurrentControlSet\\Services\\Korvalis", "ImagePath", "x", RegistryView::k64);
  EXPECT_EQ(reg.ReadString("SYSTEM\\CurrentControlSet\\Services\\Korvalis", "ImagePath", RegistryView::k32, kKeyRead)
                .value(),
            "x");
}

TEST(FakeRegistry, ListingTypesAndDeletion) {
  FakeRegistry reg;
  reg.Put("SOFTWARE\\P\\{A}\\Inner", "Name", "korvalis agent", RegistryView::k64);
  reg.Put("SOFTWARE\\P\\{A}", "Count", "1", RegistryView::k64, 4);
  reg.Put("SOFTWARE\\P\\Other", "Name", "x", RegistryView::k64);
  auto subkeys = reg.ListSubkeys("SOFTWARE\\P", RegistryView::k64).value();
  std::sort(subkeys.begin(), subkeys.end());  // the system promises no order
  EXPECT_EQ(subkeys, (std::vector<std::string>{"Other", "{A}"}));
  auto values = reg.ListValues("SOFTWARE\\P\\{A}", RegistryView::k64).value();
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].type, 4u);
  EXPECT_EQ(reg.ReadString("SOFTWARE\\P\\{A}", "Count", RegistryView::k64, kKeyRead).error().Code(), 13);
  EXPECT_EQ(reg.DeleteKey("SOFTWARE\\P\\{A}", RegistryView::k64).error().Code(), 5);  // has a subkey
  EXPECT_TRUE(reg.DeleteKey("SOFTWARE\\P\\{A}\\Inner", RegistryView::k64).has_value());
  EXPECT_TRUE(reg.DeleteKey("SOFTWARE\\P\\{A}", RegistryView::k64).has_value());
  EXPECT_EQ(reg.DeleteKey("SOFTWARE\\P\\{A}", RegistryView::k64).error().Code(), 2);
  EXPECT_EQ(reg.ListSubkeys("SOFTWARE\\Missing", RegistryView::k64).error().Code(), 2);
}

TEST(FakeServiceManager, RightsStatesAndDeletionFollowTheServiceManager) {
  FakeServiceManager scm;
  scm.Add("Korvalis", kServiceRunning);
  auto manager = scm.Connect(kScManagerAllAccess).value();
  EXPECT_EQ(manager->Open("Missing", kServiceAllAccess).error().Code(), 1060);

  auto query = manager->Open("Korvalis", 0x5).value();
  EXPECT_EQ(query->QueryStatus()->currentState, kServiceRunning);
  EXPECT_EQ(query->Stop().error().Code(), 5);
  EXPECT_EQ(query->Start({}).error().Code(), 5);
  EXPECT_EQ(query->MarkForDelete().error().Code(), 5);

  auto stop = manager->Open("Korvalis", 0x25).value();
  ASSERT_TRUE(stop->Stop().has_value());
  EXPECT_EQ(stop->QueryStatus()->currentState, kServiceStopped);
  EXPECT_EQ(stop->Stop().error().Code(), 1062);

  auto all = manager->Open("Korvalis", kServiceAllAccess).value();
  ASSERT_TRUE(all->ChangeStartType(kServiceDisabled).has_value());
  EXPECT_EQ(all->Start({}).error().Code(), 1058);
  ASSERT_TRUE(all->ChangeStartType(kServiceAutoStart).has_value());
  ASSERT_TRUE(all->Start({"Korvalis"}).has_value());
  EXPECT_EQ(all->Start({}).error().Code(), 1056);
  ASSERT_TRUE(all->Stop().has_value());
  ASSERT_TRUE(all->MarkForDelete().has_value());
  EXPECT_EQ(all->MarkForDelete().error().Code(), 1072);
  ServiceCreateParams again;
  again.name = "Korvalis";
  EXPECT_EQ(manager->Create(again).error().Code(), 1072);
  // Still there while handles are open, gone when the last one closes.
  EXPECT_TRUE(scm.Installed("Korvalis"));
  query.reset();
  stop.reset();
  ASSERT_TRUE(all->Close().has_value());
  EXPECT_FALSE(scm.Installed("Korvalis"));
  EXPECT_EQ(scm.Find("Korvalis"), nullptr);
}

TEST(FakeServiceManager, ScriptedSlowServicesAndCallLog) {
  FakeServiceManager scm;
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
  EXPECT_EQ(walk.entries.size(), 2u);
  ASSERT_TRUE(walk.error.has_value());
  EXPECT_EQ(walk.error->Code(), 87);

  ASSERT_TRUE(table.Terminate(core, 0).has_value());
  EXPECT_FALSE(table.Running("tarvex-agent-core.exe"));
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
    EXPECT_EQ(platform::Current().registry, &outer.registry);
  }
}

}  // namespace
}  // namespace wd::fakes
