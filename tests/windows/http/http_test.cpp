// The WinHTTP transport under Wine against the local servers that servers.py runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/paths.h"
#include "windows/http/local_servers.h"
#include "platform/http.h"
#include "platform/win32/backends_http.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/win32.h"

namespace wd::platform {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Drives the WinHTTP transport through RoundTrip and Send and checks both the result and what the
// servers report having received. SetUp loads the server ports into servers_, from which Plain,
// Secure and ProxyServer build addresses. Requests to /echo paths are answered with a JSON
// description of the request, which ParseEcho turns into an Echo. Requests through the proxy carry
// a Token in their path, so that ProxySaw can pick them out of the proxy's log afterwards.
// RunningUnderWine, which looks for an ntdll export that Wine has and Windows lacks, selects the
// expectation where the two behave differently.
bool RunningUnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Compares header names without regard to ASCII case. The size check must come first, because this
// form of std::equal reads as many characters from b as a has.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values, which a plain char can hold for bytes
           // above 0x7F, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// What the echo endpoint saw.
struct Echo {
  std::string method;
  // The request target as the server received it. It is usually a path with its query, but can be
  // a whole URL when the client sends the absolute form.
  std::string target;
  std::string body;
  // Identifies the client's end of the connection. Two requests with equal values are taken to
  // have come over the same connection.
  std::string client;
  // A list and not a map, since a name may occur several times and the order of its values
  // matters.
  std::vector<HttpHeader> headers;

  // Collects the values under a name in the order they arrived. An absent header gives an empty
  // list, so comparing the whole list also catches a value that was sent twice.
  std::vector<std::string> All(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& h : headers) {
      if (SameName(h.name, name)) values.push_back(h.value);
    }
    return values;
  }
  // Gives the first value, or nullopt if the header is absent, which keeps a missing header apart
  // from one with an empty value.
  std::optional<std::string> Header(std::string_view name) const {
    auto values = All(name);
    if (values.empty()) return std::nullopt;
    return values.front();
  }
};

// Text that is not JSON, or that lacks one of the keys, throws, and googletest reports that as a
// failure of the test. Tests therefore check that a response came back before they pass its body
// here.
Echo ParseEcho(const std::string& body) {
  json j = json::parse(body);
  Echo e{j.at("method").get<std::string>(),
         j.at("target").get<std::string>(),
         j.at("body").get<std::string>(),
         j.at("client").get<std::string>(),
         {}};
  // Each header arrives as a two-element array, name first and value second.
  for (const auto& h : j.at("headers")) e.headers.push_back({h.at(0).get<std::string>(), h.at(1).get<std::string>()});
  return e;
}

// The bytes /big serves (the same rule as servers.py's pattern()).
std::string Pattern(std::size_t size) {
  std::string block;
  // The values run 3, 10, 17 and so on; i = 35 gives 248 and i = 36 wraps to 255 % 251 = 4. As 7
  // and 251 share no factor, each value from 0 to 250 occurs exactly once in a block. A lost,
  // repeated or swapped piece of a download therefore shows up unless it is shifted by a multiple
  // of 251 bytes.
  for (int i = 0; i < 251; ++i) block += static_cast<char>((i * 7 + 3) % 251);
  std::string out;
  while (out.size() < size) out += block;
  // Whole blocks overshoot the size, so the end is cut: for 1000 bytes the loop stops at 1004 and
  // four are dropped.
  out.resize(size);
  return out;
}

class WinHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    auto servers = ReadServers(why);
    // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on
    // with ports that were not read.
    ASSERT_TRUE(servers) << why;
    servers_ = *servers;
  }

  std::string Plain(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(servers_.http) + std::string(path);
  }
  // Wine matches only DNS names of a certificate, never IP addresses: always "localhost".
  std::string Secure(std::string_view path) const {
    return "https://localhost:" + std::to_string(servers_.https) + std::string(path);
  }
  std::string ProxyServer() const { return "127.0.0.1:" + std::to_string(servers_.proxy); }
  // A token unique to this test and process, so the proxy's record of its requests can be told apart.
  static std::string Token() {
    // Two calls within one clock tick give the same text, so tests that loop over several cases
    // append a suffix of their own to tell them apart.
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64());
  }

  // Uses RoundTrip, so a redirect comes back as the response instead of being followed. Tests that
  // want redirects followed call Send themselves.
  static Result<HttpResponse> Get(const std::string& url, const HttpOptions& options = {}) {
    return Win32Http().RoundTrip(HttpRequest{"GET", url, {}, {}}, options);
  }

  // What the proxy recorded for targets that contain `token`, in order.
  std::vector<json> ProxySaw(const std::string& token) const {
    // Here the proxy is addressed as an ordinary server: the URL names its own port, and /log
    // returns its record as a JSON array.
    auto log = Get("http://" + ProxyServer() + "/log");
    // An ASSERT macro returns without a value and cannot be used in a function that returns one.
    // The failure is recorded here, and the empty list below lets the caller carry on.
    EXPECT_TRUE(log.has_value()) << log.error().Message();
    std::vector<json> seen;
    if (!log) return seen;
    for (const auto& entry : json::parse(log->body)) {
      // This is a substring match, so a token also finds longer tokens that begin with it. The log
      // keeps entries of earlier requests, which is why the tests look up a token and do not count
      // the whole log.
      if (entry.at("target").get<std::string>().find(token) != std::string::npos) seen.push_back(entry);
    }
    return seen;
  }

  LocalServers servers_;
};

