// Optional request tracing: a recorder that sends one segment document per request to the
// trace daemon over UDP, in the daemon's wire format (a header line, then the JSON document).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "common/json/record.h"
#include "platform/http.h"
#include "platform/udp.h"

namespace wd::tracing {

struct Config {
  std::string Type;  ///< the only valid value is "xray"
  std::string HostPlatform;
  bool Enabled = false;
  std::string Address;  ///< the daemon's UDP address; default 127.0.0.1:2000
  std::string ServiceName;
  std::string ServiceVersion;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("Type", &Config::Type),         json::F("HostPlatform", &Config::HostPlatform),
                      json::F("Enabled", &Config::Enabled),   json::F("Address", &Config::Address),
                      json::F("ServiceName", &Config::ServiceName),
                      json::F("ServiceVersion", &Config::ServiceVersion)};
  }
};

inline constexpr const char* kDefaultAddress = "127.0.0.1:2000";

class Recorder {
 public:
  explicit Recorder(Config config);
  /// Sends the segment of one finished request (its response, or the error it failed with).
  /// Failures to send are returned; they never affect the request.
  Status Record(const platform::HttpRequest& request, const Result<platform::HttpResponse>& outcome,
                platform::TimePoint start, platform::TimePoint end);
  /// The datagram that Record sends (header line and document), for a given id pair.
  std::string Datagram(const platform::HttpRequest& request, const Result<platform::HttpResponse>& outcome,
                       platform::TimePoint start, platform::TimePoint end, const std::string& traceId,
                       const std::string& id) const;

 private:
  Config config_;
  std::string host_;
  std::uint16_t port_ = 2000;
  std::unique_ptr<platform::UdpSocket> socket_;
};

/// The recorder the configuration asks for: none when the environment's TRACING_ENABLED is not
/// "true" (any case) or the configuration is absent or not enabled; the error "tracing type %s is
/// not a valid option" for a type other than "xray".
Result<std::shared_ptr<Recorder>> NewRecorder(const std::optional<Config>& config);

}  // namespace wd::tracing
