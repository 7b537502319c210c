// The trace recorder.
#include "common/tracing/tracing.h"

#include <chrono>
#include <cstdio>

#include "base/text.h"
#include "common/json/json.h"
#include "platform/environment.h"
#include "platform/platform.h"

namespace wd::tracing {
namespace {

// Turns one finished HTTP exchange into a trace segment and sends it as a single UDP datagram.
// NewRecorder decides whether tracing is on at all, and the constructor splits the configured
// address into host and port. For each exchange Record makes the ids and calls Datagram, which
// fills a SegmentDoc from the request, the outcome and the configuration and marshals it. The Doc
// structs exist only to give that JSON its shape, so their field tags are the wire format.
struct HttpRequestDoc {
  std::string method, url;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("method", &HttpRequestDoc::method), json::F("url", &HttpRequestDoc::url)};
  }
};
struct HttpResponseDoc {
  int status = 0;
  std::int64_t content_length = 0;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("status", &HttpResponseDoc::status),
                      json::F("content_length", &HttpResponseDoc::content_length)};
  }
};
struct HttpDoc {
  HttpRequestDoc request;
  // Unset when the request got no response; the segment then carries a cause instead.
  std::optional<HttpResponseDoc> response;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("request", &HttpDoc::request), json::F("response", &HttpDoc::response, json::kOmitEmpty)};
  }
};
struct ServiceDoc {
  std::string version;
  static constexpr auto JsonFields() { return std::tuple{json::F("version", &ServiceDoc::version, json::kOmitEmpty)}; }
};
struct CauseDoc {
  std::string message;
  static constexpr auto JsonFields() { return std::tuple{json::F("message", &CauseDoc::message)}; }
};
struct ExceptionsDoc {
  std::vector<CauseDoc> exceptions;
  static constexpr auto JsonFields() { return std::tuple{json::F("exceptions", &ExceptionsDoc::exceptions)}; }
};
struct SegmentDoc {
  std::string name, id, trace_id;
  double start_time = 0, end_time = 0;
  HttpDoc http;
  bool error = false, throttle = false, fault = false;
  std::optional<ExceptionsDoc> cause;
  std::optional<ServiceDoc> service;
  std::string origin;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("name", &SegmentDoc::name),
                      json::F("id", &SegmentDoc::id),
                      json::F("trace_id", &SegmentDoc::trace_id),
                      json::F("start_time", &SegmentDoc::start_time),
                      json::F("end_time", &SegmentDoc::end_time),
                      json::F("http", &SegmentDoc::http),
                      json::F("error", &SegmentDoc::error, json::kOmitEmpty),
                      json::F("throttle", &SegmentDoc::throttle, json::kOmitEmpty),
                      json::F("fault", &SegmentDoc::fault, json::kOmitEmpty),
                      json::F("cause", &SegmentDoc::cause, json::kOmitEmpty),
                      json::F("service", &SegmentDoc::service, json::kOmitEmpty),
                      json::F("origin", &SegmentDoc::origin, json::kOmitEmpty)};
  }
};

// Keeps the fraction of a second, which the start and end times of a segment need to show short
// requests.
double Seconds(platform::TimePoint t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Gives two digits per byte, high half first, so the result is twice as long as the argument: 12
// bytes make 24 digits.
std::string RandomHex(std::size_t bytes) {
  std::vector<std::byte> raw(bytes);
  (void)platform::Current().random->Fill(raw);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::byte b : raw) {
    out.push_back(kHex[std::to_integer<unsigned>(b) >> 4]);
    out.push_back(kHex[std::to_integer<unsigned>(b) & 0xF]);
  }
  return out;
}