// ---- Exchanges -----------------------------------------------------------------------------------

TEST_F(WinHttpTest, SendsMethodHeadersAndBodyAsGiven) {
  struct Case {
    std::string method;
    std::string target;
    std::vector<HttpHeader> headers;
    std::string body;
  };
  // The cases cover repeated headers, a User-Agent and a Content-Length given by the caller, an
  // empty POST, and bytes outside ASCII. The PUT literal is split before the "e" because a hex
  // escape takes in every hex digit that follows it.
  const Case cases[] = {
      {"GET", "/echo?q=1&r=two", {{"X-Agent-Id", "agent-7"}, {"Accept", "application/json"}}, ""},
      {"POST",
       "/echo/report",
       {{"Content-Type", "application/json"}, {"Authorization", "Bearer t0k3n"}},
       R"({"status":"healthy","count":3})"},
      {"PUT",
       "/echo/put",
       {{"Content-Type", "text/plain; charset=utf-8"}},
       "gr\xC3\xBC\xC3\x9F"
       "e\nline two\x01\x02"},
      {"DELETE", "/echo/heartbeat/42", {{"X-Multi", "first"}, {"X-Multi", "second"}}, ""},
      {"POST", "/echo/empty", {{"User-Agent", "Korvalis-Test/2"}}, ""},
      {"POST", "/echo/sized", {{"Content-Length", "6"}}, "sized!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = Win32Http().RoundTrip(HttpRequest{c.method, Plain(c.target), c.headers, c.body}, {});
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->status, 200);
    Echo echo = ParseEcho(r->body);
    EXPECT_EQ(echo.method, c.method);
    EXPECT_EQ(echo.target, c.target);
    EXPECT_EQ(echo.body, c.body);
    // Values are grouped by name before comparing, so the two X-Multi headers become one expected
    // list, first then second. Headers the transport adds under other names are not looked at.
    std::map<std::string, std::vector<std::string>> expected;
    for (const auto& h : c.headers) expected[h.name].push_back(h.value);
    for (const auto& [name, values] : expected) EXPECT_EQ(echo.All(name), values) << name;
    // A GET or DELETE without a body need not state a length, but an empty POST must say 0. The
    // length counts bytes: the PUT body has 18, with two each for its two non-ASCII letters. For
    // /echo/sized the caller's own header must not be doubled.
    if (!c.body.empty() || c.method == "POST") {
      EXPECT_EQ(echo.Header("Content-Length"), std::to_string(c.body.size()));
    }
  }
}

TEST_F(WinHttpTest, SendsTheTargetEscapedOnceAndWithoutFragment) {
  // Spaces and UTF-8 bytes are escaped, but an existing escape is left as it is: %2F must not turn
  // into %252F, nor %41 into A. The part from # onwards is not sent to the server.
  const std::pair<std::string, std::string> cases[] = {
      {"/echo/a b/\xC3\xBC?q=\xC3\xA4 x", "/echo/a%20b/%C3%BC?q=%C3%A4%20x"},
      {"/echo/already%2Fescaped?x=%41", "/echo/already%2Fescaped?x=%41"},
      {"/echo/page#section", "/echo/page"},
  };
  for (const auto& [given, sent] : cases) {
    SCOPED_TRACE(given);
    auto r = Get(Plain(given));
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(ParseEcho(r->body).target, sent);
  }
}

TEST_F(WinHttpTest, ReturnsReasonAndHeadersInTheirOrder) {
  auto r = Get(Plain("/headers"));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->reason, "Everything Fine");
  EXPECT_EQ(r->body, "headers");
  // Only the X- headers are compared, so others in the response do not matter. Both X-Multi lines
  // must stay separate entries, in the order they were sent.
  std::vector<HttpHeader> custom;
  std::copy_if(r->headers.begin(), r->headers.end(), std::back_inserter(custom),
               [](const HttpHeader& h) { return h.name.rfind("X-", 0) == 0; });
  const std::vector<HttpHeader> expected = {
      {"X-First", "one"}, {"X-Second", "two"}, {"X-Multi", "a"}, {"X-Multi", "b"}, {"X-Spaced", "padded value"}};
  EXPECT_EQ(custom, expected);
  // Response headers are found whatever the case of the name asked for. The value 7 is the length
  // of the body "headers".
  EXPECT_EQ(r->Header("content-length"), "7");
  EXPECT_EQ(r->Header("x-first"), "one");
}

