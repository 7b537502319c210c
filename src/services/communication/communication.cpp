// The three messages to the agent service, their headers, URLs and run-log lines.
#include "services/communication/communication.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>

#include "common/communication/http/client/url.h"
#include "common/fmt/fmt.h"
#include "platform/platform.h"
#include "utils/discovery.h"
#include "utils/run.h"

namespace wd::services::communication {
namespace {

// ---- the messages and their headers, as one table

enum MessageKind : std::size_t { kStatusRecord, kRunSummary, kHeartbeatDelete, kMessageKinds };

enum class Source { kAbsent, kText, kTransactionID, kDeleteTimestamp };

struct Cell {
  Source source = Source::kAbsent;
  const char* text = "";
};
constexpr Cell Text(const char* text) { return {Source::kText, text}; }
constexpr Cell kAbsent{};
constexpr Cell kTransaction{Source::kTransactionID, ""};
constexpr Cell kDeleteTime{Source::kDeleteTimestamp, ""};

struct HeaderRow {
  const char* name;
  std::array<Cell, kMessageKinds> cells;  // status record, run summary, heartbeat delete
};

constexpr const char* kBrokerPathHeader = "Orventa-Plugin-Broker-Path";

// The two version headers are always sent, always empty. A post without a User-Agent row goes out
// with the HTTP stack's own.
constexpr HeaderRow kHeaders[] = {
    {"Content-Type", {Text("application/json"), Text("text/plain"), kAbsent}},
    {"Orventa-Plugin-Path", {Text("/watchdog"), Text("/agentError"), kAbsent}},
    {kBrokerPathHeader, {Text("/watchdog"), Text("/agentError"), Text("/heartbeat")}},
    {"X-Request-Id", {kTransaction, Text("tarvex-watchdog Transaction"), Text("tarvex-watchdog-uninstall")}},
    {"Orventa-Plugin-Persist-Data", {Text("false"), Text("false"), kAbsent}},
    {"Orventa-Plugin-Force-Send", {Text("true"), Text("true"), Text("true")}},
    {"Orventa-Platform-Message", {Text("true"), Text("true"), kAbsent}},
    {"Orventa-Agent-OS", {Text("windows"), Text("windows"), kAbsent}},
    {"Orventa-Agent-Version", {Text(""), Text(""), kAbsent}},
    {"Orventa-AgentCore-Version", {Text(""), Text(""), kAbsent}},
    {"User-Agent", {kAbsent, kAbsent, Text("AgentCore")}},
    {"Orventa-Agent-Delete-Source", {kAbsent, kAbsent, Text("tarvex-watchdog uninstall")}},
    {"Orventa-Agent-Delete-Timestamp", {kAbsent, kAbsent, kDeleteTime}},
};

constexpr const char* kMethods[kMessageKinds] = {"POST", "POST", "DELETE"};
/// The answers to the reports are only written to the run log: 64 KiB holds any answer the server
/// gives to them (a short status text or record) many times over, and bounds what a wrong or
/// hostile server can make the program hold and log.
constexpr std::size_t kLoggedBodyLimit = 64 * 1024;

// "2006-01-02 15:04:05.123456789 +0000 UTC", the fraction trimmed of trailing zeros and left out
// when it is zero.
std::string DeleteTimestamp(platform::TimePoint now) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(now);
  const auto nanos = (now - seconds).count();
  const auto day = floor<days>(seconds);
  const year_month_day ymd{day};
  const hh_mm_ss hms{seconds - day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  std::string out = text;
  if (nanos != 0) {
    std::snprintf(text, sizeof text, "%09lld", static_cast<long long>(nanos));
    std::string fraction = text;
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  out += " +0000 UTC";
  return out;
}

std::vector<platform::HttpHeader> HeadersOf(MessageKind kind, const std::string& transactionID) {
  std::vector<platform::HttpHeader> headers;
  for (const auto& row : kHeaders) {
    const Cell& cell = row.cells[kind];
    switch (cell.source) {
      case Source::kAbsent:
        break;
      case Source::kText:
        headers.push_back({row.name, cell.text});
        break;
      case Source::kTransactionID:
        headers.push_back({row.name, transactionID});
        break;
      case Source::kDeleteTimestamp:
        headers.push_back({row.name, DeleteTimestamp(platform::Current().clock->Now())});
        break;
    }
  }
  return headers;
}

// The broker path names the resource too: <service URL>/<endpoint><broker path>.
std::string UrlOf(MessageKind kind, const std::string& agentServiceURL, const std::string& endpointID) {
  for (const auto& row : kHeaders) {
    if (std::string_view(row.name) == kBrokerPathHeader) return agentServiceURL + "/" + endpointID + row.cells[kind].text;
  }
  return {};
}

// ---- request creation

Result<platform::HttpRequest> NewRequest(MessageKind kind, const std::string& url, std::string body,
                                         const std::string& transactionID) {
  if (auto checked = client::CheckRequestURL(url); !checked) return Fail(checked.error());
  return platform::HttpRequest{kMethods[kind], url, HeadersOf(kind, transactionID), std::move(body), kLoggedBodyLimit};
}

// ---- run-log lines: the timestamp and the items, separated by single blanks, file only

template <class... A>
void RunLogLine(const A&... items) {
  auto& runLog = utils::Run().runLog;
  if (!runLog || !runLog->IsOpen()) return;
  std::string line = utils::Timestamp();
  ((line += ' ', line += fmt::Sprintf("%v", items)), ...);
  line += '\n';
  runLog->Write(line);
}

// The final item of a success line: there was no read error.
const std::optional<Error> kNoReadError;

}  // namespace

webclient::ClientConfig NewClientConfig(const model::CoreStaticConfig& config) {
  webclient::ClientConfig out;
  if (config.DownloadConfig) {
    const webclient::ClientConfig& d = *config.DownloadConfig;
    out.MaxIdleConns = d.MaxIdleConns;
    out.MaxIdleConnsPerHost = d.MaxIdleConnsPerHost;
    out.IdleConnTimeoutMinute = d.IdleConnTimeoutMinute;
    out.TimeoutMinute = d.TimeoutMinute;
    out.DialTimeoutSecond = d.DialTimeoutSecond;
    out.DialKeepAliveSecond = d.DialKeepAliveSecond;
    out.TLSHandshakeTimeoutSecond = d.TLSHandshakeTimeoutSecond;
    out.ExpectContinueTimeoutSecond = d.ExpectContinueTimeoutSecond;
  }
  out.ValidateSSLCertificate = config.ValidateSSLCertificate;
  return out;
}

CommunicationImpl::CommunicationImpl(model::WatchdogServiceDependencies& dep,
                                     std::unique_ptr<webclient::HTTPClientService> client)
    : Logger(logger::Get()), Dep(dep), HTTPClient(std::move(client)) {}

std::unique_ptr<model::CommunicationService> GetCommunicationService(model::WatchdogServiceDependencies& dep) {
  model::CoreStaticConfig config;
  // A file that does not mention the switch keeps certificate checks on; only an explicit false
  // turns them off.
  config.ValidateSSLCertificate = true;
  const std::string path = utils::Run().korvalisDirectory + "\\plugin\\watchdog\\watchdog_agent_plugin_cfg.json";
  if (auto read = dep.GetDeserializerJSON().ReadFile(&config, path); !read || !config.DownloadConfig) {
    config = model::NewCoreStaticConfig();
  }
  if (!config.ValidateSSLCertificate) {
    auto& run = utils::Run();
    if (!run.certificateCheckOffLogged && run.runLog && run.runLog->IsOpen()) {
      run.certificateCheckOffLogged = true;
      RunLogLine("Certificate validation of the server reports is off (ValidateSSLCertificate is false in", path + ")");
    }
  }
  return std::make_unique<CommunicationImpl>(dep, webclient::NewTLSClientService(NewClientConfig(config)));
}

std::string CommunicationImpl::GetPrivateEndpointID() { return utils::GetEndpointFromBackup(); }

void CommunicationImpl::PostAPIModelToDC(model::WatchdogExecutionContext& ctx, const std::string& agentServiceURL,
                                         const std::string& endpointID) {
  if (agentServiceURL.empty() || endpointID.empty()) {
    RunLogLine("PostAPIModelToDC() :: Agent URL or EndpointID is missing");
    return;
  }
  auto body = Dep.GetSerializerJSON().Serialize(ctx.SelfhealStatus);
  if (!body) {
    RunLogLine("PostAPIModelToDC() :: Error serializing SelfhealStatus:", body.error());
    return;
  }
  auto request = NewRequest(kStatusRecord, UrlOf(kStatusRecord, agentServiceURL, endpointID), std::move(*body),
                            ctx.TransactionID);
  if (!request) {
    RunLogLine("PostAPIModelToDC() :: Error creating request:", request.error());
    return;
  }
  auto response = HTTPClient->Do(*request);
  if (!response) {
    RunLogLine("PostAPIModelToDC() :: HTTP request failed:", response.error());
    return;
  }
  // The transport hands over the body (up to the limit), so none of the three messages meets a read
  // failure.
  RunLogLine("PostAPIModelToDC() :: Response:", response->body, "Status:", response->status);
}

void CommunicationImpl::SendDatatoELK(model::RunLog* runLog, const std::string& agentServiceURL,
                                      const std::string& endpointID) {
  if (agentServiceURL.empty() || endpointID.empty()) {
    RunLogLine("Agent URL or EndpointID is missing, hence cannot send data to ELK.");
    return;
  }
  RunLogLine("Agent URL is ", agentServiceURL, " and the endpoint id is ", endpointID);

  const utils::RunValues& run = utils::Run();
  std::string text;
  if (run.actionOption == "healthcheckandrestoreviatask" && !run.runSummary.empty()) {
    text = run.runSummary;
  } else if (runLog != nullptr) {
    // Read back after the line above, which is part of what is sent.
    if (auto all = runLog->ReadAll()) text = std::move(*all);
  }
  if (text.empty()) return;

  Message message;
  message.EndpointID = endpointID;
  message.TimestampUTC = json::Time::FromTimePoint(platform::Current().clock->Now());
  message.Type = "Agent Offline";
  message.ErrorTrace = std::string(" Tarvex watchdog completed with status") +
                       (run.runCompleted ? " success \r\n" : " fail \r\n") + text;
  auto body = Dep.GetSerializerJSON().Serialize(message);
  if (!body) return;
  // The body is JSON, but the agent service expects this message labelled as plain text.
  auto request = NewRequest(kRunSummary, UrlOf(kRunSummary, agentServiceURL, endpointID), std::move(*body),
                            std::string());
  if (!request) return;
  auto response = HTTPClient->Do(*request);
  if (!response) {
    RunLogLine("Response from ELK and the error is ", response.error());
    return;
  }
  RunLogLine("Response from ELK ", response->body, " ", response->status, " ", kNoReadError);
}

Status CommunicationImpl::SendDeleteHeartbeatRequest(const std::string& agentServiceURL, const std::string& endpointID) {
  if (agentServiceURL.empty() || endpointID.empty()) {
    RunLogLine("Agent URL or EndpointID is missing, hence cannot send agent uninstall request.");
    return Fail("Agent URL or EndpointID is missing");
  }
  auto request = NewRequest(kHeartbeatDelete, UrlOf(kHeartbeatDelete, agentServiceURL, endpointID), std::string(),
                            std::string());
  if (!request) return Fail(request.error());
  auto response = HTTPClient->Do(*request);
  if (!response) {
    RunLogLine("Response from AMS and the error is ", response.error());
    return Fail(response.error());
  }
  RunLogLine("Response from AMS ", response->body, " ", response->status, " ", kNoReadError);
  if (response->status < 200 || response->status > 299) {
    return Fail(fmt::Sprintf("the server answered %d %s", response->status, response->reason));
  }
  return Ok();
}

}  // namespace wd::services::communication
