// The communication service against the fake HTTP transport: the client settings it is built
// with, the exact requests of the three messages, and the run-log line of every outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/dependency_factory.h"
#include "common/json/json.h"
#include "fakes/scoped_env.h"
#include "model/execution_context.h"
#include "services/communication/communication.h"
#include "unit/app/installation_fixture.h"
#include "unit/test_data.h"
#include "utils/run.h"

namespace wd::services::communication {
namespace {

using namespace std::chrono_literals;
using platform::HttpHeader;
using platform::HttpRequest;
using platform::HttpResponse;

constexpr const char* kURL = "http://agent.example:8080";
constexpr const char* kEndpoint = "EP-1";
constexpr const char* kTransaction = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
// The fake clock's start (2026-01-02 03:04:05 UTC) in its zone, one hour east, as run-log lines
// begin.
constexpr const char* kStamp = "02 Jan 26 04:04 CET";
// Written with backslashes and relative to the installation directory. The fixture passes it to
// Path() when opening the log and hands it unchanged to Read().
constexpr const char* kRunLog = "log\\watchdog_agent_plugin.log";
constexpr const char* kWatchdogConfig = "plugin\\watchdog\\watchdog_agent_plugin_cfg.json";

// Selects which of the three messages Call() sends, so the tables below can run the same checks
// over different service methods.
enum class Op { kStatusRecord, kRunSummary, kHeartbeatDelete };

// Builds one complete run-log line, so Line("x") is "02 Jan 26 04:04 CET x" and a newline. The
// stamp stops at minutes: a test may move the clock on by less than 55 seconds from its start at
// second 05 and still expect this text.
std::string Line(const std::string& text) { return std::string(kStamp) + " " + text + "\n"; }

// Takes its own copy and orders it by name, then value. Comparing two sorted lists ignores the
// order in which headers were added but still shows a missing, extra or doubled one.
std::vector<HttpHeader> Sorted(std::vector<HttpHeader> headers) {
  std::sort(headers.begin(), headers.end(),
            [](const HttpHeader& a, const HttpHeader& b) { return std::tie(a.name, a.value) < std::tie(b.name, b.value); });
  return headers;
}

// Sets only the status and the body. A test that needs a reason phrase adds it to the result
// itself.
HttpResponse Answer(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Gives each test an installation directory, an open run log and an execution context. The run
// state behind utils::Run() is global to the process, so SetUp() fills in what these tests depend
// on, and tests that change it in a loop set it again for each case.
class CommunicationTest : public testing::InstallationTest {
 protected:
  // The base class goes first because the steps after it build on the inherited dir_ and Path(). A
  // failed assertion in here is fatal to the set-up, and GoogleTest then skips the test body, so
  // no test runs without its log.
  void SetUp() override {
    InstallationTest::SetUp();
    auto& run = utils::Run();
    run.korvalisDirectory = dir_;
    auto log = model::RunLog::Open(Path(kRunLog));
    ASSERT_TRUE(log.has_value()) << log.error().Message();
    run.runLog = std::move(*log);
    // Shown on the console if anything here wrongly went there.
    run.displayOption = "yes";
    ctx_ = model::NewWatchdogExecutionContext(kTransaction);
  }

  // Makes a new service for each use, so that a configuration file written just before is the one
  // its HTTP client is built from. The service refers to factory_, which as a member of the
  // fixture outlives the services that tests hold in local variables.
  std::unique_ptr<model::CommunicationService> Service() { return GetCommunicationService(factory_); }

  // Sends one message through a fresh service. The defaults are a valid URL and endpoint, so a
  // test names only what it varies. The results are judged by the recorded requests and the run
  // log; the status of the heartbeat delete is dropped here and has its own test.
  void Call(Op op, const std::string& url = kURL, const std::string& endpoint = kEndpoint) {
    auto service = Service();
    switch (op) {
      case Op::kStatusRecord:
        service->PostAPIModelToDC(*ctx_, url, endpoint);
        break;
      case Op::kRunSummary:
        // The run keeps ownership of the log; the service only gets a pointer to read from. The
        // status record and the delete take no log argument, yet their lines end up in the same
        // file.
        service->SendDatatoELK(utils::Run().runLog.get(), url, endpoint);
        break;
      case Op::kHeartbeatDelete:
        (void)service->SendDeleteHeartbeatRequest(url, endpoint);
        break;
    }
  }

  std::string RunLogText() const { return Read(kRunLog); }
  /// Starts the run log afresh, as a new run would.
  void FreshRunLog() {
    // The old log is let go before the same path is opened again, so two open logs never share the
    // file. If the opening fails, the assertion leaves only this helper, not the calling test, and
    // the run is then without a log.
    utils::Run().runLog.reset();
    auto log = model::RunLog::Open(Path(kRunLog));
    ASSERT_TRUE(log.has_value()) << log.error().Message();
    utils::Run().runLog = std::move(*log);
  }
  // Requests pile up over all calls of a test until it clears the list, which is why some tests
  // look at back() and count at the end while others clear before each call.
  const std::vector<HttpRequest>& Requests() const { return platform_.http.requests; }
  // The handler captures the status and body by value because it is called long after this
  // function has returned; references to the parameters would dangle by then.
  void AnswerAll(int status, const std::string& body) {
    platform_.http.handler = [=](const HttpRequest&) -> Result<HttpResponse> { return Answer(status, body); };
  }

  fakes::ScopedEnv env_;  // no proxy from the environment
  app::watchdogDepFactories factory_;
  std::unique_ptr<model::WatchdogExecutionContext> ctx_;
};

// ---- the agent error message record

TEST(AgentErrorMessage, KeysInOrderAndOnlyTheTimesKeptWhenEmpty) {
  Message full;
  full.EndpointID = "EP-1";
  full.AgentID = "agent-2";
  full.PartnerID = "partner-3";
  full.SiteID = "site-4";
  full.ClientID = "client-5";
  full.LegacyRegID = "legacy-6";
  // This is 2026-03-04 07:08:09.120, a time with a fraction, while the next one is midnight
  // exactly, so the golden file covers both forms.
  full.TimestampUTC = json::Time::FromTimePoint(platform::TimePoint(std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} +
                                                                   7h + 8min + 9s + 120ms));
  full.DCTimestampUTC = json::Time::FromTimePoint(platform::TimePoint(std::chrono::sys_days{std::chrono::year{2026} / 3 / 5}));
  full.Source = "watchdog";
  full.Type = "Agent Offline";
  full.SubType = "selfheal";
  full.ErrorCode = "E<1>&";
  full.ErrorTrace = "line one\r\nline two\r\n";
  // The keys are given out of alphabetical order and one of them has two values, so the golden
  // file fixes both the order of the keys and the form of a list.
  full.Metadata = {{"zeta", {"z1"}}, {"alpha", {"a1", "a2"}}};
  full.TransactionID = kTransaction;
  auto written = json::Serialize(full);
  ASSERT_TRUE(written.has_value()) << written.error().Message();
  EXPECT_EQ(*written, wd::testing::ReadTestData("services/communication/golden/agent_error_message_full.json"));

  // In an empty message the unset texts and the empty metadata leave no key at all, but the two
  // times have no empty form: they are written as the first instant of year 1. The layout is fixed
  // too, with three spaces of indent and a final newline.
  auto empty = json::Serialize(Message{});
  ASSERT_TRUE(empty.has_value()) << empty.error().Message();
  EXPECT_EQ(*empty,
            "{\n   \"timestampUTC\": \"0001-01-01T00:00:00Z\",\n   \"dcTimestampUTC\": \"0001-01-01T00:00:00Z\"\n}\n");
}

// ---- the client the service is built with

TEST(CommunicationClientConfig, CopiesTheEightSettingsAndTheCertificateSwitchOnly) {
  model::CoreStaticConfig config;
  webclient::ClientConfig download;
  // The numbers run from 1 to 9 without a repeat, so a value copied into the wrong field shows up
  // in the checks below instead of matching by chance.
  download.MaxIdleConns = 1;
  download.MaxIdleConnsPerHost = 2;
  download.IdleConnTimeoutMinute = 3;
  download.TimeoutMinute = 4;
  download.TimeoutMillisecond = 5;
  download.DialTimeoutSecond = 6;
  download.DialKeepAliveSecond = 7;
  download.TLSHandshakeTimeoutSecond = 8;
  download.ExpectContinueTimeoutSecond = 9;
  download.UseIEProxy = true;
  download.ProxySetting_ = {"10.1.2.3", 3128, "u", "p", "http"};
  download.ValidateSSLCertificate = false;  // the record's own switch counts, not this one
  download.TracingConfig = tracing::Config{"xray", "", true, "127.0.0.1:2000", "svc", "1"};
  config.DownloadConfig = download;
  config.ValidateSSLCertificate = true;

  const webclient::ClientConfig c = NewClientConfig(config);
  EXPECT_EQ(c.MaxIdleConns, 1);
  EXPECT_EQ(c.MaxIdleConnsPerHost, 2);
  EXPECT_EQ(c.IdleConnTimeoutMinute, 3);
  EXPECT_EQ(c.TimeoutMinute, 4);
  // The source holds 5 here, but the millisecond time-out is not taken over, so only the minutes
  // set the limit. The system proxy, the explicit proxy and the tracing settings likewise stay at
  // their defaults although the source has them filled in.
  EXPECT_EQ(c.TimeoutMillisecond, 0);
  EXPECT_EQ(c.DialTimeoutSecond, 6);
  EXPECT_EQ(c.DialKeepAliveSecond, 7);
  EXPECT_EQ(c.TLSHandshakeTimeoutSecond, 8);
  EXPECT_EQ(c.ExpectContinueTimeoutSecond, 9);
  EXPECT_FALSE(c.UseIEProxy);
  EXPECT_TRUE(c.ProxySetting_.IP.empty());
  EXPECT_EQ(c.ProxySetting_.Port, 0);
  EXPECT_TRUE(c.ProxySetting_.UserName.empty());
  EXPECT_TRUE(c.ProxySetting_.Password.empty());
  EXPECT_TRUE(c.ProxySetting_.Protocol.empty());
  EXPECT_TRUE(c.ValidateSSLCertificate);
  EXPECT_FALSE(c.TracingConfig.has_value());
}

TEST_F(CommunicationTest, ClientSettingsFollowTheWatchdogConfigurationOrTheDefaults) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    // The expected values as the transport receives them, already turned from the file's minutes
    // and seconds into durations. Without a usable DownloadConfig they are 30 minutes, 100 seconds
    // and 30 seconds.
    std::chrono::milliseconds timeout, connect, handshake;
    bool validate;
  };
  const Case cases[] = {
      {"no file", nullptr, 30min, 100s, 30s, true},
      {"unreadable file", "{\"DownloadConfig\": ", 30min, 100s, 30s, true},
      // Without DownloadConfig the whole record is the defaults, the certificate switch included.
      {"no DownloadConfig", R"({"ValidateSSLCertificate": false, "LogLevel": "DEBUG"})", 30min, 100s, 30s, true},
      {"null DownloadConfig", R"({"DownloadConfig": null})", 30min, 100s, 30s, true},
      // A file's own DownloadConfig without the switch keeps certificates checked; the
      // millisecond time-out, the system and explicit proxies are not taken over.
      {"own DownloadConfig",
       R"({"DownloadConfig": {"TimeoutMinute": 7, "TimeoutMillisecond": 1500, "DialTimeoutSecond": 9,
           "TLSHandshakeTimeoutSecond": 4, "UseIEProxy": true,
           "ProxySetting": {"IP": "10.1.2.3", "Port": 3128, "Protocol": "http"}}})",
       7min, 9s, 4s, true},
      // Only an explicit false turns the checks off.
      {"own DownloadConfig, switch off", R"({"ValidateSSLCertificate": false, "DownloadConfig": {"TimeoutMinute": 7, "DialTimeoutSecond": 9,
           "TLSHandshakeTimeoutSecond": 4}})",
       7min, 9s, 4s, false},
      {"own DownloadConfig and switch",
       R"({"ValidateSSLCertificate": true, "DownloadConfig": {"TimeoutMinute": 2, "DialTimeoutSecond": 3,
           "TLSHandshakeTimeoutSecond": 5}})",
       2min, 3s, 5s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file of the case before, since a case without a file would otherwise read it.
    // Removing a file that is not there is no error, so the first round passes here as well.
    std::filesystem::remove(NativePath(Path(kWatchdogConfig)));
    if (c.file != nullptr) Write(kWatchdogConfig, c.file);
    platform_.http.options.clear();
    AnswerAll(200, "ok");
    Call(Op::kStatusRecord);
    // One call makes one service and that opens one client, so exactly one set of options is
    // recorded. The list was cleared above, which means front() belongs to this case.
    ASSERT_EQ(platform_.http.options.size(), 1u);
    const platform::HttpOptions& o = platform_.http.options.front();
    EXPECT_EQ(o.timeout, c.timeout);
    EXPECT_EQ(o.connectTimeout, c.connect);
    EXPECT_EQ(o.tlsHandshakeTimeout, c.handshake);
    EXPECT_EQ(o.validateCertificate, c.validate);
    // The connection stays direct in every case, including the one whose file asks for the system
    // proxy and names a proxy host. The scoped environment keeps proxy variables of the test
    // machine out of this.
    EXPECT_EQ(o.proxy.mode, platform::ProxyMode::kDirect);
  }
}

