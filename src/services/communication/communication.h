// The reports to the management server's agent service: the run's status record, the run summary
// inside an agent error message, the heartbeat deletion on uninstall; and the endpoint identifier
// of the watchdog's backup of the core configuration.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/record.h"
#include "common/runtime/logger/logger.h"
#include "common/webclient/webclient.h"
#include "model/agent_config.h"
#include "model/dependencies.h"

namespace wd::services::communication {

/// The agent error model's message record, the body of the run summary post. Every key is left
/// out when empty except the two times, which are always written.
struct Message {
  std::string EndpointID;
  std::string AgentID;
  std::string PartnerID;
  std::string SiteID;
  std::string ClientID;
  std::string LegacyRegID;
  json::Time TimestampUTC;
  json::Time DCTimestampUTC;
  std::string Source;
  std::string Type;
  std::string SubType;
  std::string ErrorCode;
  std::string ErrorTrace;
  std::map<std::string, std::vector<std::string>> Metadata;
  std::string TransactionID;

  static constexpr auto JsonFields() {
    using json::F, json::kOmitEmpty;
    return std::tuple{F("endpointID", &Message::EndpointID, kOmitEmpty),
                      F("agentID", &Message::AgentID, kOmitEmpty),
                      F("partnerID", &Message::PartnerID, kOmitEmpty),
                      F("siteID", &Message::SiteID, kOmitEmpty),
                      F("clientID", &Message::ClientID, kOmitEmpty),
                      F("legacyRegID", &Message::LegacyRegID, kOmitEmpty),
                      F("timestampUTC", &Message::TimestampUTC),
                      F("dcTimestampUTC", &Message::DCTimestampUTC),
                      F("source", &Message::Source, kOmitEmpty),
                      F("type", &Message::Type, kOmitEmpty),
                      F("subType", &Message::SubType, kOmitEmpty),
                      F("errorCode", &Message::ErrorCode, kOmitEmpty),
                      F("errorTrace", &Message::ErrorTrace, kOmitEmpty),
                      F("metadata", &Message::Metadata, kOmitEmpty),
                      F("transactionID", &Message::TransactionID, kOmitEmpty)};
  }
};

/// The client settings of the reports: pool sizes and time-outs from `DownloadConfig` (which must
/// be present), the certificate switch from the record's own `ValidateSSLCertificate`; no
/// millisecond time-out, no system or explicit proxy, no tracing.
webclient::ClientConfig NewClientConfig(const model::CoreStaticConfig& config);

class CommunicationImpl final : public model::CommunicationService {
 public:
  CommunicationImpl(model::WatchdogServiceDependencies& dep, std::unique_ptr<webclient::HTTPClientService> client);

  std::string GetPrivateEndpointID() override;
  void PostAPIModelToDC(model::WatchdogExecutionContext& ctx, const std::string& agentServiceURL,
                        const std::string& endpointID) override;
  void SendDatatoELK(model::RunLog* runLog, const std::string& agentServiceURL, const std::string& endpointID) override;
  Status SendDeleteHeartbeatRequest(const std::string& agentServiceURL, const std::string& endpointID) override;

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies& Dep;
  std::unique_ptr<webclient::HTTPClientService> HTTPClient;
};

/// A new service with its own client, configured from the watchdog configuration file read as a
/// static core configuration (the built-in defaults when it cannot be read or has no
/// `DownloadConfig`). Certificates are checked unless the file itself says
/// "ValidateSSLCertificate": false; when it does, the run log says so once per run.
std::unique_ptr<model::CommunicationService> GetCommunicationService(model::WatchdogServiceDependencies& dep);

}  // namespace wd::services::communication
