// The watchdog's configuration store: the configuration record with its defaults and process-wide
// cache, the restore file that keeps every key it does not own, the snapshot file, the restore
// count in the configuration, and replacing files whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/dependency_factory.h"
#include "dal/config/config_dal.h"
#include "services/config/config_service.h"
#include "unit/app/installation_fixture.h"

namespace wd::services::config {
namespace {

using ::testing::HasSubstr;

// These paths are relative to the installation folder, and the tests pass them through Path() to
// get the full names the code works with. The three files share one folder and differ only in file
// name, which lets the restore and checksum paths be derived from the configuration path.
constexpr const char* kRestore = "plugin\\watchdog\\watchdog_agent_restore_cfg.json";
constexpr const char* kConfig = "plugin\\watchdog\\watchdog_agent_plugin_cfg.json";
constexpr const char* kChecksum = "plugin\\watchdog\\watchdog_agent_checksum_cfg.json";

// Shared setup for the store tests. The factory is the single entry point: tests take either the
// service or the DAL beneath it from there, then check the files on disk and the captured console
// text.
class ConfigStoreTest : public testing::InstallationTest {
 protected:
  // Hands the caller its own service object, which in the usual Service()->Call() form is gone at
  // the end of the statement. Whatever a later call still sees must therefore come from the file
  // or from state held outside the service.
  std::unique_ptr<model::ConfigService> Service() { return factory_.GetConfigService(); }
  app::watchdogDepFactories factory_;
};

TEST_F(ConfigStoreTest, PathsFollowTheInstallationOrTheServiceInitConfigPath) {
  EXPECT_EQ(dal::config::ConfigPath(factory_), Path(kConfig));
  EXPECT_EQ(dal::config::RestorePath(factory_), Path(kRestore));
  EXPECT_EQ(dal::config::ChecksumPath(factory_), Path(kChecksum));

  // The path functions take the factory and ask it for the service init, so overriding this one
  // getter is enough to feed them a chosen config path. The member is returned by reference, so a
  // later SetupOsArgs call changes what the same factory reports.
  struct Init : app::watchdogDepFactories {
    clar::ServiceInit init;
    clar::ServiceInit& GetServiceInit() override { return init; }
  } withPath;
  // The file name occurs twice in this path on purpose. Only the first occurrence is swapped for
  // the restore or checksum name, so the result ends in the untouched second one:
  // watchdog_agent_restore_cfg.json.watchdog_agent_plugin_cfg.json.
  ASSERT_TRUE(withPath.init.SetupOsArgs("D:\\w\\watchdog_agent_plugin_cfg.json.watchdog_agent_plugin_cfg.json", "", {"x"}, 5, 5));
  EXPECT_EQ(dal::config::RestorePath(withPath), "D:\\w\\watchdog_agent_restore_cfg.json.watchdog_agent_plugin_cfg.json");
  EXPECT_EQ(dal::config::ChecksumPath(withPath), "D:\\w\\watchdog_agent_checksum_cfg.json.watchdog_agent_plugin_cfg.json");

  // A blank config path leaves blank file paths, which the writers refuse.
  ASSERT_TRUE(withPath.init.SetupOsArgs("   ", "", {"x"}, 5, 5));
  auto dal = dal::config::GetConfigDal(withPath);
  EXPECT_EQ(dal->SetRestoreConfig({"1", "", "6"}).error().Message(), "Unable to locate restore file");
  EXPECT_EQ(dal->SetChecksumConfig({}).error().Message(), "Unable to locate checksum file");
}

TEST_F(ConfigStoreTest, ConfigurationRecordGetsItsPathDefaultsAndIsKeptForTheProcess) {
  // The file gives one suffix of its own and no plugin paths, so the test can tell values that
  // were read from values that were filled in.
  Write(kConfig, R"({"urlSuffix": {"other": "/x"}, "eventSourceName": "KorvalisWatchdog", "BackupLocation": ["config", "agentcore"],
                     "SendSnapshotInSeconds": 86400, "logLevel": "debug"})");
  auto first = Service()->GetWatchdogPluginConfig();
  ASSERT_FALSE(first.error);
  EXPECT_EQ(first.value.PluginPath.WatchdogHealthCheckAndRestore, "/watchdog/healthCheckAndRestore");
  EXPECT_EQ(first.value.PluginPath.Configuration, "/watchdog/configuration");
  // The default suffix is added beside the file's entry rather than replacing the map: "other"
  // survives and the missing health check key joins it.
  EXPECT_EQ(first.value.URLSuffix, (std::map<std::string, std::string>{{"other", "/x"},
                                                                       {"watchdogHealthcheckandrestore", "/healthCheckAndRestore"}}));
  EXPECT_EQ(first.value.EventSourceName, "KorvalisWatchdog");
  EXPECT_EQ(first.value.BackupLocation, (std::vector<std::string>{"config", "agentcore"}));
  EXPECT_EQ(first.value.SendSnapshotInSeconds, 86400);
  EXPECT_EQ(first.value.MinSleepStartupInSeconds, "") << "each user applies its own fallback";

