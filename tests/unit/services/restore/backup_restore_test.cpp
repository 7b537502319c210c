// The backup-based restore of the configuration on real temporary files: only what is broken is
// put back, and the problems the health check recorded in this run decide which files are.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dependency_factory.h"
#include "services/restore/restore_impl.h"
#include "unit/app/installation_fixture.h"
#include "utils/run.h"

namespace wd::services::restore {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kTid = "9d3a51c0-7e2b-4f68-a1d4-6c0b8e2f3a95";
constexpr const char* kSaved = "plugin\\watchdog\\backup\\";

class ConfigRestoreTest : public testing::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    utils::Run().korvalisDirectory = dir_;
    ctx_ = model::NewWatchdogExecutionContext(kTid);
  }
  /// A configuration file with its saved copy and, unless `live` is null, its installed one.
  void Config(const std::string& name, const char* live) {
    Put(kSaved + ("config\\" + name), "{\"saved\": \"" + name + "\"}");
    if (live != nullptr) Put("config\\" + name, live);
  }
  std::string Saved(const std::string& name) const { return "{\"saved\": \"" + name + "\"}"; }
  std::string KeptLine(const std::string& name) const {
    return "Kept " + Path("config\\" + name) + ": intact, newer than the backup";
  }
  Status Restore() {
    RestoreImpl restore(factory_);
    return restore.performBackupRestore(kTid, "config", *ctx_);
  }

  app::watchdogDepFactories factory_;
  std::unique_ptr<model::WatchdogExecutionContext> ctx_;
};

TEST_F(ConfigRestoreTest, OnlyBrokenFilesAndThoseThatFailedTheirCheckNowArePutBack) {
  struct Case {
    std::string name;
    const char* live;  ///< null: the file is missing
    bool restored;
  };
  const std::vector<Case> cases = {
      // Changed by the agent after the last backup: newer than the saved copy, and kept.
      {"agent_packages.json", R"({"packages": [{"name": "x", "checksums": {"sha256": "ab"}}]})", false},
      {"tarvex_agent_core_static_cfg.json", "{\"RegisterBrokerPath\": \"/reg", true},  // garbled
      {"tarvex_agent_extra_cfg.json", nullptr, true},                                 // missing
      {"tarvex_agent_empty_cfg.JSON", "", true},                                      // no JSON at all
      {"notes.txt", "not JSON, and not meant to be", false},
      // Well-formed, but its check failed in this run.
      {"tarvex_agent_plugin_cfg.json", R"({"PluginsLocation": {"a": {}}})", true},
      {"tarvex_agent_core_cfg.json", R"({"AgentServiceURL": "u"})", true},
      // Its problem was recorded by an earlier run only: this run's check passed or did not see it.
      {"tarvex_agent_schedule_cfg.json", R"({"schedules": [{"name": "hb"}]})", false},
  };
  for (const auto& c : cases) Config(c.name, c.live);
  Write("plugin\\watchdog\\watchdog_agent_restore_cfg.json",
        R"({"eventStateHistory": {
              "5125": {"eventId": 5125, "eventType": "info", "triggeredAt": "2026-01-01T00:00:00Z", "triggerCount": 3},
              "5123": {"eventId": 5123, "eventType": "info", "triggeredAt": "2026-01-01T00:00:00Z", "triggerCount": 1}}})");
  ASSERT_TRUE(ctx_->LoadEventStateFromDisk(Path("plugin\\watchdog\\watchdog_agent_restore_cfg.json")));
  // What this run's health check recorded: the plugin configuration again, the endpoint identifier.
  ctx_->MarkEventTriggered(5123, "info", "Missing entries found, in agent pluin config file", "");
  ctx_->MarkEventTriggered(5009, "info", "EndpointID does not exists", "");

  ASSERT_TRUE(Restore());
  const auto& status = ctx_->SelfhealStatus;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string restoredEntry = "File restoration from " + Path(kSaved + ("config\\" + c.name)) + " to " +
                                      Path("config\\" + c.name) + " is completed.";
    if (c.restored) {
      EXPECT_EQ(Read("config\\" + c.name), Saved(c.name));
      EXPECT_THAT(status.LastActionStatus, Contains(restoredEntry));
      EXPECT_THAT(platform_.console.out, Not(HasSubstr(KeptLine(c.name))));
    } else {
      EXPECT_EQ(Read("config\\" + c.name), c.live);
      EXPECT_THAT(status.LastActionStatus, Not(Contains(restoredEntry)));
      EXPECT_THAT(status.LastActionStatus, Contains(KeptLine(c.name)));
      EXPECT_THAT(platform_.console.out, HasSubstr(KeptLine(c.name) + "]"));
    }
  }
  EXPECT_THAT(status.LastActionStatusError, IsEmpty());
}

// The scheduled run's start-up delay is long; a clock set back meanwhile makes what this run's
// check found look older than the run. Whether the check recorded it now decides, not the times.
TEST_F(ConfigRestoreTest, AFileWhoseCheckFailedNowIsPutBackWhenTheClockWasSetBack) {
  Config("tarvex_agent_plugin_cfg.json", R"({"PluginsLocation": {"a": {}}})");
  Config("tarvex_agent_schedule_cfg.json", R"({"schedules": [{"name": "hb"}]})");
  Write("plugin\\watchdog\\watchdog_agent_restore_cfg.json",
        R"({"eventStateHistory": {
              "5125": {"eventId": 5125, "eventType": "info", "triggeredAt": "2099-01-01T00:00:00Z", "triggerCount": 1}}})");
  ASSERT_TRUE(ctx_->LoadEventStateFromDisk(Path("plugin\\watchdog\\watchdog_agent_restore_cfg.json")));
  platform_.clock.Advance(-std::chrono::hours(3));
  ctx_->MarkEventTriggered(5123, "info", "Missing entries found, in agent pluin config file", "");

  ASSERT_TRUE(Restore());
  EXPECT_EQ(Read("config\\tarvex_agent_plugin_cfg.json"), Saved("tarvex_agent_plugin_cfg.json"));
  // Loaded with a time after the run's start, but not found by this run's check: kept.
  EXPECT_EQ(Read("config\\tarvex_agent_schedule_cfg.json"), R"({"schedules": [{"name": "hb"}]})");
}

TEST_F(ConfigRestoreTest, ProgramComponentsAreRestoredWholeAsBefore) {
  // The rule is the configuration's: a program's intact, changed file still gets its saved copy.
  Put(std::string(kSaved) + "plugin\\asset\\settings.json", R"({"saved": true})");
  Put("plugin\\asset\\settings.json", R"({"changed": true})");
  RestoreImpl restore(factory_);
  ASSERT_TRUE(restore.performBackupRestore(kTid, "plugin\\asset", *ctx_));
  EXPECT_EQ(Read("plugin\\asset\\settings.json"), R"({"saved": true})");
  EXPECT_THAT(platform_.console.out, Not(HasSubstr("Kept ")));
}

}  // namespace
}  // namespace wd::services::restore
