// The HTTP client service: time-outs, proxy choice, offline errors, server errors, the circuit
// breaker and the trace recorder, against the scripted transport (and a real UDP listener).
#include <gtest/gtest.h>

#include <map>

#include "common/circuit/circuit.h"
#include "common/json/json.h"
#include "common/webclient/webclient.h"
#include "fakes/fake_platform.h"
#include "fakes/scoped_env.h"
#include "platform/environment.h"
#include "platform/udp.h"

namespace wd::webclient {
namespace {

using fakes::ScopedEnv;
using platform::HttpProxy;
using platform::ProxyMode;


// A base for tests that need a plausible configuration and change a few fields. The proxy fields
// stay at their defaults, so a test sets just what it is about.
client::Config Defaults() {
  client::Config c;
  c.TimeoutMinute = 30;
  c.ValidateSSLCertificate = true;
  return c;
}

// A positive millisecond value replaces the minutes and is not added to them: 5 minutes and 1 ms
// give 1 ms. With 0 ms the minutes count, and 0 for both gives 0.
TEST(ClientConfig, OverallTimeout) {
  struct Case {
    int minutes, millis;
    std::chrono::milliseconds want;
  } cases[] = {{30, 1500, std::chrono::milliseconds(1500)}, {30, 0, std::chrono::minutes(30)},
               {0, 0, std::chrono::milliseconds(0)}, {5, 1, std::chrono::milliseconds(1)}};
  for (const auto& c : cases) {
    client::Config cfg;
    cfg.TimeoutMinute = c.minutes;
    cfg.TimeoutMillisecond = c.millis;
    EXPECT_EQ(client::OverallTimeout(cfg), c.want);
  }
}

TEST(ClientConfig, TranslationAndJsonKeys) {
  ClientConfig in;
  in.TimeoutMinute = 30;
  in.MaxIdleConns = 20;
  // The order is address, port, user, password, protocol, as the JSON below shows. The two
  // configurations name the fields differently (IP here, Address after Translate), so a new field
  // has to be added to the translation too.
  in.ProxySetting_ = {"proxy1", 3128, "u", "", "http"};
  in.ValidateSSLCertificate = true;
  client::Config out = Translate(in);
  EXPECT_EQ(out.ProxySetting.Address, "proxy1");
  EXPECT_EQ(out.ProxySetting.Port, 3128);
  EXPECT_EQ(out.ProxySetting.UserName, "u");
  EXPECT_EQ(out.MaxConnsPerHost, 0);
  EXPECT_EQ(out.MaxIdleConns, 20);
  EXPECT_TRUE(out.ValidateSSLCertificate);
  // The whole text is compared, so key order and the mixed upper and lower case are part of the
  // check. Fields left unset are still written, as 0, false or null.
  EXPECT_EQ(json::Marshal(out).value(),
            R"({"timeoutMinute":30,"timeoutMillisecond":0,"maxIdleConns":20,"maxIdleConnsPerHost":0,)"
            R"("maxConnsPerHost":0,"idleConnTimeoutMinute":0,"dialTimeoutSecond":0,"dialKeepAliveSecond":0,)"
            R"("TLSHandshakeTimeoutSecond":0,"expectContinueTimeoutSecond":0,"proxy":{"address":"proxy1",)"
            R"("port":3128,"userName":"u","password":"","protocol":"http"},"useIEProxy":false,)"
            R"("ValidateSSLCertificate":true,"TracingConfig":null})");
  ClientConfig back;
  // Reading uses the keys of ClientConfig ("ProxySetting", "IP", "Port"), which differ from those
  // written for client::Config above ("proxy", "address", "port").
  ASSERT_TRUE(json::ReadString(&back, R"({"ProxySetting":{"IP":"p","Port":8080},"TimeoutMillisecond":1500})").has_value());
  EXPECT_EQ(back.ProxySetting_.IP, "p");
  EXPECT_EQ(back.TimeoutMillisecond, 1500);
}

// The order of choice is: the system proxy if asked for, then a valid explicit proxy, then the
// environment variable for the scheme of the URL, else a direct connection. Local addresses and
// matches in NO_PROXY skip the variable.
TEST(ProxyChoice, ExplicitSystemAndEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    client::Proxy explicitProxy;
    bool system;
    const char* url;
    ProxyMode mode;
    const char* server;
    bool credentials;
    const char* user;
    const char* password;
  } cases[] = {
      {"explicit proxy always offers credentials", {}, {"proxy1", 3128, "u", "", "http"}, false,
       "https://srv.example/x", ProxyMode::kNamed, "proxy1:3128", true, "u", ""},
      {"explicit proxy wins over the environment", {{"HTTPS_PROXY", "http://env:1"}}, {"proxy1", 3128, "", "", "http"},
       false, "https://srv.example/x", ProxyMode::kNamed, "proxy1:3128", true, "", ""},
      {"explicit proxy without a scheme is invalid: environment", {{"HTTP_PROXY", "env:8080"}}, {"proxy1", 3128, "u", "p", ""},
       false, "http://srv.example/x", ProxyMode::kNamed, "env:8080", false, "", ""},
      {"system proxy", {{"HTTP_PROXY", "env:8080"}}, {"proxy1", 3128, "", "", "http"}, true, "http://srv.example/",
       ProxyMode::kSystem, "", false, "", ""},
      {"https uses HTTPS_PROXY", {{"HTTP_PROXY", "h:1"}, {"HTTPS_PROXY", "s:2"}}, {}, false, "https://srv.example/",
       ProxyMode::kNamed, "s:2", false, "", ""},
      {"http uses HTTP_PROXY", {{"HTTP_PROXY", "h:1"}, {"HTTPS_PROXY", "s:2"}}, {}, false, "http://srv.example/",
       ProxyMode::kNamed, "h:1", false, "", ""},
      {"lower-case names", {{"https_proxy", "http://low:3"}}, {}, false, "https://srv.example/", ProxyMode::kNamed,
       "low:3", false, "", ""},
      {"credentials and default port in the variable", {{"HTTP_PROXY", "http://me:secret@px"}}, {}, false,
       "http://srv.example/", ProxyMode::kNamed, "px:80", true, "me", "secret"},
      {"never for localhost", {{"HTTP_PROXY", "h:1"}}, {}, false, "http://localhost:8080/", ProxyMode::kDirect, "",
       false, "", ""},
      {"never for loopback", {{"HTTP_PROXY", "h:1"}}, {}, false, "http://127.0.0.1:8080/", ProxyMode::kDirect, "",
       false, "", ""},
      {"never for IPv6 loopback", {{"HTTP_PROXY", "h:1"}}, {}, false, "http://[::1]:8080/", ProxyMode::kDirect, "",
       false, "", ""},
      {"NO_PROXY domain and subdomains", {{"HTTP_PROXY", "h:1"}, {"NO_PROXY", "other, example.com"}}, {}, false,
       "http://api.example.com/", ProxyMode::kDirect, "", false, "", ""},
      {"NO_PROXY leading dot: subdomains only", {{"HTTP_PROXY", "h:1"}, {"no_proxy", ".example.com"}}, {}, false,
       "http://example.com/", ProxyMode::kNamed, "h:1", false, "", ""},
      {"NO_PROXY with a port that differs", {{"HTTP_PROXY", "h:1"}, {"NO_PROXY", "srv.example:8443"}}, {}, false,
       "http://srv.example/", ProxyMode::kNamed, "h:1", false, "", ""},
      {"NO_PROXY star", {{"HTTP_PROXY", "h:1"}, {"NO_PROXY", "*"}}, {}, false, "http://srv.example/",
       ProxyMode::kDirect, "", false, "", ""},
      {"nothing set", {}, {}, false, "http://srv.example/", ProxyMode::kDirect, "", false, "", ""},
  };
  for (const auto& c : cases) {
    // Must stay alive until ProxyFor has returned, as the choice depends on the variables set
    // here.
    ScopedEnv env(c.env);
    client::Config cfg = Defaults();
    cfg.ProxySetting = c.explicitProxy;
    cfg.UseIEProxy = c.system;
    HttpProxy p = client::ProxyFor(cfg, c.url);
    EXPECT_EQ(p.mode, c.mode) << c.name;
    EXPECT_EQ(p.server, c.server) << c.name;
    EXPECT_EQ(p.sendCredentials, c.credentials) << c.name;
    EXPECT_EQ(p.username, c.user) << c.name;
    EXPECT_EQ(p.password, c.password) << c.name;
  }
}

// The wording alone decides, so a changed transport message can change the result. "connection
// refused" counts as offline, while the longer Windows text "actively refused it" does not.
TEST(OfflineErrors, ClassifiedByTheWordsOfTheError) {
  struct Case {
    const char* text;
    bool offline;
  } cases[] = {
      {"Post \"http://x\": dial tcp 127.0.0.1:1: connectex: No connection could be made because the target machine "
       "actively refused it.", false},
      {"Post \"http://x\": read tcp 127.0.0.1:9: wsarecv: An existing connection was forcibly closed by the remote host.",
       true},
      {"Get \"http://x\": dial tcp 10.0.0.1:80: i/o timeout", true},
      {"Get \"http://x\": dial tcp: lookup nohost.invalid: no such host", true},
      {"dial tcp: connect: connection refused", true},
      {"x509: certificate signed by unknown authority", false},
  };
  for (const auto& c : cases) {
    // Every case carries the same code 7, so a difference in the result can come from the text
    // alone.
    Error e = ClassifyOffline(Error(c.text, 7));
    if (c.offline) {
      EXPECT_EQ(e.Message(), std::string("ErrClientOffline : ") + c.text);
      // The prefix changes the message but keeps the code, so callers can still test for the
      // original error.
      EXPECT_TRUE(e.Is(7));
    } else {
      EXPECT_EQ(e.Message(), c.text);
    }
  }
}

// The body repeats the code, so a test can tell that the response it got belongs to the status it
// asked for.
platform::HttpResponse Status(int code) {
  platform::HttpResponse r;
  r.status = code;
  r.body = "body " + std::to_string(code);
  return r;
}

TEST(HttpClientService, ServerErrorsAreResponsesAndTransportErrorsAreClassified) {
  fakes::FakePlatform fp;
  // Holds the environment for the length of the test. The direct connection expected below depends
  // on no proxy variable being in force.
  ScopedEnv env;
  // Registered hosts and their breakers are shared by the whole process, so what another test left
  // must go first.
  circuit::Clear();
  ClientConfig cfg;
  cfg.TimeoutMinute = 30;
  cfg.DialTimeoutSecond = 100;
  cfg.ValidateSSLCertificate = true;
  auto service = NewTLSClientService(cfg);
  // The client is made by the first Do, so there is nothing yet to set a redirect policy on. The
  // same call succeeds at the end of this test.
  EXPECT_FALSE(service->SetCheckRedirect(nullptr).has_value());  // not created yet

  for (int code : {200, 404, 503}) {
    // Captures the loop variable by reference, so this handler is good for its own turn only.
    // After the loop another one is set before the next Do.
    fp.http.handler = [&](const platform::HttpRequest&) -> Result<platform::HttpResponse> { return Status(code); };
    auto r = service->Do({"POST", "https://srv.example/agent", {}, "{}"});
    ASSERT_TRUE(r.has_value()) << code;
    // 404 and 503 arrive as values, not errors: an error from Do means that no response came, and
    // callers must look at the status themselves.
    EXPECT_EQ(r->status, code);
    EXPECT_EQ(r->body, "body " + std::to_string(code));
  }
  const auto& opts = fp.http.options.back();
  // TimeoutMillisecond was left at 0, so the 30 minutes apply. The limit for connecting is
  // separate and comes from DialTimeoutSecond.
  EXPECT_EQ(opts.timeout, std::chrono::minutes(30));
  EXPECT_EQ(opts.connectTimeout, std::chrono::seconds(100));
  EXPECT_TRUE(opts.validateCertificate);
  EXPECT_EQ(opts.proxy.mode, ProxyMode::kDirect);

  fp.http.handler = [](const platform::HttpRequest&) -> Result<platform::HttpResponse> {
    return Fail("dial tcp 10.1.1.1:443: i/o timeout", 12002);
  };
  auto offline = service->Do({"POST", "https://srv.example/agent", {}, ""});
  ASSERT_FALSE(offline.has_value());
  // The message is built in two steps: the transport error first gets the method and URL in front,
  // then "i/o timeout" makes it an offline error with its own prefix. The code 12002 passes
  // through both.
  EXPECT_EQ(offline.error().Message(), "ErrClientOffline : Post \"https://srv.example/agent\": dial tcp 10.1.1.1:443: i/o timeout");
  EXPECT_TRUE(offline.error().Is(12002));
  ASSERT_TRUE(service->SetCheckRedirect(platform::DefaultRedirectPolicy()).has_value());
}

TEST(CircuitBreaker, OpensAfterFailuresAndTriesAgainLater) {
  fakes::FakePlatform fp;
  ScopedEnv env;
  circuit::Clear();
  // The key is the host with its port, just as it stands in the URL requested below. Without this
  // entry the breaker would not apply to the host.
  circuit::Register("srv.example:8443", {true, nullptr});
  int status = 500;
  // Reads status by reference, so the assignments further down change the answer without a new
  // handler.
  fp.http.handler = [&](const platform::HttpRequest&) -> Result<platform::HttpResponse> { return Status(status); };
  auto service = NewTLSClientService({});
  const platform::HttpRequest req{"GET", "https://srv.example:8443/x", {}, ""};
  // Each 500 counts as a failure although Do returns it as a normal response. The breaker opens
  // with the last turn, so that request still gets its answer and the next one is rejected.
  for (int i = 0; i < circuit::kFailureThreshold; ++i) {
    auto r = service->Do(req);
    ASSERT_TRUE(r.has_value());  // server failures still reach the caller
    EXPECT_EQ(r->status, 500);
  }
  // Taken after the breaker opened, so that an unchanged count proves the rejected request did not
  // reach the transport.
  const auto sent = fp.http.requests.size();
  auto rejected = service->Do(req);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().Message(), circuit::kOpenError);
  EXPECT_EQ(fp.http.requests.size(), sent);  // nothing sent while open