  // A change on disk is not seen by this process.
  Write(kConfig, R"({"eventSourceName": "Other"})");
  // A fresh service object still returns the old name, which shows that the cached record belongs
  // to the process and not to the service.
  EXPECT_EQ(Service()->GetWatchdogPluginConfig().value.EventSourceName, "KorvalisWatchdog");
}

// The result carries a value and an error side by side, so callers get a usable record even when
// the read fails. The defaults are then kept like a good record, which is why the second call
// reports no error although the file is still broken.
TEST_F(ConfigStoreTest, UnreadableConfigurationGivesTheDefaultsWithTheErrorOnce) {
  Write(kConfig, "{ not json");
  auto first = Service()->GetWatchdogPluginConfig();
  ASSERT_TRUE(first.error);
  EXPECT_EQ(first.error->Message(), "ErrWatchdogPluginConfig");
  ASSERT_NE(first.error->Exception(), nullptr) << "an exception record";
  // The outer message is only a fixed label; the cause of the failure travels in the inner error.
  ASSERT_NE(first.error->Inner(), nullptr);
  EXPECT_EQ(first.value.PluginPath.Configuration, "/watchdog/configuration");
  EXPECT_EQ(first.value.URLSuffix.at("watchdogHealthcheckandrestore"), "/healthCheckAndRestore");
  auto second = Service()->GetWatchdogPluginConfig();
  EXPECT_FALSE(second.error);
  EXPECT_EQ(second.value.PluginPath.WatchdogHealthCheckAndRestore, "/watchdog/healthCheckAndRestore");

  // Drops the record kept by the calls above, so nothing cached from them carries over into the
  // rest of the test.
  ResetConfigCacheForTesting();
  std::filesystem::remove(NativePath(Path(kConfig)));
  // Asks the DAL instead of the service: here a missing file is a plain failure, with no default
  // record to fall back on.
  auto missing = factory_.GetConfigDal()->GetWatchdogPluginConf();
  ASSERT_FALSE(missing);
  // The message nests one cause per layer, reading outside opening. Only the prefix is compared,
  // leaving the last cause free to vary.
  EXPECT_THAT(missing.error().Message(), ::testing::StartsWith("Fail to ReadAll file : " + Path(kConfig) +
                                                               ". Cause : Fail to open file : " + Path(kConfig) + ". Cause : "));
}

TEST_F(ConfigStoreTest, NoRestoreFileGivesAndWritesTheDefaultRecord) {
  auto config = Service()->GetRestoreConfig();
  ASSERT_TRUE(config);
  // The fields run in the order count, last execution time, time window in hours, so the default
  // is a count of "0", no last run and a window of "6".
  EXPECT_EQ(*config, (model::RestoreConfig{"0", "", "6"}));
  // A newly written file keeps the record's field order and leaves out the empty last execution
  // time. Merging into an existing object behaves differently: keys are sorted and empty values
  // are written.
  EXPECT_EQ(Read(kRestore), "{\n   \"Value\": \"0\",\n   \"TimeWindowInHours\": \"6\"\n}\n");
  EXPECT_THAT(platform_.console.out, HasSubstr("SetRestoreConfig: Writing new RestoreConfig (file doesn't exist or parse failed)]"));

  // An unparsable file is replaced the same way (its other keys cannot be kept).
  Write(kRestore, R"({"Value": "3", "eventStateHistory": )");
  EXPECT_EQ(*Service()->GetRestoreConfig(), (model::RestoreConfig{"0", "", "6"}));
  EXPECT_EQ(Read(kRestore), "{\n   \"Value\": \"0\",\n   \"TimeWindowInHours\": \"6\"\n}\n");
}

TEST_F(ConfigStoreTest, UpdatingTheLastExecutionTimeKeepsEveryOtherKey) {
  // Holds angle brackets, which are escaped on writing, and keys that are not in sorted order, so
  // the rewrite changes the text but must not change the meaning.
  const std::string history =
      R"({"5111": {"eventId": 5111, "eventType": "Error", "message": "core missing <x>", "triggeredAt": "2026-01-01T00:00:00Z", "triggerCount": 2}})";
  Write(kRestore, R"({"zExtra": [1, 2], "Value": "3", "TimeWindowInHours": "8", "LastExecutionTime": "old", "eventStateHistory": )" +
                      history + "}");
  auto ctx = model::NewWatchdogExecutionContext("t");
  // The count comes from the execution context, so the stored "3" becomes "4" in the same write
  // that sets the time. The time window is not part of the update and stays "8".
  ctx->SelfhealStatus.RestoreCount = "4";
  ASSERT_TRUE(Service()->UpdateLastExecutionTime("2026-12-15T10:00:00Z", *ctx));

  const std::string after = Read(kRestore);
  // Keys are sorted by byte value at each level, so capitals precede small letters: "Value" comes
  // before "eventStateHistory", and "triggerCount" before "triggeredAt" because 'C' sorts below
  // 'e'.
  EXPECT_EQ(after,
            "{\n"
            "   \"LastExecutionTime\": \"2026-12-15T10:00:00Z\",\n"
            "   \"TimeWindowInHours\": \"8\",\n"
            "   \"Value\": \"4\",\n"
            "   \"eventStateHistory\": {\n"
            "      \"5111\": {\n"
            "         \"eventId\": 5111,\n"
            "         \"eventType\": \"Error\",\n"
            "         \"message\": \"core missing \\u003cx\\u003e\",\n"
            "         \"triggerCount\": 2,\n"
            "         \"triggeredAt\": \"2026-01-01T00:00:00Z\"\n"
            "      }\n"
            "   },\n"
            "   \"zExtra\": [\n"
            "      1,\n"
            "      2\n"
            "   ]\n"
            "}\n");
  EXPECT_THAT(platform_.console.out, HasSubstr("SetRestoreConfig: Preserving existing data including eventStateHistory]"));
  EXPECT_THAT(platform_.console.out,
              HasSubstr("Last execution time updated to  2026-12-15T10:00:00Z  in restore config file successfully]"));

  // The event state reads back unchanged.
  auto reread = model::NewWatchdogExecutionContext("r");
  ASSERT_TRUE(reread->LoadEventStateFromDisk(Path(kRestore)));
  ASSERT_TRUE(reread->GetEventInfo(5111));
  EXPECT_EQ(reread->GetEventInfo(5111)->Message, "core missing <x>");
  EXPECT_EQ(reread->GetEventInfo(5111)->TriggerCount, 2);
}

TEST_F(ConfigStoreTest, UpdatingWithoutARestoreCountKeepsTheStoredCount) {
  Write(kRestore, R"({"Value": "3", "TimeWindowInHours": "6"})");
  auto ctx = model::NewWatchdogExecutionContext("t");
  // The new context has no restore count set, and an empty count means "leave the stored one", so
  // "3" stays while the time is still updated.
  ASSERT_TRUE(Service()->UpdateLastExecutionTime("2026-12-15T10:00:00Z", *ctx));
  EXPECT_THAT(Read(kRestore), HasSubstr("\"Value\": \"3\""));
  EXPECT_THAT(Read(kRestore), HasSubstr("\"LastExecutionTime\": \"2026-12-15T10:00:00Z\""));
  // A run that counted stores its count.
  ctx->SelfhealStatus.RestoreCount = "0";
  // "0" is a real count and not the same as empty, so it overwrites the stored "3".
  ASSERT_TRUE(Service()->UpdateLastExecutionTime("2026-12-15T11:00:00Z", *ctx));
  EXPECT_THAT(Read(kRestore), HasSubstr("\"Value\": \"0\""));
}

TEST_F(ConfigStoreTest, ARestoreFileThatCannotBeReadNowIsLeftAlone) {
  // Something that is there but cannot be read as a file (a folder in its place stands in for a
  // file in use): no defaults are written over it, and the failure is returned.
  std::filesystem::create_directories(NativePath(Path(kRestore)));
  // Unlike a missing or unparsable file, which yields the defaults, a file that exists but cannot
  // be read yields an error. Treating it as missing would risk replacing a history that is only
  // out of reach for the moment.
  auto config = Service()->GetRestoreConfig();
  ASSERT_FALSE(config);
  EXPECT_THAT(config.error().Message(), ::testing::StartsWith("Unable to read restore file " + Path(kRestore) + ": "));
  // Writing has to keep the keys already in the file, so it is refused too when they cannot be
  // read.
  EXPECT_FALSE(Service()->SetRestoreConfig({"1", "", "6"}));
  EXPECT_TRUE(std::filesystem::is_directory(NativePath(Path(kRestore))));
  EXPECT_THAT(platform_.console.out, ::testing::Not(HasSubstr("Writing new RestoreConfig")));
}

TEST_F(ConfigStoreTest, UpdatingAMissingOrBrokenRestoreFileFailsAndWritesNothing) {
  auto ctx = model::NewWatchdogExecutionContext("t");
  // Updating needs an existing record to change. GetRestoreConfig creates a missing file with
  // defaults, but this call returns the read error and creates nothing.
  auto missing = Service()->UpdateLastExecutionTime("2026-12-15T10:00:00Z", *ctx);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), ::testing::StartsWith("Error while reading restore config: Fail to ReadAll file : "));
  EXPECT_FALSE(Has(kRestore));
  EXPECT_THAT(platform_.console.out, HasSubstr("Error while reading restore config file. Error: "));

  // This is valid JSON but an array, not an object, so there are no keys to update. The call fails
  // and the content stays byte for byte.
  Write(kRestore, "[1, 2]");
  EXPECT_FALSE(Service()->UpdateLastExecutionTime("2026-12-15T10:00:00Z", *ctx));
  EXPECT_EQ(Read(kRestore), "[1, 2]");
}

