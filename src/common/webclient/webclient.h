// The configured HTTP client service the reports go through: built on first use, offline errors
// classified, server failures counted by a per-host circuit breaker when one is registered.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "common/communication/http/client/client.h"
#include "common/json/record.h"
#include "common/tracing/tracing.h"
#include "platform/http.h"

namespace wd::webclient {

struct ProxySetting {
  std::string IP;
  int Port = 0;
  std::string UserName;
  std::string Password;
  std::string Protocol;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("IP", &ProxySetting::IP), json::F("Port", &ProxySetting::Port),
                      json::F("UserName", &ProxySetting::UserName), json::F("Password", &ProxySetting::Password),
                      json::F("Protocol", &ProxySetting::Protocol)};
  }
};

struct ClientConfig {
  int MaxIdleConns = 0;
  int MaxIdleConnsPerHost = 0;
  int IdleConnTimeoutMinute = 0;
  int TimeoutMinute = 0;
  int TimeoutMillisecond = 0;
  int DialTimeoutSecond = 0;
  int DialKeepAliveSecond = 0;
  int TLSHandshakeTimeoutSecond = 0;
  int ExpectContinueTimeoutSecond = 0;
  bool UseIEProxy = false;
  ProxySetting ProxySetting_;
  bool ValidateSSLCertificate = false;
  std::optional<tracing::Config> TracingConfig;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("MaxIdleConns", &ClientConfig::MaxIdleConns),
                      json::F("MaxIdleConnsPerHost", &ClientConfig::MaxIdleConnsPerHost),
                      json::F("IdleConnTimeoutMinute", &ClientConfig::IdleConnTimeoutMinute),
                      json::F("TimeoutMinute", &ClientConfig::TimeoutMinute),
                      json::F("TimeoutMillisecond", &ClientConfig::TimeoutMillisecond),
                      json::F("DialTimeoutSecond", &ClientConfig::DialTimeoutSecond),
                      json::F("DialKeepAliveSecond", &ClientConfig::DialKeepAliveSecond),
                      json::F("TLSHandshakeTimeoutSecond", &ClientConfig::TLSHandshakeTimeoutSecond),
                      json::F("ExpectContinueTimeoutSecond", &ClientConfig::ExpectContinueTimeoutSecond),
                      json::F("UseIEProxy", &ClientConfig::UseIEProxy),
                      json::F("ProxySetting", &ClientConfig::ProxySetting_),
                      json::F("ValidateSSLCertificate", &ClientConfig::ValidateSSLCertificate),
                      json::F("TracingConfig", &ClientConfig::TracingConfig)};
  }
};

/// The lower client's configuration: fields of the same name copied, MaxConnsPerHost 0, and the
/// proxy's IP as its address.
client::Config Translate(const ClientConfig& config);

inline constexpr const char* kOfflineCode = "ErrClientOffline";
inline constexpr const char* kServerErrorStatus = "Server returned error status code";

/// "ErrClientOffline : <text>" when the error's text says the peer is unreachable (a time-out, a
/// refused, aborted or forcibly closed connection, an unknown host); otherwise the error itself.
Error ClassifyOffline(const Error& e);

class HTTPClientService {
 public:
  virtual ~HTTPClientService() = default;
  /// Builds the client from the configuration when none exists yet.
  virtual void Create() = 0;
  /// Sends a request. A server error status comes back as an ordinary response.
  virtual Result<platform::HttpResponse> Do(const platform::HttpRequest& request) = 0;
  /// Installs a redirect policy; the client must have been created.
  virtual Status SetCheckRedirect(platform::RedirectPolicy policy) = 0;
  /// The error of the tracing set-up, if building the client met one (the client runs untraced).
  virtual std::optional<Error> TracingError() const = 0;
};

/// The TLS-capable client service over a copy of the configuration.
std::unique_ptr<HTTPClientService> NewTLSClientService(const ClientConfig& config);

}  // namespace wd::webclient
