// The HTTP client service as the reports use it, over the real WinHTTP transport under Wine and
// the local servers: headers and bodies, time-outs, proxies, offline texts, server errors,
// redirects, the certificate switch and the trace recorder.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "common/webclient/webclient.h"
#include "fakes/scoped_env.h"
#include "platform/environment.h"
#include "platform/udp.h"
#include "platform/win32/platform_win32.h"
#include "windows/http/local_servers.h"

namespace wd::webclient {
namespace {

using fakes::ScopedEnv;
using platform::HttpRequest;


// Each test builds a client service from a configuration, sends requests to the local servers and
// compares the response or the error text. The fixture reads the server ports in SetUp, and the
// URL helpers build on them, so they give usable addresses only after that. A test takes a copy of
// the default configuration and changes just the fields it is about. It sets up its environment
// variables before it creates the service, so that proxy and tracing settings are in place
// whenever they are read.
class WebClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    auto servers = platform::ReadServers(why);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with ports of
    // 0.
    ASSERT_TRUE(servers) << why;
    servers_ = *servers;
  }
  std::string Plain(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(servers_.http) + std::string(path);
  }
  std::string Secure(std::string_view path) const {
    return "https://localhost:" + std::to_string(servers_.https) + std::string(path);
  }
  static ClientConfig Defaults() {
    // Returned by value, so a test may alter its copy without touching another test's settings.
    ClientConfig c;  // the values the reports use
    c.MaxIdleConns = 20;
    c.MaxIdleConnsPerHost = 20;
    c.IdleConnTimeoutMinute = 3;
    c.TimeoutMinute = 30;
    c.DialTimeoutSecond = 100;
    c.DialKeepAliveSecond = 30;
    c.TLSHandshakeTimeoutSecond = 30;
    c.ExpectContinueTimeoutSecond = 1;
    c.ValidateSSLCertificate = true;
    return c;
  }

  // As a member it is built before SetUp and lives until the fixture is destroyed, which covers
  // the whole test body.
  platform::ScopedPlatform platform_{platform::win32::Win32Platform()};
  platform::LocalServers servers_;
};

TEST_F(WebClientTest, HeadersBodiesAndServerErrors) {
  ScopedEnv env;
  auto service = NewTLSClientService(Defaults());
  // The echo server answers with JSON describing the request it received, so the checks below see
  // what really arrived and not what was meant to be sent.
  auto r = service->Do({"POST", Plain("/echo"), {{"Content-Type", "application/json"}, {"X-Endpoint-Id", "ep-1"}},
                        R"({"k":"v"})"});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->status, 200);
  auto echo = nlohmann::json::parse(r->body);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], R"({"k":"v"})");
  bool sawHeader = false;
  // The transport may add headers of its own, so the loop looks for one name and value pair
  // instead of comparing the list; the |= keeps an earlier match.
  for (const auto& h : echo["headers"]) sawHeader |= h[0] == "X-Endpoint-Id" && h[1] == "ep-1";
  EXPECT_TRUE(sawHeader);

  for (int code : {404, 500, 503}) {
    auto s = service->Do({"GET", Plain("/status/" + std::to_string(code)), {}, ""});
    ASSERT_TRUE(s.has_value()) << code;  // a server error is a response, not an error
    EXPECT_EQ(s->status, code);
  }
}

TEST_F(WebClientTest, TimeoutInMilliseconds) {
  ScopedEnv env;
  ClientConfig cfg = Defaults();
  cfg.TimeoutMillisecond = 500;  // wins over the 30 minutes
  // The path asks for 4000 ms against a limit of 500 ms, a margin wide enough for a slow machine.
  auto r = NewTLSClientService(cfg)->Do({"GET", Plain("/slow?ms=4000"), {}, ""});
  ASSERT_FALSE(r.has_value());
  // rfind with position 0 can match only at the start, so a result of 0 means that the message
  // begins with this prefix.
  EXPECT_EQ(r.error().Message().rfind("Get \"" + Plain("/slow?ms=4000") + "\": ", 0), 0u) << r.error().Message();
  EXPECT_NE(r.error().Message().find("Client.Timeout exceeded"), std::string::npos) << r.error().Message();
}