TEST_F(WinHttpTest, ErrorStatusesComeBackAsResponses) {
  const std::pair<int, std::string> cases[] = {
      {404, "Not Found"}, {500, "Internal Server Error"}, {503, "Service Unavailable"}};
  for (const auto& [status, reason] : cases) {
    SCOPED_TRACE(status);
    // Send is used here to show that its redirect handling passes error statuses through: a 404 or
    // 500 is a response with its reason and body, not a failed result.
    auto r = Win32Http().Send(HttpRequest{"GET", Plain("/status/" + std::to_string(status)), {}, {}}, {});
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->reason, reason);
    EXPECT_EQ(r->body, "status " + std::to_string(status));
  }
}

TEST_F(WinHttpTest, ReusesTheConnectionAndKeepsNoCookies) {
  auto cookie = Get(Plain("/cookie"));
  ASSERT_TRUE(cookie.has_value()) << cookie.error().Message();
  // Must hold before the rest means anything: if the server had set no cookie, its absence from
  // the later requests would prove nothing.
  ASSERT_EQ(cookie->Header("Set-Cookie"), "session=abc; Path=/");
  auto first = Get(Plain("/echo/1"));
  auto second = Get(Plain("/echo/2"));
  ASSERT_TRUE(first.has_value() && second.has_value());
  Echo a = ParseEcho(first->body);
  Echo b = ParseEcho(second->body);
  // Each Get makes its own call to Win32Http(), so an equal client shows that connections outlive
  // a single call.
  EXPECT_EQ(a.client, b.client) << "the second request should reuse the first one's connection";
  EXPECT_EQ(a.Header("Cookie"), std::nullopt);
  EXPECT_EQ(b.Header("Cookie"), std::nullopt);
}

// ---- Redirects -----------------------------------------------------------------------------------

TEST_F(WinHttpTest, RoundTripReturnsARedirectAsItCame) {
  auto r = Get(Plain("/redirect/1"));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->status, 302);
  // The Location value stays relative, just as the server sent it; RoundTrip does not resolve it
  // against the request's URL.
  EXPECT_EQ(r->Header("Location"), "/redirect/0");
}

TEST_F(WinHttpTest, SendFollowsRedirectsUpToTen) {
  // /redirect/N answers N redirects, relative and absolute in turn, then 200. Ten redirects
  // would need an eleventh request, which the policy refuses.
  const std::pair<int, const char*> cases[] = {
      {1, nullptr}, {4, nullptr}, {9, nullptr}, {10, "stopped after 10 redirects"}, {12, "stopped after 10 redirects"}};
  for (const auto& [hops, failure] : cases) {
    SCOPED_TRACE(hops);
    auto r = Win32Http().Send(HttpRequest{"GET", Plain("/redirect/" + std::to_string(hops)), {}, {}}, {});
    if (failure != nullptr) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), failure);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "chain end");
    // The response carries the address that finally answered, in absolute form even where the last
    // Location was relative.
    EXPECT_EQ(r->url, Plain("/redirect/0"));
  }
}

TEST_F(WinHttpTest, RedirectAfterPostKeepsOrDropsTheBodyByStatus) {
  struct Case {
    int status;
    std::string method;
    bool keepsBody;
  };
  // After 301, 302 and 303 the POST is followed by a GET without a body; 307 and 308 repeat the
  // method and the body unchanged.
  const Case cases[] = {
      {301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true}};
  const std::string body = R"({"report":1})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    HttpRequest post{"POST",
                     Plain("/redirect-status/" + std::to_string(c.status) + "?to=/echo/after"),
                     {{"Content-Type", "application/json"}, {"X-Kept", "yes"}},
                     body};
    auto r = Win32Http().Send(post, {});
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    Echo echo = ParseEcho(r->body);
    EXPECT_EQ(echo.method, c.method);
    EXPECT_EQ(echo.target, "/echo/after");
    EXPECT_EQ(echo.body, c.keepsBody ? body : "");
    // Content-Type describes the body and must go when the body goes. X-Kept has nothing to do
    // with the body and survives every one of these redirects.
    EXPECT_EQ(echo.Header("Content-Type").has_value(), c.keepsBody);
    EXPECT_EQ(echo.Header("X-Kept"), "yes");
  }
}

// ---- Transport failures --------------------------------------------------------------------------

