// The lower-level HTTP client: transport settings, the choice of proxy per request, TLS switch,
// overall time-out, redirect policy and the optional trace recorder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "common/json/record.h"
#include "common/tracing/tracing.h"
#include "platform/http.h"

namespace wd::client {

struct Proxy {
  std::string Address;
  int Port = 0;
  std::string UserName;
  std::string Password;
  std::string Protocol;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("address", &Proxy::Address), json::F("port", &Proxy::Port),
                      json::F("userName", &Proxy::UserName), json::F("password", &Proxy::Password),
                      json::F("protocol", &Proxy::Protocol)};
  }
};

struct Config {
  int TimeoutMinute = 0;
  int TimeoutMillisecond = 0;
  int MaxIdleConns = 0;
  int MaxIdleConnsPerHost = 0;
  int MaxConnsPerHost = 0;
  int IdleConnTimeoutMinute = 0;
  int DialTimeoutSecond = 0;
  int DialKeepAliveSecond = 0;
  int TLSHandshakeTimeoutSecond = 0;
  int ExpectContinueTimeoutSecond = 0;
  Proxy ProxySetting;
  bool UseIEProxy = false;
  bool ValidateSSLCertificate = false;
  std::optional<tracing::Config> TracingConfig;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("timeoutMinute", &Config::TimeoutMinute),
                      json::F("timeoutMillisecond", &Config::TimeoutMillisecond),
                      json::F("maxIdleConns", &Config::MaxIdleConns),
                      json::F("maxIdleConnsPerHost", &Config::MaxIdleConnsPerHost),
                      json::F("maxConnsPerHost", &Config::MaxConnsPerHost),
                      json::F("idleConnTimeoutMinute", &Config::IdleConnTimeoutMinute),
                      json::F("dialTimeoutSecond", &Config::DialTimeoutSecond),
                      json::F("dialKeepAliveSecond", &Config::DialKeepAliveSecond),
                      json::F("TLSHandshakeTimeoutSecond", &Config::TLSHandshakeTimeoutSecond),
                      json::F("expectContinueTimeoutSecond", &Config::ExpectContinueTimeoutSecond),
                      json::F("proxy", &Config::ProxySetting),
                      json::F("useIEProxy", &Config::UseIEProxy),
                      json::F("ValidateSSLCertificate", &Config::ValidateSSLCertificate),
                      json::F("TracingConfig", &Config::TracingConfig)};
  }
};

/// The overall time-out: the milliseconds when 1 or more, else the minutes (0: none).
std::chrono::milliseconds OverallTimeout(const Config& config);

/// The proxy for one request URL: the system's when UseIEProxy; else the explicit proxy
/// ("%s://%s:%d" of Protocol, IP and Port, always offering its user name and password) when its
/// address is set and that URL is valid; else the environment's (HTTP_PROXY, HTTPS_PROXY,
/// NO_PROXY, upper or lower case), never for the local host or a loopback address.
platform::HttpProxy ProxyFor(const Config& config, const std::string& url);

/// The proxy the environment names for a URL, or direct.
platform::HttpProxy EnvironmentProxyFor(const std::string& url);

class Client {
 public:
  /// Builds the client. A tracing configuration that cannot be honoured gives its error beside a
  /// client that works untraced.
  static std::pair<Client, std::optional<Error>> Build(const Config& config);

  /// Sends the request (redirects followed by the policy). A transport failure reads as Go's
  /// client writes it: `Get "url": <what happened>`.
  Result<platform::HttpResponse> Do(const platform::HttpRequest& request) const;
  /// The same, with the body of a 200 answer streamed into a new file at `bodyFile` instead of
  /// memory, so a large download never has to fit in memory; a body over `limit` bytes (0: none)
  /// fails (see platform::HttpOptions::bodyFile and bodyFileLimit).
  Result<platform::HttpResponse> DoToFile(const platform::HttpRequest& request, std::string_view bodyFile,
                                          std::uint64_t limit = 0) const;
  void SetCheckRedirect(platform::RedirectPolicy policy) { redirect_ = std::move(policy); }
  bool Traced() const { return recorder_ != nullptr; }
  const platform::HttpOptions& Options() const { return options_; }

 private:
  Config config_;
  platform::HttpOptions options_;
  platform::RedirectPolicy redirect_ = platform::DefaultRedirectPolicy();
  std::shared_ptr<tracing::Recorder> recorder_;
};

}  // namespace wd::client