TEST_F(ConfigStoreTest, SetRestoreConfigWritesAllThreeKeysIntoAnExistingObject) {
  Write(kRestore, R"({"eventStateHistory": null})");
  // Empty strings are written out here, since a merge sets all three keys whatever their value.
  // The null history is kept as null, not dropped.
  ASSERT_TRUE(Service()->SetRestoreConfig({"", "", ""}));
  EXPECT_EQ(Read(kRestore),
            "{\n   \"LastExecutionTime\": \"\",\n   \"TimeWindowInHours\": \"\",\n   \"Value\": \"\",\n   \"eventStateHistory\": null\n}\n");
}

TEST_F(ConfigStoreTest, KeysThatDifferFromTheRecordsOnlyInCaseGiveWayToIt) {
  // Such a key reads as the record's field; of another type it failed every read, so each run
  // fell back to the defaults and the count and the last run time never held.
  Write(kRestore, R"({"LastEXecutionTime": 1, "vALUE": "9", "eventStateHistory": {"5009": {"eventId": 5009}}})");
  auto dal = factory_.GetConfigDal();
  // The first read must succeed although "LastEXecutionTime" holds a number where the record wants
  // a string.
  ASSERT_TRUE(dal->GetRestoreConfig());
  const model::RestoreConfig stored{"3", "2026-12-15T10:00:00Z", "6"};
  ASSERT_TRUE(dal->SetRestoreConfig(stored));
  auto again = dal->GetRestoreConfig();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, stored);
  // Both oddly spelled keys are gone, replaced by the record's own spelling, while the unrelated
  // history stays.
  EXPECT_EQ(Read(kRestore), "{\n   \"LastExecutionTime\": \"2026-12-15T10:00:00Z\",\n   \"TimeWindowInHours\": \"6\",\n"
                            "   \"Value\": \"3\",\n   \"eventStateHistory\": {\n      \"5009\": {\n         \"eventId\": 5009\n"
                            "      }\n   }\n}\n");
}