TEST_F(WinHttpTest, RefusedConnectionIsWordedAsOnWindows) {
  const std::string addr = "127.0.0.1:" + std::to_string(servers_.closed);
  auto r = Get("http://" + addr + "/");
  ASSERT_FALSE(r.has_value());
  // The code stays numeric while the message is worded separately, with the address that was
  // dialled, so the two are checked apart.
  EXPECT_EQ(r.error().Code(), 12029);
  EXPECT_EQ(
      r.error().Message(),
      "dial tcp " + addr + ": connectex: No connection could be made because the target machine actively refused it.");
}

TEST_F(WinHttpTest, UnresolvableNameIsNoSuchHost) {
  auto r = Get(std::string("http://") + kUnresolvable + "/");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Code(), 12007);
  // The lookup fails before any address is dialled, so the message names the host alone, without a
  // port.
  EXPECT_EQ(r.error().Message(), std::string("dial tcp: lookup ") + kUnresolvable + ": no such host");
}

TEST_F(WinHttpTest, OverallTimeoutEndsEachWaitWithATimeoutText) {
  // Windows reports a time-out as 12002; Wine's response time-out gives 10060. Both mean the same.
  struct Case {
    std::string path;
    std::string text;
  };
  // The text must say which phase the time ran out in: /slow holds back the headers, while the
  // other two are already sending the body.
  const Case cases[] = {
      {"/slow?ms=4000", "net/http: request canceled (Client.Timeout exceeded while awaiting headers)"},
      {"/slow-body?ms=4000", "net/http: request canceled (Client.Timeout exceeded while reading body)"},
      // Every piece comes well within the limit; only the sum exceeds it.
      {"/drip?count=40&ms=100", "net/http: request canceled (Client.Timeout exceeded while reading body)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpOptions options;
    // The limit covers the whole exchange. /drip sends 40 pieces 100 ms apart, about 4000 ms in
    // all, so a limit restarted at each read would never expire.
    options.timeout = 700ms;
    auto r = Get(Plain(c.path), options);
    // The streamed text is evaluated only when the assertion fails, which is exactly when there is
    // a response to take the status from.
    ASSERT_FALSE(r.has_value()) << "status " << r->status;
    EXPECT_EQ(r.error().Message(), c.text);
    EXPECT_TRUE(r.error().Code() == 12002 || r.error().Code() == 10060) << r.error().Code();
  }
}

TEST_F(WinHttpTest, ConnectTimeoutIsADialTimeout) {
  const std::string addr = "127.0.0.1:" + std::to_string(servers_.unanswered);
  HttpOptions options;
  // Only the connect limit is set here, and the expected text is that of a failed dial, not the
  // Client.Timeout wording of the overall limit.
  options.connectTimeout = 700ms;
  auto r = Get("http://" + addr + "/", options);
  ASSERT_FALSE(r.has_value()) << "status " << r->status;
  EXPECT_EQ(r.error().Message(), "dial tcp " + addr + ": i/o timeout");
  EXPECT_TRUE(r.error().Code() == 12002 || r.error().Code() == 10060) << r.error().Code();
}

TEST_F(WinHttpTest, ConnectionEndingInTheBodyIsAnError) {
  // /reset-body and /truncated promise 100 bytes, send 50, then reset or close the connection.
  struct Case {
    std::string path;
    std::vector<std::int64_t> codes;  // Windows reports a reset as 12030; Wine passes Winsock's 10054 through
    std::string text;
  };
  const std::string addr = "127.0.0.1:" + std::to_string(servers_.http);
  // Both cases can end with 12030 yet need different texts, so the code alone does not decide the
  // message. An orderly close after 50 of 100 bytes must also fail and not pass for a short but
  // complete body.
  const Case cases[] = {
      {"/reset-body",
       {12030, 10054},
       "read tcp " + addr + ": wsarecv: An existing connection was forcibly closed by the remote host."},
      {"/truncated", {12030}, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpOptions options;
    auto r = Get(Plain(c.path), options);
    ASSERT_FALSE(r.has_value()) << "status " << r->status << ", " << r->body.size() << " bytes";
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), r.error().Code()), c.codes.end()) << r.error().Code();
    EXPECT_EQ(r.error().Message(), c.text);
  }
}

TEST_F(WinHttpTest, UnsupportedSchemeIsRefusedBeforeSending) {
  auto r = Get("ftp://127.0.0.1/file");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "unsupported protocol scheme \"ftp\"");
}

// ---- TLS -----------------------------------------------------------------------------------------

