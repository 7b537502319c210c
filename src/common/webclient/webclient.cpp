// The HTTP client service.
#include "common/webclient/webclient.h"

#include "common/circuit/circuit.h"

namespace wd::webclient {
namespace {

// The request URL's host, with the port when the URL has one: the breaker registry's key.
std::string HostKey(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  auto end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  return authority;
}

class TlsClientService final : public HTTPClientService {
 public:
  explicit TlsClientService(ClientConfig config) : config_(std::move(config)) {}

  void Create() override {
    if (client_) return;
    auto [built, tracingError] = client::Client::Build(Translate(config_));
    client_ = std::move(built);
    tracingError_ = tracingError;
  }

  Result<platform::HttpResponse> Do(const platform::HttpRequest& request) override {
    Create();
    const std::string host = HostKey(request.url);
    auto info = circuit::Lookup(host);
    const bool breakerOn = info && info->enabled;
    circuit::FailurePredicate failed = circuit::DefaultFailure;
    if (breakerOn && info->validCBError) failed = info->validCBError;

    // The step fails for a transport error (classified) and for a response the predicate calls
    // a server failure; the latter still reaches the caller as a response.
    std::optional<platform::HttpResponse> serverFailure;
    auto step = [&]() -> Result<platform::HttpResponse> {
      auto response = client_->Do(request);
      if (!response) return Fail(ClassifyOffline(response.error()));
      if (failed(*response)) {
        serverFailure = *response;
        return Fail(kServerErrorStatus);
      }
      return response;
    };
    auto result = breakerOn ? circuit::BreakerFor(host).Run(step) : step();
    if (!result && serverFailure && result.error().Message() == kServerErrorStatus) return *serverFailure;
    return result;
  }

  Status SetCheckRedirect(platform::RedirectPolicy policy) override {
    if (!client_) return Fail("client is not created");
    client_->SetCheckRedirect(std::move(policy));
    return Ok();
  }

  std::optional<Error> TracingError() const override { return tracingError_; }

 private:
  ClientConfig config_;
  std::optional<client::Client> client_;
  std::optional<Error> tracingError_;
};

}  // namespace

client::Config Translate(const ClientConfig& c) {
  client::Config out;
  out.TimeoutMinute = c.TimeoutMinute;
  out.TimeoutMillisecond = c.TimeoutMillisecond;
  out.MaxIdleConns = c.MaxIdleConns;
  out.MaxIdleConnsPerHost = c.MaxIdleConnsPerHost;
  out.MaxConnsPerHost = 0;  // no limit; not applied to the transport
  out.IdleConnTimeoutMinute = c.IdleConnTimeoutMinute;
  out.DialTimeoutSecond = c.DialTimeoutSecond;
  out.DialKeepAliveSecond = c.DialKeepAliveSecond;
  out.TLSHandshakeTimeoutSecond = c.TLSHandshakeTimeoutSecond;
  out.ExpectContinueTimeoutSecond = c.ExpectContinueTimeoutSecond;
  out.ProxySetting = {c.ProxySetting_.IP, c.ProxySetting_.Port, c.ProxySetting_.UserName, c.ProxySetting_.Password,
                      c.ProxySetting_.Protocol};
  out.UseIEProxy = c.UseIEProxy;
  out.ValidateSSLCertificate = c.ValidateSSLCertificate;
  out.TracingConfig = c.TracingConfig;
  return out;
}

Error ClassifyOffline(const Error& e) {
  // The fixed list split at its commas, untrimmed: every piece but the first starts with a blank.
  static constexpr const char* kPieces[] = {"timeout", " connection refused", " connection was aborted",
                                            " no such host", " connection was forcibly closed"};
  for (const char* piece : kPieces) {
    if (e.Message().find(piece) != std::string::npos) return Error(std::string(kOfflineCode) + " : " + e.Message(), e);
  }
  return e;
}

std::unique_ptr<HTTPClientService> NewTLSClientService(const ClientConfig& config) {
  return std::make_unique<TlsClientService>(config);
}

}  // namespace wd::webclient