TEST_F(WebClientTest, OfflineTextsForUnreachablePeers) {
  ScopedEnv env;
  auto service = NewTLSClientService(Defaults());
  // The Windows wording of a refused connection names none of the offline words.
  const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(servers_.closed) + "/";
  auto refused = service->Do({"POST", refusedUrl, {}, "x"});
  ASSERT_FALSE(refused.has_value());
  // The whole text is compared, so an "ErrClientOffline : " prefix here would fail the test.
  EXPECT_EQ(refused.error().Message(), "Post \"" + refusedUrl + "\": dial tcp 127.0.0.1:" +
                                           std::to_string(servers_.closed) +
                                           ": connectex: No connection could be made because the target machine "
                                           "actively refused it.");
  const std::string unknownUrl = std::string("http://") + platform::kUnresolvable + "/";
  auto unknown = service->Do({"GET", unknownUrl, {}, ""});
  ASSERT_FALSE(unknown.has_value());
  // A failed lookup does get the offline prefix, and the text names the host looked up because
  // there is no address to dial.
  EXPECT_EQ(unknown.error().Message(), "ErrClientOffline : Get \"" + unknownUrl + "\": dial tcp: lookup " +
                                           platform::kUnresolvable + ": no such host");
}

TEST_F(WebClientTest, ExplicitProxyWithBasicCredentials) {
  ScopedEnv env;
  ClientConfig cfg = Defaults();
  // The empty password still counts: the proxy expects the encoded pair "u:", as in
  // kProxyCredentials.
  cfg.ProxySetting_ = {"127.0.0.1", servers_.proxy, "u", "", "http"};
  const std::string url = "http://" + std::string(platform::kBehindProxy) + ":" + std::to_string(servers_.http) + "/echo";
  auto r = NewTLSClientService(cfg)->Do({"GET", url, {}, ""});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->status, 200);  // only the proxy (with our credentials) reaches this origin
}

TEST_F(WebClientTest, EnvironmentProxyNoProxyAndLoopbackBypass) {
  // The environment names a proxy where nothing listens: a request that used it would be refused.
  const std::string deadProxy = "127.0.0.1:" + std::to_string(servers_.closed);
  {
    ScopedEnv env({{"HTTP_PROXY", deadProxy}});
    auto direct = NewTLSClientService(Defaults())->Do({"GET", Plain("/status/200"), {}, ""});
    ASSERT_TRUE(direct.has_value()) << direct.error().Message();  // loopback never goes through a proxy
    const std::string remote = std::string("http://") + platform::kBehindProxy + "/";
    auto viaProxy = NewTLSClientService(Defaults())->Do({"GET", remote, {}, ""});
    ASSERT_FALSE(viaProxy.has_value());
    // A direct attempt would have failed in the name lookup, so the refusal shows that the proxy
    // was tried.
    EXPECT_NE(viaProxy.error().Message().find("actively refused"), std::string::npos) << viaProxy.error().Message();
  }
  {
    // This block uses the lower-case variable and a full URL, where the one above has upper case
    // and a bare host and port; both forms must work.
    ScopedEnv env({{"http_proxy", "http://127.0.0.1:" + std::to_string(servers_.openProxy)}});
    const std::string remote =
        "http://" + std::string(platform::kBehindProxy) + ":" + std::to_string(servers_.http) + "/status/204";
    auto viaProxy = NewTLSClientService(Defaults())->Do({"GET", remote, {}, ""});
    ASSERT_TRUE(viaProxy.has_value()) << viaProxy.error().Message();
    EXPECT_EQ(viaProxy->status, 204);
  }
  {
    // The first entry does not match the host, so the bypass depends on the second one, a domain
    // suffix with a leading dot.
    ScopedEnv env({{"HTTP_PROXY", deadProxy}, {"NO_PROXY", "example.org,.invalid"}});
    const std::string remote = std::string("http://") + platform::kUnresolvable + "/";
    auto bypassed = NewTLSClientService(Defaults())->Do({"GET", remote, {}, ""});
    ASSERT_FALSE(bypassed.has_value());
    // Direct, so the name lookup fails (offline), instead of the refused proxy.
    EXPECT_EQ(bypassed.error().Message().rfind("ErrClientOffline : ", 0), 0u) << bypassed.error().Message();
  }
}