TEST_F(WinHttpTest, SelfSignedCertificateOnlyWithValidationOff) {
  HttpOptions checked;
  HttpOptions unchecked;
  unchecked.validateCertificate = false;
  // Checked first, unchecked, then checked again: a connection opened without validation must
  // never serve a request that wants it.
  int step = 0;
  // The fourth step shows the reverse as well: a refused checked request does not spoil the
  // unchecked one that follows it.
  for (const HttpOptions* options : {&checked, &unchecked, &checked, &unchecked}) {
    SCOPED_TRACE(++step);
    auto r = Get(Secure("/echo/tls"), *options);
    if (options->validateCertificate) {
      ASSERT_FALSE(r.has_value()) << "status " << r->status;
      // Windows fails with 12175 and says what is wrong with the certificate. Wine fails with
      // 12157 and gives no reason (no SECURE_FAILURE notification), so only a TLS failure is named.
      if (r.error().Code() == 12157) {
        EXPECT_EQ(r.error().Message(), "tls: secure channel failure (winhttp 12157)");
      } else {
        EXPECT_EQ(r.error().Code(), 12175);
        EXPECT_EQ(r.error().Message(),
                  "tls: failed to verify certificate: x509: certificate signed by unknown authority");
      }
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(ParseEcho(r->body).target, "/echo/tls");
  }
}

TEST_F(WinHttpTest, HttpsToAPlainPortIsATlsFailure) {
  HttpOptions options;
  // With validation off the certificate cannot be the reason for the failure; what remains is a
  // handshake with a port that speaks plain HTTP.
  options.validateCertificate = false;
  auto r = Get("https://localhost:" + std::to_string(servers_.http) + "/", options);
  ASSERT_FALSE(r.has_value()) << "status " << r->status;
  // Only the prefix is compared, which marks the error as a TLS failure without fixing its exact
  // cause.
  EXPECT_EQ(r.error().Message().rfind("tls: ", 0), 0u) << r.error().Message();
}

// ---- Proxy ---------------------------------------------------------------------------------------

TEST_F(WinHttpTest, NamedProxyGetsAbsoluteFormAndBasicCredentials) {
  const std::string token = Token();
  const std::string url =
      "http://" + std::string(kBehindProxy) + ":" + std::to_string(servers_.http) + "/echo/" + token + "?via=proxy";
  HttpOptions options;
  // The fields are mode, server, bypass list, whether to send credentials, user name and password.
  // The password is empty on purpose: a user name alone must still produce credentials.
  options.proxy = {ProxyMode::kNamed, ProxyServer(), "", true, "u", ""};
  auto r = Win32Http().RoundTrip(HttpRequest{"POST", url, {{"Content-Type", "text/plain"}}, "through"}, options);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // Stops here on any other status, since a refusal from the proxy would not carry the JSON that
  // ParseEcho expects.
  ASSERT_EQ(r->status, 200) << r->body;
  Echo echo = ParseEcho(r->body);
  EXPECT_EQ(echo.method, "POST");
  EXPECT_EQ(echo.body, "through");
  // The proxy credentials are meant for the proxy alone and must not reach the origin server.
  EXPECT_EQ(echo.Header("Proxy-Authorization"), std::nullopt);

  auto seen = ProxySaw(token);
  ASSERT_FALSE(seen.empty());
  // Windows may offer the credentials at once; Wine waits for the proxy's challenge. Either way
  // the request that passed carried them, and nothing more was tried.
  EXPECT_LE(seen.size(), 2u);
  // A proxy is sent the whole URL as the target, while a server addressed directly sees just the
  // path and query.
  EXPECT_EQ(seen.back().at("target"), url);
  EXPECT_EQ(seen.back().at("method"), "POST");
  EXPECT_EQ(seen.back().at("authorization"), kProxyCredentials);
  EXPECT_EQ(seen.back().at("status"), 200);
}

TEST_F(WinHttpTest, ProxyChallengeThatCredentialsDoNotMeetIsAResponse) {
  struct Case {
    bool sendCredentials;
    std::optional<std::string> lastOffered;  // Proxy-Authorization of the last attempt
  };
  const Case cases[] = {{false, std::nullopt}, {true, "Basic d3Jvbmc6c2VjcmV0"}};  // "wrong:secret"
  for (const auto& c : cases) {
    // Both cases can run within one clock tick and then get the same token; the suffix keeps their
    // entries in the log apart.
    const std::string token = Token() + (c.sendCredentials ? "-wrong" : "-none");
    SCOPED_TRACE(token);
    HttpOptions options;
    options.proxy = {ProxyMode::kNamed, ProxyServer(), "", c.sendCredentials, "wrong", "secret"};
    auto r =
        Get("http://" + std::string(kBehindProxy) + ":" + std::to_string(servers_.http) + "/echo/" + token, options);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    // Once the credentials are refused or there are none to send, the 407 itself is handed back as
    // a response, with its challenge header readable.
    EXPECT_EQ(r->status, 407);
    EXPECT_EQ(r->Header("Proxy-Authenticate"), "Basic realm=\"test proxy\"");
    auto seen = ProxySaw(token);
    ASSERT_FALSE(seen.empty());
    // Without credentials there is one attempt. With them there may be two: one that draws the
    // challenge and one that answers it.
    EXPECT_LE(seen.size(), c.sendCredentials ? 2u : 1u) << "refused credentials must not be offered again";
    const json& offered = seen.back().at("authorization");
    // The log holds null where the request had no Proxy-Authorization, which becomes nullopt so
    // that it can be compared with lastOffered.
    EXPECT_EQ(offered.is_null() ? std::nullopt : std::optional<std::string>(offered.get<std::string>()), c.lastOffered);
  }
}

TEST_F(WinHttpTest, HttpsThroughAProxyTunnels) {
  struct Case {
    bool credentialsWanted;
    int port;
  };
  // One proxy lets everyone through and the other demands credentials. Their requests share one
  // log, so both cases read it from the same address.
  const Case cases[] = {{false, servers_.openProxy}, {true, servers_.proxy}};
  for (const auto& c : cases) {
    const std::string token = Token() + (c.credentialsWanted ? "-credentials" : "-open");
    SCOPED_TRACE(token);
    HttpOptions options;
    options.validateCertificate = false;
    options.proxy = {ProxyMode::kNamed, "127.0.0.1:" + std::to_string(c.port), "", true, "u", ""};
    // A CONNECT names only host and port, and the path travels encrypted inside the tunnel. The
    // token thus never shows in the log, so entries are matched by this origin instead.
    const std::string origin = std::string(kBehindProxy) + ":" + std::to_string(servers_.https);
    auto r = Get("https://" + origin + "/echo/" + token, options);
    // The log is read before r is examined, because both the failing and the successful branch
    // below check the tunnel entries.
    auto log = Get("http://" + ProxyServer() + "/log");
    ASSERT_TRUE(log.has_value());
    std::vector<json> tunnels;
    for (const auto& entry : json::parse(log->body)) {
      if (entry.at("method") == "CONNECT" && entry.at("target") == origin) tunnels.push_back(entry);
    }
    ASSERT_FALSE(tunnels.empty());
    if (c.credentialsWanted && RunningUnderWine()) {
      // Wine sends the CONNECT without credentials and neither answers the proxy's challenge nor
      // returns it: the handshake fails with 12157. Windows answers it like any other challenge.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Code(), 12157);
      // Entries from the earlier case have the same origin and are still in the log, so only the
      // last one is looked at.
      EXPECT_EQ(tunnels.back().at("status"), 407);
      EXPECT_TRUE(tunnels.back().at("authorization").is_null());
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->status, 200);
    // Inside the tunnel Wine sends the request in absolute form (which servers must accept);
    // Windows sends the origin form.
    EXPECT_EQ(ParseEcho(r->body).target, (RunningUnderWine() ? "https://" + origin : "") + "/echo/" + token);
    EXPECT_EQ(tunnels.back().at("status"), 200);
    if (c.credentialsWanted) {
      EXPECT_EQ(tunnels.back().at("authorization"), kProxyCredentials);
    }
  }
}

TEST_F(WinHttpTest, NamedProxyBypassGoesDirect) {
  // The proxy named here does not exist (a closed port): only a bypassed request succeeds.
  const std::string proxy = "127.0.0.1:" + std::to_string(servers_.closed);
  struct Case {
    std::string bypass;
    bool direct;
  };
  const Case cases[] = {{"<local>;127.0.0.1", true}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bypass);
    HttpOptions options;
    options.proxy = {ProxyMode::kNamed, proxy, c.bypass, false, "", ""};
    auto r = Get(Plain("/echo/bypass"), options);
    if (c.direct) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(r->status, 200);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    // This is the same code as for a refused origin, so only the "proxyconnect" prefix in the text
    // shows that it was the proxy that could not be reached.
    EXPECT_EQ(r.error().Code(), 12029);
    EXPECT_EQ(r.error().Message(),
              "proxyconnect tcp: dial tcp " + proxy +
                  ": connectex: No connection could be made because the target machine actively refused it.");
  }
}