TEST_F(ConfigStoreTest, SnapshotFileIsResetWhenUnreadable) {
  auto config = Service()->GetCheckSumConfig();
  EXPECT_EQ(config.Value, "");
  EXPECT_TRUE(config.LastSnapshotSentAt.IsZero());
  // No file existed, so one is created. The empty checksum is left out, but the zero time is still
  // written, as year 1.
  EXPECT_EQ(Read(kChecksum), "{\n   \"LastSnapshotSentAt\": \"0001-01-01T00:00:00Z\"\n}\n");

  ASSERT_TRUE(Service()->SetChecksumConfig({"abc", *json::Time::Parse("2026-12-15T10:00:00.25Z")}));
  EXPECT_EQ(Read(kChecksum), "{\n   \"Value\": \"abc\",\n   \"LastSnapshotSentAt\": \"2026-12-15T10:00:00.25Z\"\n}\n");
  EXPECT_EQ(Service()->GetCheckSumConfig().Value, "abc");
}

TEST_F(ConfigStoreTest, RestoreCountGoesIntoTheConfigurationKeepingItsKeys) {
  Write(kConfig, R"({"eventSourceName": "K", "restoreCount": "1", "nested": {"b": 1, "a": 2}})");
  // The second argument names the key to set. The third leaves no trace in the resulting file.
  ASSERT_TRUE(Service()->UpdateRestoreCountInCfg("5", "restoreCount", "ignored"));
  EXPECT_EQ(Read(kConfig),
            "{\n   \"eventSourceName\": \"K\",\n   \"nested\": {\n      \"a\": 2,\n      \"b\": 1\n   },\n   \"restoreCount\": \"5\"\n}\n");
  EXPECT_THAT(platform_.console.out, HasSubstr("RestoreCount updated to  5  in watchdog_agent_plugin_cfg.json file successfully]"));
  // A first read that succeeds involves no waiting; the pause belongs to the retry alone.
  EXPECT_TRUE(platform_.clock.Sleeps().empty());
}

