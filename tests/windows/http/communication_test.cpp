// The three reports over the real WinHTTP transport under Wine: what the local servers receive,
// what the run log says about it, and the certificate switch the service is built with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/dependency_factory.h"
#include "base/paths.h"
#include "common/json/json.h"
#include "fakes/scoped_env.h"
#include "model/execution_context.h"
#include "platform/win32/platform_win32.h"
#include "services/communication/communication.h"
#include "utils/run.h"
#include "windows/http/local_servers.h"

namespace wd::services::communication {
namespace {

using nlohmann::json;

// The tests send reports through services built by the factory to local servers, then judge them
// by the run log. The echo endpoint answers with the request it received, the service logs that
// answer, and Between and Echoed cut it out of the log and parse it back. SetUp must therefore
// give the process-wide run state a fresh folder and an open log before anything is sent. The
// closed port and the HTTPS port serve the failure cases, where the logged error text is the
// evidence.
constexpr const char* kEndpoint = "ep-1";
constexpr const char* kTransaction = "6f0c1a52-0d3e-4b7a-9a51-3c2b1d0e9f84";

// Header names are compared without regard to case. The length test comes first because this form
// of std::equal reads as many characters from b as a has. The casts keep bytes above 0x7F from
// reaching tolower as negative values, which is undefined.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A request as the echo endpoint saw it.
struct Seen {
  json echo;

  // The echo lists headers as [name, value] pairs and the first match wins. An absent header gives
  // nullopt while an empty one gives "", a difference the header tables below rely on.
  std::optional<std::string> Header(std::string_view name) const {
    for (const auto& h : echo.at("headers")) {
      if (SameName(h.at(0).get<std::string>(), name)) return h.at(1).get<std::string>();
    }
    return std::nullopt;
  }
};

// "2006-01-02 15:04:05[.fraction] +0000 UTC", the fraction of one to nine digits, none trailing 0.
bool IsDeleteTimestamp(const std::string& s) {
  // In this pattern d stands for a digit and other characters for themselves.
  const std::string head = "dddd-dd-dd dd:dd:dd";
  if (s.size() < head.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    // The comparison works both ways: a d position without a digit fails, and so does a digit
    // where a separator belongs.
    if ((head[i] == 'd') != (std::isdigit(static_cast<unsigned char>(s[i])) != 0)) return false;
    if (head[i] != 'd' && head[i] != s[i]) return false;
  }
  std::size_t pos = head.size();
  if (pos < s.size() && s[pos] == '.') {
    std::size_t digits = 0;
    while (pos + 1 + digits < s.size() && std::isdigit(static_cast<unsigned char>(s[pos + 1 + digits]))) ++digits;
    // pos is still on the dot, so s[pos + digits] is the last digit. With the dot at 19, ".120"
    // has its last digit at 22 and is refused for the trailing zero, while ".12" passes and moves
    // pos to 22.
    if (digits == 0 || digits > 9 || s[pos + digits] == '0') return false;
    pos += 1 + digits;
  }
  // Comparing the whole remainder also refuses anything after the zone.
  return s.substr(pos) == " +0000 UTC";
}

class CommunicationWineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    auto servers = platform::ReadServers(why);
    ASSERT_TRUE(servers) << why;
    servers_ = *servers;