// The current user's Internet settings with a fixed proxy or a configuration script, for the life
// of the object; the settings that were there before are put back afterwards.
class FixedSystemProxy {
 public:
  FixedSystemProxy(const std::string& server, const std::string& bypass, const std::string& script) {
    ::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key_.put(), nullptr);
    // The first query passes no buffer and only learns the size; the second fills a string of that
    // size.
    DWORD type = 0, size = 0;
    if (::RegQueryValueExW(key_.get(), kValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      // Filled only if the value existed. The destructor relies on the difference: it writes back
      // what was there, or deletes a value that this object created.
      previous_.emplace(size, '\0');
      ::RegQueryValueExW(key_.get(), kValue, nullptr, &type, reinterpret_cast<BYTE*>(previous_->data()), &size);
    }
    // The settings record: version, change counter, flags (1 direct, 2 fixed proxy, 4 script,
    // 8 auto-detect), then proxy, bypass list and script address as counted ANSI texts.
    std::string blob;
    // Appends the four bytes as they lie in memory, which is little-endian on Windows.
    auto dword = [&blob](std::uint32_t v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
    // A text is its byte count followed by the bytes, without a terminator, so an empty one is
    // just a zero count.
    auto text = [&](const std::string& t) {
      dword(static_cast<std::uint32_t>(t.size()));
      blob += t;
    };
    dword(0x46);
    dword(1);
    // The direct flag is set in either case. A fixed proxy gives 1 | 2 = 3, a script gives 1 | 4 =
    // 5.
    dword(1 | (server.empty() ? 0 : 2) | (script.empty() ? 0 : 4));
    text(server);
    text(bypass);
    text(script);
    blob.append(32, '\0');
    set_ = ::RegSetValueExW(key_.get(), kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                            static_cast<DWORD>(blob.size())) == ERROR_SUCCESS;
  }
  // Runs on every way out of the scope, including the return that a failed ASSERT makes. key_ is
  // closed only after this body, so it can still be used here.
  ~FixedSystemProxy() {
    if (previous_) {
      ::RegSetValueExW(key_.get(), kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(previous_->data()),
                       static_cast<DWORD>(previous_->size()));
    } else {
      ::RegDeleteValueW(key_.get(), kValue);
    }
  }
  // A copy would restore the settings a second time, possibly over newer ones.
  FixedSystemProxy(const FixedSystemProxy&) = delete;
  FixedSystemProxy& operator=(const FixedSystemProxy&) = delete;
  // The constructor cannot return a result, so whether the write succeeded is asked here before
  // the settings are relied on.
  bool IsSet() const { return set_; }

 private:
  static constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static constexpr wchar_t kValue[] = L"DefaultConnectionSettings";
  win32::UniqueHkey key_;
  std::optional<std::string> previous_;
  bool set_ = false;
};

TEST_F(WinHttpTest, SystemProxyFollowsTheInternetSettings) {
  // A fixed proxy, then a configuration script from the local server that sends names under
  // .invalid to the test proxy. Never auto-detection, which would look for a script on the
  // network. Names under .invalid reach the origin only through that proxy.
  struct Case {
    std::string name;
    std::string server;
    std::string bypass;
    std::string script;
  };
  const Case cases[] = {
      {"fixed", ProxyServer(), "<local>;127.0.0.1", ""},
      {"script", "", "", Plain("/proxy.pac")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop, so the earlier settings are back before the next case saves
    // and replaces them.
    FixedSystemProxy settings(c.server, c.bypass, c.script);
    ASSERT_TRUE(settings.IsSet());
    HttpOptions options;
    // The server and bypass list stay empty because they come from the system's settings; only the
    // credentials are supplied by the caller.
    options.proxy = {ProxyMode::kSystem, "", "", true, "u", ""};

    const std::string token = Token() + "-" + c.name;
    const std::string url =
        "http://" + std::string(kBehindProxy) + ":" + std::to_string(servers_.http) + "/echo/" + token;
    auto proxied = Get(url, options);
    ASSERT_TRUE(proxied.has_value()) << proxied.error().Message();
    EXPECT_EQ(proxied->status, 200);
    auto seen = ProxySaw(token);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().at("target"), url);
    EXPECT_EQ(seen.back().at("authorization"), kProxyCredentials);

    // What the settings exempt (the bypass list, or the script's DIRECT) goes direct.
    const std::string directToken = token + "-direct";
    auto direct = Get(Plain("/echo/" + directToken), options);
    ASSERT_TRUE(direct.has_value()) << direct.error().Message();
    EXPECT_EQ(direct->status, 200);
    // directToken is longer than token, so the proxied request above cannot match it. Should the
    // log be unreadable, ProxySaw also returns an empty list but records a failure, so the test
    // does not pass by mistake.
    EXPECT_TRUE(ProxySaw(directToken).empty());
  }
}

// ---- Body into a file ----------------------------------------------------------------------------

TEST_F(WinHttpTest, StreamsTheBodyIntoAFile) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "wd-http-body";
  // Clears what an interrupted earlier run may have left behind.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string file = PathText(dir / "package.zip");
  // 3145745 bytes: large enough to need many reads, and neither a round size nor a multiple of the
  // 251-byte pattern, so the last piece is a partial one.
  const std::size_t size = 3 * 1024 * 1024 + 17;
  // The first pass has a promised length; the second is chunked, so the end is known only when it
  // arrives.
  for (const char* mode : {"", "&chunked=1"}) {
    SCOPED_TRACE(mode);
    {
      // The inner block closes the stream, so the old content is written out and the file is no
      // longer open when the download begins.
      std::ofstream stale(NativePath(file), std::ios::binary);
      stale << std::string(size + 1000, 'x');  // longer than the download: must be emptied first
    }
    HttpOptions options;
    options.bodyFile = file;
    auto r = Get(Plain("/big?size=" + std::to_string(size) + mode), options);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body.empty());
    // Binary mode matters on Windows, where text mode would alter line ends and stop at a 0x1A
    // byte, and the pattern contains both kinds of byte.
    std::ifstream in(NativePath(file), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.size(), size);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both three-megabyte strings on a
    // mismatch.
    EXPECT_TRUE(content == Pattern(size));
  }
  std::filesystem::remove_all(dir);
}