TEST_F(ConfigStoreTest, RestoreCountKeepsInForceTheSettingsWrittenUnderTwoCases) {
  // The last of two keys that differ only in case is in force; in byte order the other one
  // would come last and take over. What the record does not read stays as written.
  Write(kConfig, R"({"minSleepStartupInSeconds": "5", "minSleepStarTupInSeconds": "0",
    "pluginPath": {"configuration": "a", "Configuration": "b", "extra": 1},
    "PluginPath": {"watchdogHealthCheckAndRestore": "w"},
    "RegionURLs": [{"agentServiceURL": "x", "AgentServiceURL": "y"}],
    "urlSuffix": {"k": "1", "K": "2"}, "Other": 1, "other": 2})");
  // Reads through the DAL to get what the file itself says, before the rewrite.
  auto dal = factory_.GetConfigDal();
  auto before = dal->GetWatchdogPluginConf();
  ASSERT_TRUE(before);
  ASSERT_EQ(before->MinSleepStartupInSeconds, "0");
  ASSERT_TRUE(Service()->UpdateRestoreCountInCfg("5", "restoreCount", ""));
  // Parses the rewritten text directly, so a cached record cannot hide a changed setting.
  // Comparing the serialized forms then covers the whole record instead of a few chosen fields.
  model::WatchdogPluginConfig after;
  ASSERT_TRUE(json::ReadString(&after, Read(kConfig)));
  EXPECT_EQ(json::Serialize(after).value(), json::Serialize(*before).value());
  // Each clashing pair the record reads becomes one key with the winning value, and the two plugin
  // path objects are merged: "b" comes from the first, "w" from the second. The keys inside
  // "urlSuffix" are map data, so "k" and "K" both stay, as do the unknown "Other" and "other".
  EXPECT_EQ(Read(kConfig),
            "{\n   \"Other\": 1,\n   \"RegionURLs\": [\n      {\n         \"AgentServiceURL\": \"y\"\n      }\n   ],\n"
            "   \"minSleepStartupInSeconds\": \"0\",\n   \"other\": 2,\n   \"pluginPath\": {\n"
            "      \"configuration\": \"b\",\n      \"extra\": 1,\n      \"watchdogHealthCheckAndRestore\": \"w\"\n   },\n"
            "   \"restoreCount\": \"5\",\n   \"urlSuffix\": {\n      \"K\": \"2\",\n      \"k\": \"1\"\n   }\n}\n");
}