  // The breaker follows the fake clock, so the test does not wait. Once exactly the open interval
  // has passed a request is let through, and its 200 closes the breaker.
  fp.clock.Advance(circuit::kOpenInterval);
  status = 200;
  ASSERT_TRUE(service->Do(req).has_value());
  EXPECT_EQ(circuit::BreakerFor("srv.example:8443").CurrentState(), circuit::Breaker::State::kClosed);

  // A host that is not registered never trips.
  status = 500;
  // Ten requests prove something only while kFailureThreshold is below ten, since a breaker would
  // show itself on the request after the threshold. Raise the count if the threshold grows.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(service->Do({"GET", "https://other.example/", {}, ""}).has_value());
  // Removes the registration again, so that later tests in this process do not run into it.
  circuit::Clear();
}

// Tracing has two switches, the variable TRACING_ENABLED and the flag in the configuration, and
// needs both. If either is off the result is a success holding a null recorder; an unknown type
// with both on is an error.
TEST(Tracing, RecorderIsMadeOnlyWhenSwitchedOnAndValid) {
  fakes::FakePlatform fp;
  tracing::Config xray{"xray", "", true, "", "watchdog", "1.0"};
  tracing::Config other{"zipkin", "", true, "", "", ""};
  tracing::Config off{"xray", "", false, "", "", ""};
  struct Case {
    std::optional<std::string> env;
    std::optional<tracing::Config> config;
    bool recorder;
    // An empty text means that no error is expected; the loop tests its first character.
    const char* error;
  } cases[] = {
      {std::nullopt, xray, false, ""}, {"false", xray, false, ""},    {"TRUE", xray, true, ""},
      {"true", off, false, ""},        {"true", std::nullopt, false, ""},
      {"true", other, false, "tracing type zipkin is not a valid option"},
  };
  for (const auto& c : cases) {
    ScopedEnv env(std::map<std::string, std::optional<std::string>>{{"TRACING_ENABLED", c.env}});
    auto r = tracing::NewRecorder(c.config);
    if (*c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.error);
      ClientConfig cfg;
      cfg.TracingConfig = c.config;
      auto service = NewTLSClientService(cfg);
      // The wrong tracing type is reported through TracingError, which is read after Create
      // because the recorder is made there and not in the constructor function.
      service->Create();
      ASSERT_TRUE(service->TracingError().has_value());
      EXPECT_EQ(service->TracingError()->Message(), c.error);
      // r holds an error here, so the checks below, which read its value, must be skipped.
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r != nullptr, c.recorder);
  }
}