TEST_F(WinHttpTest, ABodyFileIsWrittenOnlyForA200WithinTheLimit) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "wd-http-body-rules";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string file = PathText(dir / "package.zip.part");
  struct Case {
    std::string path;
    std::uint64_t limit;
    bool ok;            ///< a response comes back (else a failure naming the limit)
    bool fileMade;      ///< the file exists afterwards
  } cases[] = {
      {"/status/404", 0, true, false},                     // the status first: nothing written
      {"/redirect-status/302?to=/status/404", 0, true, false},
      {"/big?size=5000", 4096, false, false},              // promised length over the limit: nothing read
      {"/big?size=200000&chunked=1", 100000, false, true},  // grows past it: cut off, the caller removes it
      {"/big?size=4096", 4096, true, true},
  };
  // The limit is inclusive: 4096 bytes pass a limit of 4096, while a promised 5000 fail before a
  // file is made. A chunked body promises nothing, so it is found too long only after writing has
  // begun, and a partial file stays behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Removed before each case, so that the check for the file afterwards speaks of this request
    // alone.
    std::filesystem::remove_all(dir / "package.zip.part");
    HttpOptions options;
    options.bodyFile = file;
    options.bodyFileLimit = c.limit;
    auto r = Win32Http().RoundTrip(HttpRequest{"GET", Plain(c.path), {}, {}}, options);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().Message().find("bytes allowed"), std::string::npos) << r.error().Message();
    }
    EXPECT_EQ(std::filesystem::exists(dir / "package.zip.part"), c.fileMade);
  }
  // Something planted under the name (a folder here; links cannot be made under Wine): an empty
  // folder is replaced; one that holds anything is never removed, and the download fails.
  std::filesystem::remove_all(dir / "package.zip.part");
  // The last case left a 4096-byte file under this name, which had to be removed first: a folder
  // cannot be created where a file stands.
  std::filesystem::create_directories(dir / "package.zip.part");
  HttpOptions options;
  options.bodyFile = file;
  auto r = Win32Http().RoundTrip(HttpRequest{"GET", Plain("/big?size=1000"), {}, {}}, options);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // The call succeeds only on a regular file, so it also shows that the empty folder was replaced.
  EXPECT_EQ(std::filesystem::file_size(dir / "package.zip.part"), 1000u);
  std::filesystem::remove(dir / "package.zip.part");
  // Creates the folder with another one inside it, so it is no longer empty.
  std::filesystem::create_directories(dir / "package.zip.part" / "inside");
  r = Win32Http().RoundTrip(HttpRequest{"GET", Plain("/big?size=1000"), {}, {}}, options);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Message().find("create "), std::string::npos) << r.error().Message();
  // Besides the failure itself, the content of the folder must have survived the attempt.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "package.zip.part" / "inside"));
  std::filesystem::remove_all(dir);
}

