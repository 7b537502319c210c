// Redirect following above the single exchange, against a scripted transport.
#include <gtest/gtest.h>

#include "fakes/fake_platform.h"

namespace wd::platform {
namespace {

// Runs Send() against a scripted handler that answers each request in turn, so a whole redirect
// chain plays out without a network. Redirect() and Okay() build the answers, and the fake records
// each request it receives, which lets the tests check what was asked as well as what came back.
// Covered are the method and body rules, Location resolution, the hop limit, the HTTPS policy and
// answers passed through unchanged.
HttpResponse Redirect(int status, std::string location) {
  HttpResponse r;
  r.status = status;
  r.headers.push_back({"Location", std::move(location)});
  return r;
}

HttpResponse Okay(std::string body) {
  HttpResponse r;
  r.status = 200;
  r.reason = "OK";
  r.body = std::move(body);
  return r;
}

TEST(HttpSend, FollowsRedirectsWithTheMethodRulesOfEachStatus) {
  struct Case {
    int status;
    const char* method;
    const char* wantMethod;
    // Content-Type goes together with the body it describes: of the two headers sent, a 303 leaves
    // one, a 307 both.
    bool keepsBody;
  } cases[] = {
      {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
      {303, "HEAD", "HEAD", false}, {307, "POST", "POST", true},  {308, "PUT", "PUT", true},
  };
  for (const auto& c : cases) {
    fakes::FakeHttp http;
    http.handler = [&](const HttpRequest& req) -> Result<HttpResponse> {
      // The relative "c" replaces the last path segment and the query, so /a/b?x=1 leads to /a/c,
      // which the handler answers with 200.
      if (req.url == "http://h:1/a/b?x=1") return Redirect(c.status, "c");
      return Okay("done");
    };
    HttpRequest req{c.method, "http://h:1/a/b?x=1", {{"Content-Type", "application/json"}, {"X-Id", "7"}}, "{}"};
    auto resp = http.Send(req, {});
    ASSERT_TRUE(resp.has_value()) << c.status;
    EXPECT_EQ(resp->body, "done");
    EXPECT_EQ(resp->url, "http://h:1/a/c");
    ASSERT_EQ(http.requests.size(), 2u);
    const HttpRequest& second = http.requests[1];
    EXPECT_EQ(second.url, "http://h:1/a/c");
    EXPECT_EQ(second.method, c.wantMethod) << c.status;
    EXPECT_EQ(second.body, c.keepsBody ? "{}" : "") << c.status;
    EXPECT_EQ(second.headers.size(), c.keepsBody ? 2u : 1u) << c.status;  // X-Id always kept
  }
}

// What the Location leaves out is taken from the base: "//cdn/p" borrows the scheme, "/root" also
// the host and port, "sib" also the folder, and "?q=2" the full path.
TEST(HttpSend, ResolvesLocationForms) {
  struct Case {
    const char* base;
    const char* location;
    const char* want;
  } cases[] = {
      {"http://h:1/dir/page?q=1", "https://other:8443/z", "https://other:8443/z"},
      {"http://h:1/dir/page?q=1", "//cdn/p", "http://cdn/p"},
      {"http://h:1/dir/page?q=1", "/root", "http://h:1/root"},
      {"http://h:1/dir/page?q=1", "sib", "http://h:1/dir/sib"},
      {"http://h:1/dir/page?q=1", "?q=2", "http://h:1/dir/page?q=2"},
      // A URL without a path: its query (even one holding '/') is not part of the base.
      {"http://h:1?to=/x/y", "sib", "http://h:1/sib"},
      {"http://h:1?to=/x/y", "?q=2", "http://h:1/?q=2"},
  };
  for (const auto& c : cases) {
    fakes::FakeHttp http;
    http.handler = [&](const HttpRequest& req) -> Result<HttpResponse> {
      if (req.url == c.base) return Redirect(302, c.location);
      // Echoing the requested URL makes the body show what was really asked after resolution.
      return Okay(req.url);
    };
    auto resp = http.Send({"GET", c.base, {}, ""}, {});
    ASSERT_TRUE(resp.has_value());
    EXPECT_EQ(resp->body, c.want) << c.location;
  }
}

TEST(HttpSend, StopsAfterTenRedirects) {
  // Nine redirects and then an answer succeed; a tenth redirect is refused, as Go's client does.
  for (int redirects : {9, 10}) {
    fakes::FakeHttp http;
    int served = 0;
    http.handler = [&](const HttpRequest&) -> Result<HttpResponse> {
      // The count is compared before it is raised. With 9, requests one to nine are redirected and
      // the tenth gets the answer; with 10, the tenth request is redirected too and no eleventh is
      // sent, so both runs record ten requests.
      if (served++ < redirects) return Redirect(302, "/next" + std::to_string(served));
      return Okay("end");
    };
    auto resp = http.Send({"GET", "http://h/start", {}, ""}, {});
    if (redirects == 9) {
      ASSERT_TRUE(resp.has_value());
      EXPECT_EQ(resp->body, "end");
      EXPECT_EQ(http.requests.size(), 10u);
    } else {
      ASSERT_FALSE(resp.has_value());
      EXPECT_EQ(resp.error().Message(), "stopped after 10 redirects");
      EXPECT_EQ(http.requests.size(), 10u);
    }
  }
}

TEST(HttpSend, TheNoDowngradePolicyRefusesEveryStepFromHTTPSToHTTP) {
  struct Case {
    const char* start;
    std::vector<std::string> hops;  ///< Location values, in order
    bool followed;                  ///< all hops followed to the answer
  } cases[] = {
      {"https://a/x", {"https://b/y"}, true},
      {"https://a/x", {"/relative"}, true},  // stays on the answer's scheme
      {"http://a/x", {"http://b/y"}, true},
      {"http://a/x", {"https://b/y"}, true},  // a step up is fine
      {"https://a/x", {"http://b/y"}, false},
      {"HTTPS://a/x", {"HTTP://b/y"}, false},
      {"https://a/x", {"//b/y", "http://c/z"}, false},
      {"http://a/x", {"https://b/y", "http://c/z"}, false},  // once on HTTPS, never back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " via " + ::testing::PrintToString(c.hops));
    fakes::FakeHttp http;
    std::size_t served = 0;
    http.handler = [&](const HttpRequest&) -> Result<HttpResponse> {
      if (served < c.hops.size()) return Redirect(302, c.hops[served++]);
      return Okay("end");
    };
    auto resp = http.Send({"GET", c.start, {}, ""}, {}, NoDowngradePolicy(c.start));
    if (c.followed) {
      ASSERT_TRUE(resp.has_value()) << resp.error().Message();
      EXPECT_EQ(resp->body, "end");
    } else {
      ASSERT_FALSE(resp.has_value());
      EXPECT_NE(resp.error().Message().find("refused: it leaves HTTPS"), std::string::npos) << resp.error().Message();
      // With two hops the start and the first hop are requested, and the second is refused before
      // sending: two requests for two hops.
      EXPECT_EQ(http.requests.size(), c.hops.size()) << "the http hop is never asked";
    }
  }
}

TEST(HttpSend, ARedirectWithoutLocationAndTransportErrorsComeBackAsTheyAre) {
  fakes::FakeHttp http;
  http.handler = [](const HttpRequest&) -> Result<HttpResponse> {
    HttpResponse r;
    r.status = 302;
    return r;
  };
  auto resp = http.Send({"GET", "http://h/", {}, ""}, {});
  // Without a Location there is nowhere to go, so the 302 is returned as a success; callers must
  // look at the status themselves.
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(resp->status, 302);

  // With no handler set, the fake fails the exchange, and Send() hands that error on with its code
  // intact.
  fakes::FakeHttp refused;
  auto err = refused.Send({"GET", "http://h/", {}, ""}, {});
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().Code(), 12029);
}

TEST(HttpResponse, HeaderLookupIgnoresCase) {
  HttpResponse r;
  r.headers = {{"Content-Type", "text/plain"}, {"X-A", "1"}, {"x-a", "2"}};
  EXPECT_EQ(r.Header("content-type"), "text/plain");
  // Two headers match here and the first one wins. A missing header gives nullopt, which stays
  // distinct from an empty value.
  EXPECT_EQ(r.Header("X-a"), "1");
  EXPECT_EQ(r.Header("missing"), std::nullopt);
}

}  // namespace
}  // namespace wd::platform