TEST_F(CommunicationTest, EachGetterCallMakesItsOwnService) {
  auto first = Service();
  auto second = Service();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Both services are still alive here, so different addresses really mean different objects; a
  // freed first one could have lent its address to the second.
  EXPECT_NE(first.get(), second.get());
  auto* impl = dynamic_cast<CommunicationImpl*>(first.get());
  ASSERT_NE(impl, nullptr);
  EXPECT_NE(impl->HTTPClient, nullptr);
  // The service keeps a reference to the caller's factory and not a copy, so the factory must
  // outlive it. The cast turns the factory's address into that of its base part, which is what Dep
  // refers to.
  EXPECT_EQ(&impl->Dep, static_cast<model::WatchdogServiceDependencies*>(&factory_));
}

// ---- the requests

TEST_F(CommunicationTest, StatusRecordIsPostedAsJson) {
  ctx_->SelfhealStatus.Action = "healthcheck";
  ctx_->SelfhealStatus.FinalAgentStatus = "Korvalis is <healthy> & well.";
  AnswerAll(200, "accepted");
  Call(Op::kStatusRecord);

  ASSERT_EQ(Requests().size(), 1u);
  const HttpRequest& r = Requests().front();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "http://agent.example:8080/EP-1/watchdog");
  EXPECT_EQ(r.body,
            "{\n"
            "   \"createTimeUTC\": \"2026-01-02T03:04:05Z\",\n"
            "   \"createdBy\": \"watchdog-plugin\",\n"
            "   \"selfHealStartTimeUTC\": \"0001-01-01T00:00:00Z\",\n"
            "   \"selfHealStopTimeUTC\": \"0001-01-01T00:00:00Z\",\n"
            "   \"action\": \"healthcheck\",\n"
            "   \"finalAgentStatus\": \"Korvalis is \\u003chealthy\\u003e \\u0026 well.\"\n"
            "}\n");
  EXPECT_EQ(RunLogText(), Line("PostAPIModelToDC() :: Response: accepted Status: 200"));
  // The display option is on in the fixture, so an empty console shows that this line goes to the
  // run log alone.
  EXPECT_EQ(platform_.console.out, "");
}