    // The folder carries the test's name, so the tests do not share one, and it is cleared first
    // in case an earlier run ended before its teardown.
    root_ = std::filesystem::temp_directory_path() /
            (std::string("wd-communication-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "log");
    // The certificate test writes its configuration file here, and an ofstream does not create
    // missing folders.
    std::filesystem::create_directories(root_ / "plugin" / "watchdog");
    utils::ResetRunForTesting();
    auto& run = utils::Run();
    run.korvalisDirectory = PathText(root_);
    run.displayOption = "no";
    auto log = model::RunLog::Open(run.korvalisDirectory + "\\log\\watchdog_agent_plugin.log");
    ASSERT_TRUE(log.has_value()) << log.error().Message();
    // The run state owns the log from here on; the tests pass on a plain pointer to it.
    run.runLog = std::move(*log);
    ctx_ = model::NewWatchdogExecutionContext(kTransaction);
  }
  void TearDown() override {
    // The run state owns the log inside root_, so it is reset before the folder is removed. The
    // error_code overload then keeps a failed removal from throwing.
    utils::ResetRunForTesting();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string Plain(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(servers_.http) + std::string(path);
  }
  // Wine matches only DNS names of a certificate, never IP addresses: always "localhost".
  std::string Secure(std::string_view path) const {
    return "https://localhost:" + std::to_string(servers_.https) + std::string(path);
  }

  // The file is read while the run still has it open, so this sees a line only once the log has
  // written it through. Binary mode keeps line ends as they are stored.
  std::string RunLogText() const {
    std::ifstream in(root_ / "log" / "watchdog_agent_plugin.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The text between `marker` and `suffix` on the run-log line that holds the marker.
  std::optional<std::string> Between(const std::string& marker, const std::string& suffix) const {
    // The first occurrence of the marker counts, and the suffix must end that same line. With
    // marker " Response from ELK  " and suffix "   200   <nil>", a line holding {"a":1} between
    // them yields just {"a":1}. A missing marker or a different ending gives nullopt.
    const std::string log = RunLogText();
    const auto at = log.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + marker.size();
    const auto end = log.find('\n', start);
    const std::string rest = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The size test must come first: without it the unsigned subtraction would wrap for a line
    // shorter than the suffix.
    if (rest.size() < suffix.size() || rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) != 0) {
      return std::nullopt;
    }
    return rest.substr(0, rest.size() - suffix.size());
  }

  // Returns nullopt when the line is not found; text that is found but is not JSON makes the parse
  // throw, which fails the test.
  std::optional<Seen> Echoed(const std::string& marker, const std::string& suffix) const {
    auto text = Between(marker, suffix);
    if (!text) return std::nullopt;
    return Seen{json::parse(*text)};
  }

  // Members are destroyed in reverse order, so the platform outlives the context, the factory and
  // the environment guard declared after it.
  platform::ScopedPlatform platform_{platform::win32::Win32Platform()};
  fakes::ScopedEnv env_;  // Wine's WinHTTP would also take a proxy from the Linux environment
  platform::LocalServers servers_;
  std::filesystem::path root_;
  app::watchdogDepFactories factory_;
  std::unique_ptr<model::WatchdogExecutionContext> ctx_;
};

TEST_F(CommunicationWineTest, TheThreeMessagesReachTheAgentService) {
  auto& run = utils::Run();
  run.actionOption = "healthcheckandrestoreviatask";
  run.runSummary = "EndpointID is ep-1\r\nKorvalis is healthy. \r\n";
  run.runCompleted = true;
  ctx_->SelfhealStatus.Action = "healthcheckandrestoreviatask";
  ctx_->SelfhealStatus.FinalAgentStatus = "Korvalis is healthy.";
  // This is the base address alone; the service adds the endpoint id and the report's path, giving
  // /echo/ep-1/agentError for the summary.
  const std::string url = Plain("/echo");

  // As the end of a run and the uninstall do: a new service for each message.
  GetCommunicationService(factory_)->SendDatatoELK(run.runLog.get(), url, kEndpoint);
  GetCommunicationService(factory_)->PostAPIModelToDC(*ctx_, url, kEndpoint);
  (void)GetCommunicationService(factory_)->SendDeleteHeartbeatRequest(url, kEndpoint);
  const std::string log = RunLogText();
  SCOPED_TRACE(log);

  EXPECT_EQ(Between(" Agent URL is  ", "  and the endpoint id is  ep-1").value_or("<no such line>"), url);

  // The echo endpoint answers with what it received; the run log keeps that answer.
  auto summary = Echoed(" Response from ELK  ", "   200   <nil>");
  // These are assertions rather than expectations because the case table below dereferences the
  // three optionals.
  ASSERT_TRUE(summary.has_value());
  auto record = Echoed(" PostAPIModelToDC() :: Response: ", " Status: 200");
  ASSERT_TRUE(record.has_value());
  auto heartbeat = Echoed(" Response from AMS  ", "   200   <nil>");
  ASSERT_TRUE(heartbeat.has_value());

  struct Case {
    const char* name;
    const Seen& seen;
    const char* method;
    const char* target;
    // An empty string means the header must arrive with an empty value, unlike nullopt.
    std::vector<std::pair<const char*, std::optional<std::string>>> headers;  // nullopt: must be absent
  };
  const Case cases[] = {
      {"run summary", *summary, "POST", "/echo/ep-1/agentError",
       {{"Content-Type", "text/plain"},
        {"Orventa-Plugin-Path", "/agentError"},
        {"Orventa-Plugin-Broker-Path", "/agentError"},
        {"X-Request-Id", "tarvex-watchdog Transaction"},
        {"Orventa-Plugin-Persist-Data", "false"},
        {"Orventa-Plugin-Force-Send", "true"},
        {"Orventa-Platform-Message", "true"},
        {"Orventa-Agent-OS", "windows"},
        // Empty values reach the server as empty headers under Wine's WinHTTP too.
        {"Orventa-Agent-Version", ""},
        {"Orventa-AgentCore-Version", ""},
        {"Orventa-Agent-Delete-Source", std::nullopt}}},
      {"status record", *record, "POST", "/echo/ep-1/watchdog",
       {{"Content-Type", "application/json"},
        {"Orventa-Plugin-Path", "/watchdog"},
        {"Orventa-Plugin-Broker-Path", "/watchdog"},
        {"X-Request-Id", kTransaction},
        {"Orventa-Plugin-Persist-Data", "false"},
        {"Orventa-Plugin-Force-Send", "true"},
        {"Orventa-Platform-Message", "true"},
        {"Orventa-Agent-OS", "windows"},
        {"Orventa-Agent-Version", ""},
        {"Orventa-AgentCore-Version", ""},
        {"Orventa-Agent-Delete-Timestamp", std::nullopt}}},
      {"heartbeat delete", *heartbeat, "DELETE", "/echo/ep-1/heartbeat",
       {{"Content-Type", std::nullopt},
        {"Orventa-Plugin-Path", std::nullopt},
        {"Orventa-Plugin-Broker-Path", "/heartbeat"},
        {"X-Request-Id", "tarvex-watchdog-uninstall"},
        {"Orventa-Plugin-Persist-Data", std::nullopt},
        {"Orventa-Plugin-Force-Send", "true"},
        {"Orventa-Platform-Message", std::nullopt},
        {"Orventa-Agent-OS", std::nullopt},
        {"Orventa-Agent-Version", std::nullopt},
        {"Orventa-AgentCore-Version", std::nullopt},
        {"User-Agent", "AgentCore"},
        {"Orventa-Agent-Delete-Source", "tarvex-watchdog uninstall"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.seen.echo.at("method"), c.method);
    EXPECT_EQ(c.seen.echo.at("target"), c.target);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(c.seen.Header(name), value) << name;
  }

  // The posts go out with the transport's own User-Agent.
  EXPECT_TRUE(summary->Header("User-Agent").has_value());
  // The presence check before this is needed: an absent header also differs from "AgentCore" and
  // would pass here.
  EXPECT_NE(summary->Header("User-Agent"), "AgentCore");
  EXPECT_EQ(record->Header("User-Agent"), summary->Header("User-Agent"));

  // The echo holds the body as a JSON string, and the summary's body is itself JSON, so it is
  // parsed a second time.
  auto written = json::parse(summary->echo.at("body").get<std::string>());
  EXPECT_EQ(written.at("errorTrace"),
            " Tarvex watchdog completed with status success \r\nEndpointID is ep-1\r\nKorvalis is healthy. \r\n");
  EXPECT_EQ(written.at("endpointID"), kEndpoint);
  EXPECT_EQ(written.at("type"), "Agent Offline");
  EXPECT_EQ(written.at("dcTimestampUTC"), "0001-01-01T00:00:00Z");

  // The record is compared as text with a fresh serialization, so key order and spacing must match
  // too.
  auto expectedRecord = wd::json::Serialize(ctx_->SelfhealStatus);
  ASSERT_TRUE(expectedRecord.has_value());
  EXPECT_EQ(record->echo.at("body"), *expectedRecord);

  EXPECT_EQ(heartbeat->echo.at("body"), "");
  // A missing header becomes "", which is shorter than the 19-character pattern and so fails the
  // check.
  const std::string stamp = heartbeat->Header("Orventa-Agent-Delete-Timestamp").value_or("");
  EXPECT_TRUE(IsDeleteTimestamp(stamp)) << stamp;
}

TEST_F(CommunicationWineTest, ServerErrorsAndRefusedConnectionsAreLoggedOnce) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(servers_.closed);
  GetCommunicationService(factory_)->PostAPIModelToDC(*ctx_, Plain("/status/500"), kEndpoint);
  GetCommunicationService(factory_)->PostAPIModelToDC(*ctx_, closed, kEndpoint);
  (void)GetCommunicationService(factory_)->SendDeleteHeartbeatRequest(closed, kEndpoint);
  const std::string log = RunLogText();

  // The expected error includes the fixed English wording after the address, so a change in how
  // the transport phrases a refusal shows up here.
  const std::string refused = ": dial tcp 127.0.0.1:" + std::to_string(servers_.closed) +
                              ": connectex: No connection could be made because the target machine actively refused it.";
  const std::string lines[] = {
      " PostAPIModelToDC() :: Response: status 500 Status: 500\n",
      " PostAPIModelToDC() :: HTTP request failed: Post \"" + closed + "/ep-1/watchdog\"" + refused + "\n",
      " Response from AMS and the error is  Delete \"" + closed + "/ep-1/heartbeat\"" + refused + "\n",
  };
  // Each search starts after the previous match, which enforces the order of the lines. A line
  // that is not found leaves from where it was, so the later ones are still looked for.
  std::size_t from = 0;
  for (const auto& line : lines) {
    const auto at = log.find(line, from);
    EXPECT_NE(at, std::string::npos) << line << "\nin:\n" << log;
    if (at != std::string::npos) from = at + line.size();
  }
  // Three line ends for three requests rule out repeated or additional log lines, which the
  // searches above would not notice.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<std::ptrdiff_t>(std::size(lines))) << log;
}

TEST_F(CommunicationWineTest, CertificatesAreCheckedUnlessTheConfigurationSaysOtherwise) {
  struct Case {
    const char* name;
    const char* config;  // the watchdog configuration file; nullptr: none
    bool accepted;
  };
  const Case cases[] = {
      {"defaults", nullptr, false},
      // Client settings of its own without the switch keep checking on; only an explicit false
      // turns it off.
      {"own client settings", R"({"DownloadConfig": {"TimeoutMinute": 1, "DialTimeoutSecond": 10}})", false},
      {"own client settings, checked", R"({"ValidateSSLCertificate": true, "DownloadConfig": {"TimeoutMinute": 1}})",
       false},
      {"own client settings, unchecked", R"({"ValidateSSLCertificate": false, "DownloadConfig": {"TimeoutMinute": 1}})",
       true},
  };
  const std::string configPath = utils::Run().korvalisDirectory + "\\plugin\\watchdog\\watchdog_agent_plugin_cfg.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's file, so that the case with nullptr really runs without one.
    // Removing a file that is not there is not an error.
    std::filesystem::remove(NativePath(configPath));
    // The temporary stream closes at the end of this statement, so the configuration is complete
    // on disk before the service is built.
    if (c.config != nullptr) std::ofstream(NativePath(configPath), std::ios::binary) << c.config;
    // The old log is released before the same path is opened again.
    utils::Run().runLog.reset();
    auto log = model::RunLog::Open(utils::Run().korvalisDirectory + "\\log\\watchdog_agent_plugin.log");
    ASSERT_TRUE(log.has_value());
    utils::Run().runLog = std::move(*log);

    GetCommunicationService(factory_)->PostAPIModelToDC(*ctx_, Secure("/echo"), kEndpoint);
    const std::string text = RunLogText();
    if (c.accepted) {
      EXPECT_NE(text.find(" PostAPIModelToDC() :: Response: {"), std::string::npos) << text;
      EXPECT_NE(text.find(" Status: 200\n"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(" PostAPIModelToDC() :: HTTP request failed: Post \"" + Secure("/echo") + "/ep-1/watchdog\": "),
                std::string::npos)
          << text;
      // The prefix alone would also match a refused connection; "tls: " shows that the handshake
      // was what failed.
      EXPECT_NE(text.find("tls: "), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace wd::services::communication