TEST(Tracing, EachRequestSendsASegmentToTheDaemon) {
  fakes::FakePlatform fp;
  // Port 0 lets the system pick a free one, which LocalPort then gives to the configuration. The
  // socket must be bound before the request, because a UDP datagram sent to a port without a
  // listener is lost.
  auto listener = platform::UdpSocket::Bind("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value()) << listener.error().Message();
  ScopedEnv env(std::map<std::string, std::optional<std::string>>{{"TRACING_ENABLED", "true"}});
  ClientConfig cfg;
  cfg.TracingConfig = tracing::Config{"xray", "", true, "127.0.0.1:" + std::to_string((*listener)->LocalPort()),
                                      "watchdog", "1.0.264"};
  fp.http.handler = [](const platform::HttpRequest&) -> Result<platform::HttpResponse> { return Status(503); };
  auto service = NewTLSClientService(cfg);
  ASSERT_TRUE(service->Do({"POST", "https://srv.example/agent/v1", {}, "{}"}).has_value());

  // The datagram waits in the socket's buffer, so reading after Do is enough. The time limit makes
  // a missing segment fail the test instead of hanging it.
  auto datagram = (*listener)->Receive(std::chrono::seconds(5));
  ASSERT_TRUE(datagram.has_value()) << datagram.error().Message();
  const std::string header = "{\"format\": \"json\", \"version\": 1}\n";
  // An assertion that stops the test, because the substr below throws if the datagram is shorter
  // than the header.
  ASSERT_EQ(datagram->substr(0, header.size()), header);
  auto doc = json::ParseFirst(datagram->substr(header.size()));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["name"], "watchdog");
  EXPECT_EQ((*doc)["http"]["request"]["method"], "POST");
  EXPECT_EQ((*doc)["http"]["request"]["url"], "https://srv.example/agent/v1");
  EXPECT_EQ((*doc)["http"]["response"]["status"], 503);
  // The 503 marks the segment as a fault, although Do returned it as a normal response.
  EXPECT_EQ((*doc)["fault"], true);
  EXPECT_EQ((*doc)["service"]["version"], "1.0.264");
  EXPECT_EQ((*doc)["id"].get<std::string>().size(), 16u);
  const std::string trace = (*doc)["trace_id"];
  // "1-", 8 hex digits for the time, "-" and 24 more digits: 2 + 8 + 1 + 24 = 35.
  EXPECT_EQ(trace.size(), 35u);
  EXPECT_EQ(trace.substr(0, 2), "1-");
  // Equal times are allowed, as the clock need not move between the start and the end of a
  // request.
  EXPECT_GE((*doc)["end_time"].get<double>(), (*doc)["start_time"].get<double>());
}

}  // namespace
}  // namespace wd::webclient
