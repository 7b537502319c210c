// The agent's configuration records: the defaults written byte for byte as the agent writes them,
// and reads and rewrites that keep what the agent relies on.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "model/agent_config.h"
#include "unit/test_data.h"

namespace wd::model {
namespace {

// Compares the agent's configuration records with exact JSON text. Defaults come from the New
// functions and are matched against a golden file or literal fragments, while hand-written JSON is
// read into a record and written out again. The round trips go from record to text, into a fresh
// record and back to text, so a field lost on the way changes the second text. Key order counts as
// much as values, because the comparisons are made on strings.
TEST(AgentConfig, CoreStaticDefaultsAreWrittenAsTheAgentWritesThem) {
  CoreStaticConfig c = NewCoreStaticConfig();
  auto text = json::Serialize(c);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, testing::ReadTestData("model/golden/core_static_config.json"));

  CoreStaticConfig back;
  ASSERT_TRUE(json::ReadString(&back, *text).has_value());
  EXPECT_EQ(back.ChecksumType, checksum::MD5());
  ASSERT_TRUE(back.Logging.has_value());
  EXPECT_EQ(back.Logging->LogLevel.name, logger::kInfo.name);
  ASSERT_TRUE(back.DownloadConfig.has_value());
  EXPECT_EQ(back.DownloadConfig->TimeoutMinute, 30);
  // An optional section that was unset before writing must still be unset after reading, not turn
  // into a default-filled one.
  EXPECT_FALSE(back.DownloadConfig->TracingConfig.has_value());
  // Covers the fields not named above: anything the reader drops or alters shows up as different
  // bytes in the second text.
  EXPECT_EQ(json::Serialize(back).value(), *text);
}

TEST(AgentConfig, PluginDefaultsHaveThirteenActivePlugins) {
  AgentPluginConfig c = NewAgentPluginConfig();
  ASSERT_TRUE(c.PluginsLocation.has_value());
  EXPECT_EQ(c.PluginsLocation->size(), 13u);
  for (const auto& [key, info] : *c.PluginsLocation) {
    EXPECT_TRUE(info.Active) << key;
    EXPECT_EQ(info.Type, "External") << key;
  }
  EXPECT_EQ(c.PluginsLocation->at("remoteaccess").Path, "../plugin/remote-access/tarvex-remote-access-plugin");
  EXPECT_EQ(c.PluginsLocation->at("os-patching").PluginExecutionTimeoutInSeconds, 36060);
  EXPECT_EQ(c.PluginsLocation->at("os-patching").ParallelExecutionsCount, 1);
  EXPECT_EQ(c.PluginHealthCheckIntervalInSeconds, 20);
  auto text = json::Marshal(c).value();
  // The adjacent literals join into one search string, so the order of the keys is checked too,
  // and the %s placeholders must reach the file unexpanded.
  EXPECT_NE(text.find(R"("PluginPath":{"Shutdown":"/%s/shutdown","Hello":"/%s/hello","Data":"/%s/data",)"
                      R"("Registration":"/%s/registration","Heartbeat":"/%s/heartbeat",)"
                      R"("Configuration":"/%s/config/refresh","webFunction":"/%s/webfunction"})"),
            std::string::npos)
      << text;
  AgentPluginConfig back;
  ASSERT_TRUE(json::ReadString(&back, text).has_value());
  EXPECT_EQ(json::Marshal(back).value(), text);
}

TEST(AgentConfig, CoreConfigRewriteDropsUnknownKeysAndKeepsNullsAndEmpties) {
  const char* file = R"({"EndpointID":"ep-1","AgentServiceURL":"https://srv/agent","Unknown":{"x":1},
    "VirtualHosts":null,"SNMPDevices":{"DeviceDetailsMap":{}},"OtherFileLocation":null,
    "ProxySetting":{"IP":"p","Port":3128}})";
  CoreConfig c;
  ASSERT_TRUE(json::ReadString(&c, file).has_value());
  EXPECT_EQ(c.EndpointID, "ep-1");
  auto text = json::Marshal(c).value();
  EXPECT_EQ(text.find("Unknown"), std::string::npos);
  EXPECT_NE(text.find(R"("VirtualHosts":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("SNMPDevices":{"DeviceDetailsMap":{}})"), std::string::npos);
  // The input gives only IP and Port, and the other three come out as empty strings instead of
  // being left out.
  EXPECT_NE(text.find(R"("ProxySetting":{"IP":"p","Port":3128,"UserName":"","Password":"","Protocol":""})"),
            std::string::npos);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // output follows the record's order, not the input's: EndpointID came first in the file but is
  // written after the three URLs.
  EXPECT_EQ(text.rfind(R"({"HeartbeatServiceURL":"","HeartbeatServiceSecureURL":"","AgentServiceURL":"https://srv/agent","EndpointID":"ep-1",)", 0), 0u) << text;
}

TEST(AgentConfig, ManifestOmissions) {
  struct Case {
    Package pkg;
    const char* json;
  } cases[] = {
      {Package{}, R"({"skipRestart":false})"},
      {Package{"tarvex-agent-core", "zip", true, "", "1.0.5", "https://dl/x.zip", {}, "", "", {}, false},
       R"({"name":"tarvex-agent-core","type":"zip","skipRestart":true,"version":"1.0.5","sourceUrl":"https://dl/x.zip"})"},
  };
  // The first row shows that skipRestart is written even when false, while the other fields of a
  // default package are omitted.
  for (const auto& c : cases) EXPECT_EQ(json::Marshal(c.pkg).value(), c.json);
  GlobalManifest empty;
  EXPECT_EQ(json::Marshal(empty).value(), "{}");
  GlobalManifest m;
  ASSERT_TRUE(json::ReadString(&m, R"({"version":"2.3.4","packages":[{"name":"a","urls":[{"baseUrl":"b"}],
      "checksum":[{"type":"MD5","value":"ab"}]}]})").has_value());
  EXPECT_EQ(m.Version, "2.3.4");
  ASSERT_EQ(m.Packages.size(), 1u);
  EXPECT_EQ(m.Packages[0].URLs[0].BaseURL, "b");
  EXPECT_EQ(m.Packages[0].Checksum[0].Value, "ab");
}

}  // namespace
}  // namespace wd::model
