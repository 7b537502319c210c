// Transport settings and proxy choice.
#include "common/communication/http/client/client.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "base/url.h"
#include "platform/environment.h"
#include "platform/platform.h"

namespace wd::client {
namespace {

// Turns a configuration into transport options, picks a proxy for each request and sends it
// through the platform's HTTP layer. Build prepares the options and the optional trace recorder
// once; Do and DoToFile then work on a copy of those options. ProxyFor tries the system setting,
// the explicit proxy and the environment in that order. Split is the shared parser behind both the
// target and proxy URLs, and an address it rejects is not used as a proxy.
struct UrlParts {
  std::string scheme, user, password, host, port;
  bool hasUser = false;
};

// What a proxy decision needs of a URL: scheme://[user[:password]@]host[:port][/...]
std::optional<UrlParts> Split(const std::string& url) {
  const URLParts parts = SplitURL(url);
  if (parts.scheme.empty() || !parts.hasAuthority) return std::nullopt;
  UrlParts p;
  p.scheme = ToLowerASCII(parts.scheme);
  const AuthorityParts authority = SplitAuthority(parts.authority);
  if (authority.userinfo) {
    p.hasUser = true;
    auto colon = authority.userinfo->find(':');
    p.user = authority.userinfo->substr(0, colon);
    // Only the first colon separates, so "u:a:b" gives user "u" and password "a:b".
    if (colon != std::string_view::npos) p.password = authority.userinfo->substr(colon + 1);
  }
  // Must come before the brackets are stripped below, which drops the last character on the
  // assumption that it is the closing bracket.
  if (authority.unclosedBracket) return std::nullopt;
  p.host = authority.host;
  if (p.host.starts_with('[')) p.host = p.host.substr(1, p.host.size() - 2);  // [IPv6]:port
  if (!authority.colonPort.empty()) {
    if (authority.colonPort[0] != ':') return std::nullopt;
    p.port = authority.colonPort.substr(1);
  }
  // An absent port passes, because all_of is true for an empty string; callers then put in the
  // scheme's default.
  if (std::any_of(p.host.begin(), p.host.end(), [](char c) { return c == ' ' || static_cast<unsigned char>(c) < 0x20; }) ||
      !std::all_of(p.port.begin(), p.port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  return p;
}

std::string DefaultPort(const std::string& scheme) {
  if (scheme == "https") return "443";
  if (scheme == "socks5") return "1080";
  return "80";
}

bool IsLoopback(const std::string& host) {
  std::string h = ToLowerASCII(host);
  if (h == "localhost" || h == "localhost.") return true;
  if (h == "::1" || h == "0:0:0:0:0:0:0:1") return true;
  // 127.0.0.0/8 in dotted form.
  int parts = 0, value = -1;
  bool ok = true;
  // The added dot closes the last number, so the loop handles all parts alike. A value of -1 means
  // no digit seen yet, which makes an empty part as in "127..0.1" fail.
  for (char c : h + ".") {
    if (c == '.') {
      if (value < 0 || value > 255) ok = false;
      ++parts;
      value = -1;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      if (value > 255) ok = false;
    } else {
      return false;
    }
  }
  return ok && parts == 4 && h.rfind("127.", 0) == 0;
}

// The upper-case name wins, and a variable set to an empty string counts as unset.
std::optional<std::string> EnvAny(const char* upper, const char* lower) {
  if (auto v = platform::GetEnv(upper); v && !v->empty()) return v;
  if (auto v = platform::GetEnv(lower); v && !v->empty()) return v;
  return std::nullopt;
}

// NO_PROXY: "*", or entries of a host, a domain (".example.com": subdomains only; "example.com":
// it and its subdomains), or an IP address, each optionally with ":port".
bool Bypassed(const std::string& noProxy, const std::string& host, const std::string& port) {
  const std::string h = ToLowerASCII(host);
  std::size_t start = 0;
  while (start <= noProxy.size()) {
    std::size_t end = noProxy.find(',', start);
    std::string entry = ToLowerASCII(noProxy.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // Without a further comma, start moves past the end and stops the loop; a trailing comma
    // merely yields one more empty entry.
    start = end == std::string::npos ? noProxy.size() + 1 : end + 1;
    entry.erase(0, entry.find_first_not_of(" \t"));
    // For a blank entry the search finds nothing and npos + 1 wraps to 0, which is harmless on the
    // already emptied string.
    entry.erase(entry.find_last_not_of(" \t") + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string entryPort;
    // Only a single colon separates a port. An IPv6 entry such as "::1" has several and stays
    // whole.
    if (auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(':') == colon) {
      entryPort = entry.substr(colon + 1);
      entry = entry.substr(0, colon);
    }
    if (!entryPort.empty() && entryPort != port) continue;
    if (entry[0] == '.') {
      if (h.size() > entry.size() && h.ends_with(entry)) return true;
      continue;
    }
    if (entry.rfind("*.", 0) == 0) entry = entry.substr(1);
    // The added dot keeps the match on a label boundary: "example.com" covers "a.example.com" but
    // not "notexample.com".
    if (h == entry || (h.size() > entry.size() && h.ends_with("." + entry))) return true;
  }
  return false;
}

std::string OpName(std::string method) {
  // Go names the operation by the method, capitalised: "Get", "Post".
  method = ToLowerASCII(method);
  if (!method.empty()) method[0] = ToUpperASCII(method[0]);
  return method;
}

}  // namespace

std::chrono::milliseconds OverallTimeout(const Config& config) {
  // Milliseconds win when positive. With 0 milliseconds and 2 minutes the result is 120000 ms, and
  // negative minutes count as 0.
  if (config.TimeoutMillisecond >= 1) return std::chrono::milliseconds(config.TimeoutMillisecond);
  return std::chrono::minutes(std::max(config.TimeoutMinute, 0));
}

platform::HttpProxy EnvironmentProxyFor(const std::string& url) {
  platform::HttpProxy direct;
  auto target = Split(url);
  if (!target) return direct;
  if (IsLoopback(target->host)) return direct;
  // Every scheme other than https takes the HTTP_PROXY pair.
  auto value = target->scheme == "https" ? EnvAny("HTTPS_PROXY", "https_proxy") : EnvAny("HTTP_PROXY", "http_proxy");
  if (!value) return direct;
  if (auto noProxy = EnvAny("NO_PROXY", "no_proxy")) {
    if (Bypassed(*noProxy, target->host, target->port.empty() ? DefaultPort(target->scheme) : target->port)) return direct;
  }
  // A value without a scheme is an http proxy.
  auto proxy = Split(value->find("://") == std::string::npos ? "http://" + *value : *value);
  // An unusable proxy value leads to a direct connection, not an error.
  if (!proxy || proxy->host.empty()) return direct;
  platform::HttpProxy named;
  named.mode = platform::ProxyMode::kNamed;
  named.server = proxy->host + ":" + (proxy->port.empty() ? DefaultPort(proxy->scheme) : proxy->port);
  named.sendCredentials = proxy->hasUser;
  named.username = proxy->user;
  named.password = proxy->password;
  return named;
}

platform::HttpProxy ProxyFor(const Config& config, const std::string& url) {
  // Decided first, so neither the explicit proxy nor the environment is consulted.
  if (config.UseIEProxy) {
    platform::HttpProxy system;
    system.mode = platform::ProxyMode::kSystem;
    return system;
  }
  const Proxy& p = config.ProxySetting;
  if (!p.Address.empty()) {
    // The parts are joined into a URL so that Split can judge them. If it refuses, for instance
    // because Protocol is empty, the choice falls through to the environment.
    auto parsed = Split(p.Protocol + "://" + p.Address + ":" + std::to_string(p.Port));
    if (parsed && !parsed->host.empty()) {
      platform::HttpProxy named;
      named.mode = platform::ProxyMode::kNamed;
      named.server = parsed->host + ":" + std::to_string(p.Port);
      named.sendCredentials = true;  // always offered, even when empty
      named.username = p.UserName;
      named.password = p.Password;
      return named;
    }
  }
  return EnvironmentProxyFor(url);
}

std::pair<Client, std::optional<Error>> Client::Build(const Config& config) {
  Client c;
  c.config_ = config;
  c.options_.timeout = OverallTimeout(config);
  c.options_.connectTimeout = std::chrono::seconds(std::max(config.DialTimeoutSecond, 0));
  c.options_.tlsHandshakeTimeout = std::chrono::seconds(std::max(config.TLSHandshakeTimeoutSecond, 0));
  c.options_.validateCertificate = config.ValidateSSLCertificate;
  std::optional<Error> tracingError;
  auto recorder = tracing::NewRecorder(config.TracingConfig);
  // A tracing failure leaves recorder_ null, and the client still works; the error travels beside
  // it for the caller to handle.
  if (recorder) c.recorder_ = *recorder;
  else tracingError = recorder.error();
  return {std::move(c), tracingError};
}

Result<platform::HttpResponse> Client::Do(const platform::HttpRequest& request) const { return DoToFile(request, ""); }

Result<platform::HttpResponse> Client::DoToFile(const platform::HttpRequest& request, std::string_view bodyFile,
                                                std::uint64_t limit) const {
  // A copy takes the per-request file, limit and proxy, so options_ stays unchanged between calls.
  platform::HttpOptions options = options_;
  options.bodyFile = std::string(bodyFile);
  options.bodyFileLimit = limit;
  options.proxy = ProxyFor(config_, request.url);
  auto& clock = *platform::Current().clock;
  const auto start = clock.Now();
  auto result = platform::Current().http->Send(request, options, redirect_);
  // Recorded before the error is reworded, so the trace gets the transport's own result, failures
  // included. The recorder's error is dropped so that tracing cannot fail a request.
  if (recorder_) (void)recorder_->Record(request, result, start, clock.Now());
  if (!result) {
    const Error& e = result.error();
    return Fail(Error(OpName(request.method) + " \"" + request.url + "\": " + e.Message(), e));
  }
  return result;
}

}  // namespace wd::client