TEST_F(ConfigStoreTest, RestoreCountRetriesOnceAfterTwoSecondsAndNeverWipesTheConfiguration) {
  Write(kConfig, "{ broken");
  auto stored = Service()->UpdateRestoreCountInCfg("5", "restoreCount", "");
  ASSERT_FALSE(stored);
  EXPECT_THAT(stored.error().Message(), ::testing::StartsWith("Error while reading watchdog_agent_plugin_cfg.json file: "));
  // Exactly one pause of two seconds is recorded, so the file is tried twice before the error is
  // returned.
  EXPECT_EQ(platform_.clock.Sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)}));
  EXPECT_EQ(Read(kConfig), "{ broken") << "the file is left for the operator to repair";
  EXPECT_THAT(platform_.console.out,
              HasSubstr("Error while reading watchdog_agent_plugin_cfg.json file. Retrying to read file after two seconds :: "));
}

TEST_F(ConfigStoreTest, AFailedWriteLeavesTheOldFileWhole) {
  // The restore file's name is taken by a folder, so the replacement cannot be moved into place;
  // the check is that the error comes back and nothing else in the folder was touched.
  Write(kConfig, R"({"eventSourceName": "K"})");
  std::filesystem::create_directories(NativePath(Path(kRestore)));
  std::ofstream(NativePath(Path(kRestore)) / "inside", std::ios::binary) << "x";  // a folder that cannot be replaced
  auto set = Service()->SetRestoreConfig({"1", "", "6"});
  EXPECT_FALSE(set);
  EXPECT_TRUE(std::filesystem::is_directory(NativePath(Path(kRestore))));
  // The neighbouring configuration file must keep its exact text, including its one-line layout,
  // which any rewrite would have changed.
  EXPECT_EQ(Read(kConfig), R"({"eventSourceName": "K"})");
  // Looks through the folder that holds the restore file, where an abandoned temporary file would
  // show up by its ".tmp" name part.
  for (const auto& entry : std::filesystem::directory_iterator(dirPath_ / "plugin" / "watchdog")) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".tmp"))) << "no temporary file left behind";
  }
}

}  // namespace
}  // namespace wd::services::config