TEST_F(CommunicationTest, AnAnswerIsReadAndLoggedOnlyUpTo64KiB) {
  // A server that answers with far more than any report's answer needs.
  AnswerAll(200, std::string(64 * 1024, 'a') + std::string(1024 * 1024, 'b'));
  for (Op op : {Op::kStatusRecord, Op::kRunSummary, Op::kHeartbeatDelete}) {
    platform_.http.requests.clear();
    Call(op);
    ASSERT_EQ(Requests().size(), 1u);
    // The limit travels with the request, so the transport can stop reading there instead of the
    // service cutting down a body that has already been loaded in full.
    EXPECT_EQ(Requests().front().bodyLimit, 64u * 1024);
  }
  EXPECT_NE(RunLogText().find(std::string(64 * 1024, 'a')), std::string::npos);
  // The answer is 65536 times "a" followed by "b", so the pair "ab" exists only at the seam.
  // Finding the whole run of "a" but no "ab" pins the cut to that very byte.
  EXPECT_EQ(RunLogText().find("ab"), std::string::npos) << "nothing past the limit is kept";
}

TEST_F(CommunicationTest, HeadersOfEachMessageExactlyAndNoOthers) {
  // Gives the delete timestamp a fraction: 05 seconds and 250 ms must appear as 05.25, without the
  // trailing zero.
  platform_.clock.Advance(250ms);
  struct Case {
    Op op;
    std::vector<HttpHeader> headers;  // complete: any header not listed must be absent
  };
  // The status record carries the transaction of the run as its request id, while the other two
  // send fixed texts. The delete has no body and therefore no content type, and is the only one to
  // name a user agent.
  const Case cases[] = {
      {Op::kStatusRecord,
       {{"Content-Type", "application/json"},
        {"Orventa-Plugin-Path", "/watchdog"},
        {"Orventa-Plugin-Broker-Path", "/watchdog"},
        {"X-Request-Id", kTransaction},
        {"Orventa-Plugin-Persist-Data", "false"},
        {"Orventa-Plugin-Force-Send", "true"},
        {"Orventa-Platform-Message", "true"},
        {"Orventa-Agent-OS", "windows"},
        {"Orventa-Agent-Version", ""},
        {"Orventa-AgentCore-Version", ""}}},
      {Op::kRunSummary,
       {{"Content-Type", "text/plain"},
        {"Orventa-Plugin-Path", "/agentError"},
        {"Orventa-Plugin-Broker-Path", "/agentError"},
        {"X-Request-Id", "tarvex-watchdog Transaction"},
        {"Orventa-Plugin-Persist-Data", "false"},
        {"Orventa-Plugin-Force-Send", "true"},
        {"Orventa-Platform-Message", "true"},
        {"Orventa-Agent-OS", "windows"},
        {"Orventa-Agent-Version", ""},
        {"Orventa-AgentCore-Version", ""}}},
      {Op::kHeartbeatDelete,
       {{"Orventa-Plugin-Broker-Path", "/heartbeat"},
        {"X-Request-Id", "tarvex-watchdog-uninstall"},
        {"Orventa-Plugin-Force-Send", "true"},
        {"User-Agent", "AgentCore"},
        {"Orventa-Agent-Delete-Source", "tarvex-watchdog uninstall"},
        {"Orventa-Agent-Delete-Timestamp", "2026-01-02 03:04:05.25 +0000 UTC"}}},
  };
  utils::Run().runLog->Write("something to send\n");
  AnswerAll(200, "ok");
  for (const auto& c : cases) {
    Call(c.op);
    ASSERT_FALSE(Requests().empty());
    EXPECT_EQ(Sorted(Requests().back().headers), Sorted(c.headers)) << static_cast<int>(c.op);
  }
  // back() would still hold the previous request if a call had sent nothing, so the total is
  // compared with the number of cases as well.
  EXPECT_EQ(Requests().size(), std::size(cases));
}

