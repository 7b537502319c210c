// Redirect following above the single-exchange transport.
#include "platform/http.h"

#include <algorithm>
#include <memory>

#include "base/text.h"
#include "base/url.h"

namespace wd::platform {
namespace {

// Resolves a Location value against the URL that answered (absolute, scheme-relative,
// absolute-path or relative-path references).
std::string ResolveLocation(const std::string& base, const std::string& location) {
  const URLParts ref = SplitURL(location);
  // Already absolute, so the base plays no part.
  if (!ref.scheme.empty() && ref.hasAuthority) return location;
  const URLParts from = SplitURL(base);
  // A base without scheme and authority has nothing to lend, so the location goes back as it came.
  if (from.scheme.empty() || !from.hasAuthority) return location;
  const std::string scheme(from.scheme);
  // Must come before the test for a single '/', which would also match and put the base's host in
  // front.
  if (location.starts_with("//")) return scheme + ":" + location;
  const std::string origin = scheme + "://" + std::string(from.authority);
  if (location.starts_with('/')) return origin + location;
  const std::string path = from.path.empty() ? "/" : std::string(from.path);
  if (location.starts_with('?')) return origin + path + location;
  // Replaces what follows the last '/': path "/a/b" with location "c" gives "/a/c". A path without
  // a slash gives npos + 1, which is 0, and so an empty prefix.
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

}  // namespace

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& h : headers) {
    if (EqualFoldASCII(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// Send counts the requests already made, so the tenth redirect answer is the one refused: ten
// requests have gone out and nine redirects were followed.
RedirectPolicy DefaultRedirectPolicy() {
  return [](const HttpRequest&, int requestsSoFar) -> std::optional<Error> {
    if (requestsSoFar >= 10) return Error("stopped after 10 redirects");
    return std::nullopt;
  };
}

// Refuses a step from https to another scheme anywhere in the chain, not just at its start: http
// to https passes and is remembered, and a following http is then refused. The remembered scheme
// changes with each call, so every chain needs a policy of its own.
RedirectPolicy NoDowngradePolicy(std::string_view firstURL) {
  // Held by pointer because the lambda's call operator is const and copies of the policy must
  // share one state.
  auto lastWasHttps = std::make_shared<bool>(EqualFoldASCII(SplitURL(firstURL).scheme, "https"));
  return [lastWasHttps, limit = DefaultRedirectPolicy()](const HttpRequest& next, int requestsSoFar) -> std::optional<Error> {
    if (auto stop = limit(next, requestsSoFar)) return stop;
    const bool https = EqualFoldASCII(SplitURL(next.url).scheme, "https");
    if (*lastWasHttps && !https) return Error("redirect from https to " + next.url + " refused: it leaves HTTPS");
    *lastWasHttps = https;
    return std::nullopt;
  };
}

Error BodyTooLarge(std::uint64_t limit) {
  return Error("the answer's body is larger than the " + std::to_string(limit) + " bytes allowed");
}

// Repeats single exchanges until an answer is not a redirect, a transport error occurs or the
// policy stops it. A redirect status with a missing or empty Location is returned as the final
// answer, and url tells which address gave it.
Result<HttpResponse> Http::Send(const HttpRequest& request, const HttpOptions& options, const RedirectPolicy& policy) {
  HttpRequest current = request;
  int requests = 0;
  for (;;) {
    auto response = RoundTrip(current, options);
    ++requests;
    if (!response) return response;
    const int s = response->status;
    const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    auto location = response->Header("Location");
    if (!redirect || !location || location->empty()) {
      response->url = current.url;
      return response;
    }
    HttpRequest next = current;
    next.url = ResolveLocation(current.url, *location);
    // 307 and 308 repeat the method and body unchanged. The others turn everything but GET and
    // HEAD into GET and drop the body, so the headers describing that body must go too.
    if (s != 307 && s != 308) {
      if (next.method != "GET" && next.method != "HEAD") next.method = "GET";
      next.body.clear();
      std::erase_if(next.headers, [](const HttpHeader& h) {
        return EqualFoldASCII(h.name, "Content-Type") || EqualFoldASCII(h.name, "Content-Length");
      });
    }
    // The policy sees the rewritten request before it is sent; an empty policy lets every redirect
    // through.
    if (policy) {
      if (auto stop = policy(next, requests)) return std::unexpected(*stop);
    }
    current = std::move(next);
  }
}

}  // namespace wd::platform