// The URL's host, for naming the segment when the configuration names no service.
std::string HostOf(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  auto end = url.find_first_of(":/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

Recorder::Recorder(Config config) : config_(std::move(config)) {
  std::string address = config_.Address.empty() ? kDefaultAddress : config_.Address;
  auto colon = address.rfind(':');
  host_ = colon == std::string::npos ? address : address.substr(0, colon);
  if (colon != std::string::npos) {
    // Text that is not a number gives 0. That, and a number outside 1 to 65535, leaves port_ at
    // its initial value, as does an address without a colon.
    int port = std::atoi(address.c_str() + colon + 1);
    if (port > 0 && port < 65536) port_ = static_cast<std::uint16_t>(port);
  }
}

// Takes the ids and times as arguments and draws nothing at random, so the same input and
// configuration give the same text.
std::string Recorder::Datagram(const platform::HttpRequest& request, const Result<platform::HttpResponse>& outcome,
                               platform::TimePoint start, platform::TimePoint end, const std::string& traceId,
                               const std::string& id) const {
  SegmentDoc doc;
  doc.name = config_.ServiceName.empty() ? HostOf(request.url) : config_.ServiceName;
  doc.id = id;
  doc.trace_id = traceId;
  doc.start_time = Seconds(start);
  doc.end_time = Seconds(end);
  doc.http.request = {request.method, request.url};
  if (outcome) {
    doc.http.response = HttpResponseDoc{outcome->status, static_cast<std::int64_t>(outcome->body.size())};
    // A 429 sets both throttle and error, a 404 only error and a 503 only fault. Below 400 all
    // three stay false.
    doc.throttle = outcome->status == 429;
    doc.error = outcome->status >= 400 && outcome->status < 500;
    doc.fault = outcome->status >= 500;
  } else {
    // No response at all counts as a fault, and the error's message becomes the single exception
    // in the cause.
    doc.fault = true;
    doc.cause = ExceptionsDoc{{CauseDoc{outcome.error().Message()}}};
  }
  if (!config_.ServiceVersion.empty()) doc.service = ServiceDoc{config_.ServiceVersion};
  doc.origin = config_.HostPlatform;
  auto body = json::Marshal(doc);
  // The X-Ray daemon expects this header line, ended by a line break, before the segment. A
  // segment that cannot be marshalled is sent as an empty object.
  return std::string("{\"format\": \"json\", \"version\": 1}\n") + (body ? *body : "{}");
}

Status Recorder::Record(const platform::HttpRequest& request, const Result<platform::HttpResponse>& outcome,
                        platform::TimePoint start, platform::TimePoint end) {
  // The socket is opened by the first call and reused. A failed open stores nothing, so the next
  // call tries again.
  if (!socket_) {
    auto s = platform::UdpSocket::Open();
    if (!s) return Fail(s.error());
    socket_ = std::move(*s);
  }
  // Trace ids: "1-", the start in seconds as 8 hex digits, "-", 24 random hex digits.
  char epoch[16];
  // A start at 2026-01-02 03:04:05 UTC is 1767323045 seconds and gives "695735a5". The width pads
  // smaller values with zeros to the fixed eight digits.
  std::snprintf(epoch, sizeof epoch, "%08llx",
                static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::seconds>(start.time_since_epoch()).count()));
  const std::string traceId = std::string("1-") + epoch + "-" + RandomHex(12);
  return socket_->SendTo(host_, port_, Datagram(request, outcome, start, end, traceId, RandomHex(8)));
}

// A null recorder in a successful result means that tracing is off, so callers must test the
// pointer as well as the result.
Result<std::shared_ptr<Recorder>> NewRecorder(const std::optional<Config>& config) {
  const std::string enabled = ToLowerASCII(platform::GetEnv("TRACING_ENABLED").value_or(""));
  // The environment variable and the configuration must both switch tracing on. The type is
  // checked only after that, so an unknown type is no error while tracing is off.
  if (enabled != "true" || !config || !config->Enabled) return std::shared_ptr<Recorder>();
  if (config->Type != "xray") return Fail("tracing type " + config->Type + " is not a valid option");
  return std::make_shared<Recorder>(*config);
}

}  // namespace wd::tracing