TEST_F(CommunicationTest, HeartbeatDeleteHasNoBodyAndTheUtcTimestamp) {
  struct Case {
    std::chrono::nanoseconds after;  // past the fake clock's start, 2026-01-02 03:04:05 UTC
    const char* stamp;
    const char* logStamp;  // the run log keeps local time (the fake zone is one hour east)
  };
  // The fraction has up to nine digits with trailing zeros dropped, and with no fraction the dot
  // goes too: 500 ms gives .5 and 1 ns gives .000000001. The last case adds 363 days and
  // 20:55:54.9 to reach 2026-12-31 23:59:59.9 UTC, which is already 00:59 on 1 January 2027 in the
  // log's zone.
  const Case cases[] = {
      {0ns, "2026-01-02 03:04:05 +0000 UTC", kStamp},
      {500ms, "2026-01-02 03:04:05.5 +0000 UTC", kStamp},
      {120ms, "2026-01-02 03:04:05.12 +0000 UTC", kStamp},
      {1ns, "2026-01-02 03:04:05.000000001 +0000 UTC", kStamp},
      {1000ns, "2026-01-02 03:04:05.000001 +0000 UTC", kStamp},
      {123456789ns, "2026-01-02 03:04:05.123456789 +0000 UTC", kStamp},
      {(24h * 363) + 20h + 55min + 54s + 900ms, "2026-12-31 23:59:59.9 +0000 UTC", "01 Jan 27 00:59 CET"},
  };
  AnswerAll(200, "deleted");
  std::string expectedLog;
  for (const auto& c : cases) {
    // The clock is put back after the call, so each offset counts from the same start and they do
    // not add up from case to case.
    const auto start = platform_.clock.Now();
    platform_.clock.Advance(c.after);
    Call(Op::kHeartbeatDelete);
    platform_.clock.Set(start);
    ASSERT_FALSE(Requests().empty());
    const HttpRequest& r = Requests().back();
    EXPECT_EQ(r.method, "DELETE");
    EXPECT_EQ(r.url, "http://agent.example:8080/EP-1/heartbeat");
    EXPECT_EQ(r.body, "");
    std::string stamp;
    for (const auto& h : r.headers) {
      EXPECT_NE(h.name, "Content-Type");
      if (h.name == "Orventa-Agent-Delete-Timestamp") stamp = h.value;
    }
    EXPECT_EQ(stamp, c.stamp);
    // The log is not started afresh in this loop, so the expected text grows by one line per case
    // and is compared as a whole at the end. The last field, <nil>, is printed where an error
    // would stand.
    expectedLog += std::string(c.logStamp) + " Response from AMS  deleted   200   <nil>\n";
  }
  EXPECT_EQ(Requests().size(), std::size(cases));
  EXPECT_EQ(RunLogText(), expectedLog);
}