TEST_F(WebClientTest, RedirectsFollowedUpToTen) {
  ScopedEnv env;
  auto service = NewTLSClientService(Defaults());
  auto ok = service->Do({"GET", Plain("/redirect/9"), {}, ""});
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(ok->status, 200);
  // The body shows that the last page was reached, not just some answer along the way.
  EXPECT_EQ(ok->body, "chain end");
  auto tooMany = service->Do({"GET", Plain("/redirect/12"), {}, ""});
  ASSERT_FALSE(tooMany.has_value());
  // The error names the URL first asked for, not the hop at which the client stopped.
  EXPECT_EQ(tooMany.error().Message(), "Get \"" + Plain("/redirect/12") + "\": stopped after 10 redirects");
}

TEST_F(WebClientTest, CertificateSwitch) {
  ScopedEnv env;
  ClientConfig strict = Defaults();
  auto refused = NewTLSClientService(strict)->Do({"GET", Secure("/status/200"), {}, ""});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().Message().find("tls: "), std::string::npos) << refused.error().Message();
  ClientConfig lax = Defaults();
  lax.ValidateSSLCertificate = false;
  // Same URL as above with only the switch changed, so the earlier failure must come from the
  // certificate check.
  auto accepted = NewTLSClientService(lax)->Do({"GET", Secure("/status/200"), {}, ""});
  ASSERT_TRUE(accepted.has_value()) << accepted.error().Message();
  EXPECT_EQ(accepted->status, 200);
}

TEST_F(WebClientTest, TraceDocumentReachesTheDaemon) {
  // Port 0 lets the system pick a free port; the socket must be bound before the configuration is
  // filled in, because its port goes into the daemon address.
  auto listener = platform::UdpSocket::Bind("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value()) << listener.error().Message();
  ScopedEnv env(std::map<std::string, std::optional<std::string>>{{"TRACING_ENABLED", "true"}});
  ClientConfig cfg = Defaults();
  cfg.TracingConfig = tracing::Config{"xray", "", true, "127.0.0.1:" + std::to_string((*listener)->LocalPort()),
                                      "tarvex-watchdog", "1.0.264"};
  auto service = NewTLSClientService(cfg);
  ASSERT_TRUE(service->Do({"GET", Plain("/status/200"), {}, ""}).has_value());
  // Checked before the wait, so a tracing failure is reported itself and not only as a missing
  // datagram.
  EXPECT_FALSE(service->TracingError().has_value());
  auto datagram = (*listener)->Receive(std::chrono::seconds(10));
  ASSERT_TRUE(datagram.has_value()) << datagram.error().Message();
  auto newline = datagram->find('\n');
  // Must be fatal: npos + 1 wraps to 0, and the parse below would then start at the header again.
  ASSERT_NE(newline, std::string::npos);
  // Comparing parsed JSON ignores key order and spacing in the header line.
  EXPECT_EQ(nlohmann::json::parse(datagram->substr(0, newline)), nlohmann::json::parse(R"({"format":"json","version":1})"));
  auto doc = nlohmann::json::parse(datagram->substr(newline + 1));
  EXPECT_EQ(doc["name"], "tarvex-watchdog");
  EXPECT_EQ(doc["http"]["request"]["url"], Plain("/status/200"));
  EXPECT_EQ(doc["http"]["response"]["status"], 200);
}

}  // namespace
}  // namespace wd::webclient