TEST_F(WinHttpTest, KeepsABodyInMemoryOnlyUpToTheRequestsLimit) {
  // A body much larger than the limit, with and without a promised length; the limit set also
  // leaves a file download whole (StreamsTheBodyIntoAFile covers the file itself).
  const std::size_t size = 8 * 1024 * 1024;
  for (const char* mode : {"", "&chunked=1"}) {
    SCOPED_TRACE(mode);
    HttpRequest request{"GET", Plain("/big?size=" + std::to_string(size) + mode), {}, {}};
    // This limit belongs to the request, unlike bodyFileLimit in the options, and it acts
    // differently: a longer body is cut off and still counts as a success.
    request.bodyLimit = 64 * 1024;
    auto r = Win32Http().RoundTrip(request, {});
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.size(), request.bodyLimit);
    // The pattern of a shorter size is the start of the longer one, so this shows that the first
    // 65536 of the 8388608 bytes were kept.
    EXPECT_TRUE(r->body == Pattern(request.bodyLimit));
  }
  // A body below the limit comes back whole, neither cut nor padded.
  HttpRequest small{"GET", Plain("/big?size=1000"), {}, {}};
  small.bodyLimit = 64 * 1024;
  auto whole = Win32Http().RoundTrip(small, {});
  ASSERT_TRUE(whole.has_value()) << whole.error().Message();
  EXPECT_TRUE(whole->body == Pattern(1000));
}

}  // namespace
}  // namespace wd::platform