TEST_F(CommunicationTest, HeartbeatDeleteSucceedsOnlyWithA2xxAnswer) {
  struct Case {
    int status;  // 0: no server
    const char* error;  // nullptr: success
  };
  // The edges matter here: 199 fails and 200 passes, 299 passes and a 302 redirect fails. The last
  // case has no answer at all, so its error comes from the transport.
  const Case cases[] = {
      {200, nullptr}, {204, nullptr}, {299, nullptr}, {199, "the server answered 199 Status 199"},
      {302, "the server answered 302 Status 302"}, {404, "the server answered 404 Status 404"},
      {500, "the server answered 500 Status 500"}, {0, "connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    if (c.status == 0) {
      platform_.http.handler = [](const HttpRequest&) -> Result<HttpResponse> { return Fail("connection refused"); };
    } else {
      platform_.http.handler = [&](const HttpRequest&) -> Result<HttpResponse> {
        HttpResponse r = Answer(c.status, "");
        // The reason phrase ends up in the error after the code, which is why the expected text
        // for 404 reads "404 Status 404".
        r.reason = "Status " + std::to_string(c.status);
        return r;
      };
    }
    const Status result = Service()->SendDeleteHeartbeatRequest(kURL, kEndpoint);
    if (c.error == nullptr) {
      EXPECT_TRUE(result);
    } else {
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().Message().find(c.error), std::string::npos) << result.error().Message();
    }
  }
  // An empty URL must also come back as a failure, so a caller can tell from the status alone that
  // no delete was sent.
  EXPECT_FALSE(Service()->SendDeleteHeartbeatRequest("", kEndpoint));
}

TEST_F(CommunicationTest, ReportsWithoutCertificateChecksAreNotedOnceInTheRunLog) {
  Write(kWatchdogConfig, R"({"ValidateSSLCertificate": false, "DownloadConfig": {"TimeoutMinute": 2}})");
  AnswerAll(200, "ok");
  // The two calls use two separate services, so the note can only stay single because the run
  // remembers it, in certificateCheckOffLogged, and not the service.
  Call(Op::kStatusRecord);
  Call(Op::kHeartbeatDelete);
  const std::string log = RunLogText();
  const std::string note = "Certificate validation of the server reports is off";
  // This has to come before the comparison below: if the note were absent, find and rfind would
  // both return npos and agree. Once it is known to be there, equal positions mean that it occurs
  // exactly once.
  ASSERT_NE(log.find(note), std::string::npos);
  EXPECT_EQ(log.find(note), log.rfind(note));

  FreshRunLog();
  // Clears the memory of the first half. Otherwise the note would be missing below because it had
  // already been written, and the check would say little about the new configuration.
  utils::Run().certificateCheckOffLogged = false;
  Write(kWatchdogConfig, R"({"DownloadConfig": {"TimeoutMinute": 2}})");
  Call(Op::kStatusRecord);
  EXPECT_EQ(RunLogText().find(note), std::string::npos);
}

TEST_F(CommunicationTest, UrlIsTheServiceUrlAsConfiguredAndTheEndpoint) {
  struct Case {
    const char* url;
    const char* endpoint;
    const char* expected;
  };
  // The parts are joined with plain slashes and nothing is tidied or escaped: a trailing slash in
  // the URL gives a double one, a query string ends up in front of the endpoint, and a space in
  // the endpoint stays a space.
  const Case cases[] = {
      {"http://agent.example:8080", "EP-1", "http://agent.example:8080/EP-1/watchdog"},
      {"http://agent.example:8080/", "EP-1", "http://agent.example:8080//EP-1/watchdog"},
      {"https://agent.example/api?x=1", "EP 2", "https://agent.example/api?x=1/EP 2/watchdog"},
      // A host name followed by a port reads as a scheme: the request is made and fails later.
      {"localhost:8080", "EP-1", "localhost:8080/EP-1/watchdog"},
  };
  AnswerAll(204, "");
  for (const auto& c : cases) {
    Call(Op::kStatusRecord, c.url, c.endpoint);
    ASSERT_FALSE(Requests().empty());
    EXPECT_EQ(Requests().back().url, c.expected);
  }
  EXPECT_EQ(Requests().size(), std::size(cases));
}

TEST_F(CommunicationTest, MalformedServiceUrlSendsNothing) {
  struct Case {
    const char* url;
    const char* error;  // as the status record's line gives it
  };
  // A numeric host with a port fails although "localhost:8080" passes in the test above, because a
  // scheme cannot begin with a digit and the colon then falls into the first path segment. In the
  // control character case the URL holds the real byte, while the raw string expects it printed as
  // the four characters \x01.
  const Case cases[] = {
      {"http://agent.example:80x", R"(parse "http://agent.example:80x/EP-1/watchdog": invalid port ":80x" after host)"},
      {"127.0.0.1:8080", R"(parse "127.0.0.1:8080/EP-1/watchdog": first path segment in URL cannot contain colon)"},
      {":8080", R"(parse ":8080/EP-1/watchdog": missing protocol scheme)"},
      {"http://agent.example/%zz", R"(parse "http://agent.example/%zz/EP-1/watchdog": invalid URL escape "%zz")"},
      {"http://agent example", R"(parse "http://agent example/EP-1/watchdog": invalid character " " in host name)"},
      {"http://agent.example\x01", R"(parse "http://agent.example\x01/EP-1/watchdog": net/url: invalid control character in URL)"},
      {"http://[::1/x", R"(parse "http://[::1/x/EP-1/watchdog": missing ']' in host)"},
      {"http://a b@agent.example", R"(parse "http://a b@agent.example/EP-1/watchdog": net/url: invalid userinfo)"},
  };
  AnswerAll(200, "ok");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    FreshRunLog();
    Call(Op::kStatusRecord, c.url);
    Call(Op::kHeartbeatDelete, c.url);
    // Both calls have been made by now, yet there is one line: the delete writes none for a URL
    // that cannot be parsed.
    EXPECT_EQ(RunLogText(), Line(std::string("PostAPIModelToDC() :: Error creating request: ") + c.error));
    // The run summary only announces itself and drops the message silently.
    Call(Op::kRunSummary, c.url);
    EXPECT_EQ(RunLogText(), Line(std::string("PostAPIModelToDC() :: Error creating request: ") + c.error) +
                                Line(std::string("Agent URL is  ") + c.url + "  and the endpoint id is  EP-1"));
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(CommunicationTest, MissingUrlOrEndpointSendsNothingAndSaysSo) {
  struct Case {
    Op op;
    const char* url;
    const char* endpoint;
    const char* line;
  };
  const Case cases[] = {
      {Op::kStatusRecord, "", kEndpoint, "PostAPIModelToDC() :: Agent URL or EndpointID is missing"},
      {Op::kStatusRecord, kURL, "", "PostAPIModelToDC() :: Agent URL or EndpointID is missing"},
      {Op::kRunSummary, "", kEndpoint, "Agent URL or EndpointID is missing, hence cannot send data to ELK."},
      {Op::kRunSummary, kURL, "", "Agent URL or EndpointID is missing, hence cannot send data to ELK."},
      {Op::kHeartbeatDelete, "", kEndpoint,
       "Agent URL or EndpointID is missing, hence cannot send agent uninstall request."},
      {Op::kHeartbeatDelete, kURL, "", "Agent URL or EndpointID is missing, hence cannot send agent uninstall request."},
  };
  AnswerAll(200, "ok");
  std::string expected;
  for (const auto& c : cases) {
    Call(c.op, c.url, c.endpoint);
    // The log is kept across the cases, so each step proves that exactly one line was added. For
    // the run summary this also shows that the check comes before its announcement, which is
    // absent here.
    expected += Line(c.line);
    EXPECT_EQ(RunLogText(), expected);
  }
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(platform_.console.out, "");
}

TEST_F(CommunicationTest, EveryAnswerAndFailureIsOneLineAndNothingIsRetried) {
  struct Case {
    Op op;
    std::function<Result<HttpResponse>(const HttpRequest&)> server;  // empty: the connection is refused
    std::string line;
  };
  // Begins with a colon because it is appended to the method and the quoted URL in the cases
  // below.
  const std::string refused =
      ": dial tcp: connectex: No connection could be made because the target machine actively refused it.";
  // An answer with an error status is still an answer: 500, 503 and 404 are logged with body and
  // code in the same form as a success. Only a call without any answer takes the error form, and a
  // failed host lookup gets the offline mark that a refused connection does not.
  const Case cases[] = {
      {Op::kStatusRecord, [](const HttpRequest&) -> Result<HttpResponse> { return Answer(500, "boom"); },
       "PostAPIModelToDC() :: Response: boom Status: 500"},
      {Op::kRunSummary, [](const HttpRequest&) -> Result<HttpResponse> { return Answer(503, "later"); },
       "Response from ELK  later   503   <nil>"},
      {Op::kHeartbeatDelete, [](const HttpRequest&) -> Result<HttpResponse> { return Answer(404, "gone"); },
       "Response from AMS  gone   404   <nil>"},
      {Op::kStatusRecord, nullptr,
       "PostAPIModelToDC() :: HTTP request failed: Post \"http://agent.example:8080/EP-1/watchdog\"" + refused},
      {Op::kRunSummary, nullptr,
       "Response from ELK and the error is  Post \"http://agent.example:8080/EP-1/agentError\"" + refused},
      {Op::kHeartbeatDelete, nullptr,
       "Response from AMS and the error is  Delete \"http://agent.example:8080/EP-1/heartbeat\"" + refused},
      // An unreachable peer reads as offline.
      {Op::kHeartbeatDelete,
       [](const HttpRequest&) -> Result<HttpResponse> { return Fail("dial tcp: lookup agent.example: no such host"); },
       "Response from AMS and the error is  ErrClientOffline : Delete \"http://agent.example:8080/EP-1/heartbeat\": "
       "dial tcp: lookup agent.example: no such host"},
  };
  for (const auto& c : cases) {
    FreshRunLog();
    if (c.op == Op::kRunSummary) utils::Run().runLog->Write("earlier line\n");
    platform_.http.requests.clear();
    platform_.http.handler = c.server;

    Call(c.op);
    // The fake records a request even when it then fails, so a count of one also rules out a
    // second attempt after a refusal.
    EXPECT_EQ(Requests().size(), 1u) << c.line;
    const std::string announcement = Line("Agent URL is  http://agent.example:8080  and the endpoint id is  EP-1");
    // The run summary's announcement stands before the outcome, and the earlier line is still
    // there afterwards, so sending the log does not empty it.
    EXPECT_EQ(RunLogText(), (c.op == Op::kRunSummary ? "earlier line\n" + announcement : std::string()) + Line(c.line));
  }
  EXPECT_EQ(platform_.console.out, "");
}

// ---- the run summary's text

TEST_F(CommunicationTest, RunSummaryBodyIsTheAgentErrorMessage) {
  auto& run = utils::Run();
  // This action together with a summary that is not empty makes the message carry the summary and
  // not the run log.
  run.actionOption = "healthcheckandrestoreviatask";
  run.runSummary = "EndpointID is EP-1\r\nKorvalis is healthy. \r\n";
  run.runCompleted = true;
  // Moves the clock by a fraction of a second only, so the log lines checked below still begin
  // with kStamp.
  platform_.clock.Advance(123456700ns);
  AnswerAll(200, "stored");
  Call(Op::kRunSummary);

  ASSERT_EQ(Requests().size(), 1u);
  const HttpRequest& r = Requests().front();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "http://agent.example:8080/EP-1/agentError");
  EXPECT_EQ(r.body, wd::testing::ReadTestData("services/communication/golden/agent_error_message_summary.json"));
  EXPECT_EQ(RunLogText(), Line("Agent URL is  http://agent.example:8080  and the endpoint id is  EP-1") +
                              Line("Response from ELK  stored   200   <nil>"));
  EXPECT_EQ(platform_.console.out, "");
}

TEST_F(CommunicationTest, SummaryOrWholeRunLogAndTheCompletionWord) {
  struct Case {
    const char* action;
    const char* summary;
    bool completed;
    bool summarySent;  // otherwise the whole run log
  };
  // The summary is sent only for the combined action and only if it has text. In the last two
  // cases a summary exists but the action is another one, so the whole log goes out; whether the
  // run completed plays no part in that choice.
  const Case cases[] = {
      {"healthcheckandrestoreviatask", "Korvalis is healthy. \r\n", true, true},
      {"healthcheckandrestoreviatask", "Korvalis is healthy. \r\n", false, true},
      {"healthcheckandrestoreviatask", "", true, false},  // emptied because the agent was not healthy
      {"healthcheck", "Korvalis Directory is C:\\K\r\n", true, false},
      {"restore", "Korvalis Directory is C:\\K\r\n", false, false},
  };
  AnswerAll(200, "ok");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + (c.completed ? " completed" : " not completed"));
    FreshRunLog();
    auto& run = utils::Run();
    run.runLog->Write("[02 Jan 26 04:04 CET Korvalis Directory is  C:\\K]\n");
    run.actionOption = c.action;
    run.runSummary = c.summary;
    run.runCompleted = c.completed;
    platform_.http.requests.clear();

    Call(Op::kRunSummary);
    ASSERT_EQ(Requests().size(), 1u);
    const auto body = nlohmann::json::parse(Requests().front().body);
    // When the log is sent it already contains the announcement, because that line is written
    // before the log is read. The line with the server's response comes later and is therefore not
    // part of the text.
    const std::string text =
        c.summarySent ? std::string(c.summary)
                      : "[02 Jan 26 04:04 CET Korvalis Directory is  C:\\K]\n" +
                            Line("Agent URL is  http://agent.example:8080  and the endpoint id is  EP-1");
    // The completion word comes first, then the chosen text. For the second case this gives "
    // Tarvex watchdog completed with status fail \r\n" followed by "Korvalis is healthy. \r\n".
    EXPECT_EQ(body.at("errorTrace"), std::string(" Tarvex watchdog completed with status") +
                                         (c.completed ? " success \r\n" : " fail \r\n") + text);
    EXPECT_EQ(body.at("endpointID"), kEndpoint);
    EXPECT_EQ(body.at("type"), "Agent Offline");
  }
}

TEST_F(CommunicationTest, NothingToSendSendsNothing) {
  AnswerAll(200, "ok");
  // Uses the service directly because Call() would pass the log of the run, and this test needs a
  // null one.
  auto service = Service();
  // No run log to read and no summary to use: only the announcement is written.
  service->SendDatatoELK(nullptr, kURL, kEndpoint);
  EXPECT_TRUE(Requests().empty());
  // The announcement still appears although the log argument was null, so it is written through
  // the run's own log and not through the pointer passed in.
  EXPECT_EQ(RunLogText(), Line("Agent URL is  http://agent.example:8080  and the endpoint id is  EP-1"));
}

TEST_F(CommunicationTest, StatusRecordThatCannotBeWrittenIsNotSent) {
  // Year 10000 has no RFC 3339 form.
  ctx_->SelfhealStatus.SelfHealStartTimeUTC.unixSeconds = 253402300800;
  // The server would accept the record, so the missing request can only come from the failed
  // writing.
  AnswerAll(200, "ok");
  Call(Op::kStatusRecord);
  EXPECT_TRUE(Requests().empty());
  const std::string log = RunLogText();
  // The line carries the writer's error record in its printed form (code, place, cause).
  EXPECT_EQ(log.rfind(std::string(kStamp) + " PostAPIModelToDC() :: Error serializing SelfhealStatus: ErrJSONFailedToSerialize",
                      0),
            0u)
      << log;
  // Looked for separately because the text between the error code at the start and this cause is
  // left open by the test.
  const std::string cause = "year outside of range [0,9999]";
  EXPECT_NE(log.find(cause), std::string::npos) << log;
  // One outcome, no response line after it.
  EXPECT_EQ(log.find("PostAPIModelToDC()", log.find("PostAPIModelToDC()") + 1), std::string::npos) << log;
}

// ---- the endpoint identifier of the backup

TEST_F(CommunicationTest, PrivateEndpointFromTheBackupConfiguration) {
  const std::string backup = "plugin\\watchdog\\backup\\config\\tarvex_agent_core_cfg.json";
  struct Case {
    const char* file;  // nullptr: no backup
    const char* id;
    const char* lineText;
  };
  const Case cases[] = {
      {nullptr, "", "Backup config file does not exist at"},
      {R"({"EndpointID": "EP-backup", "AgentServiceURL": "http://x"})", "EP-backup", "Backup config file exists at"},
      {R"({"AgentServiceURL": "http://x"})", "", "EndpointID does not exist in backup config file"},
      {"{broken", "", "Failed to read backup config file:"},
  };
  // The folders exist in all cases, so the first one lacks nothing but the file itself.
  std::filesystem::create_directories(dirPath_ / "plugin" / "watchdog" / "backup" / "config");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lineText);
    std::filesystem::remove(NativePath(Path(backup)));
    if (c.file != nullptr) Write(backup, c.file);
    // Console text would otherwise carry over, and a line printed for an earlier case could
    // satisfy the search below.
    platform_.console.out.clear();
    // A missing file, a missing key and broken JSON all give an empty identifier, so the caller
    // cannot tell them apart by the result; only the printed line says which it was.
    EXPECT_EQ(Service()->GetPrivateEndpointID(), c.id);
    // These lines are for the operator too: in brackets, on the console as well.
    EXPECT_NE(platform_.console.out.find(std::string("[") + kStamp + " " + c.lineText), std::string::npos)
        << platform_.console.out;
  }
  // The identifier comes from the local file alone, so the service must not have contacted the
  // server in any of the cases.
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
}  // namespace wd::services::communication
