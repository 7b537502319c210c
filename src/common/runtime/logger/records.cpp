// The JSON log line: the same records described with the keys of a log line, which differ from
// their general tags ("ClientId", "ID", every event field left out when empty, the event data
// spread into the event object).
#include "common/runtime/logger/records.h"

namespace wd::logger {
namespace {

// Adds no data to Host, only the key list for log lines, so a Host is copied in as the base part.
struct HostLine : Host {
  static constexpr auto JsonFields() { return std::tuple{json::F("HostName", &Host::Name, json::kOmitEmpty)}; }
};

struct ResourceLine : Resource {
  static constexpr auto JsonFields() {
    return std::tuple{json::F("ClientId", &Resource::ClientID, json::kOmitEmpty),
                      json::F("PartnerId", &Resource::PartnerID, json::kOmitEmpty),
                      json::F("CorrelationId", &Resource::CorrelationID, json::kOmitEmpty),
                      json::F("UserId", &Resource::UserID, json::kOmitEmpty),
                      json::F("CompanyId", &Resource::CompanyID, json::kOmitEmpty),
                      json::F("SiteId", &Resource::SiteID, json::kOmitEmpty),
                      json::F("AgentId", &Resource::AgentID, json::kOmitEmpty),
                      json::F("EndpointId", &Resource::EndpointID, json::kOmitEmpty),
                      json::F("RequestId", &Resource::RequestID, json::kOmitEmpty)};
  }
};

struct ErrorLine : EventError {
  static constexpr auto JsonFields() {
    return std::tuple{json::F("ID", &EventError::ID, json::kOmitEmpty),
                      json::F("Message", &EventError::Message, json::kOmitEmpty),
                      json::F("Type", &EventError::Type, json::kOmitEmpty),
                      json::F("StackTrace", &EventError::StackTrace, json::kOmitEmpty)};
  }
};

// The fixed fields of an event in a log line; the data entries and the audit object follow.
struct EventHead {
  json::Time Date;
  std::string Source;
  // Filled from the event's LogLevel, so the level text appears under the key "Type".
  std::string Type;
  std::string Message;
  std::string ID;
  std::string Description;
  std::int64_t Duration = 0;
  std::optional<ErrorLine> Error;
  static constexpr auto JsonFields() {
    // Date has no kOmitEmpty, so it is written even when unset.
    return std::tuple{json::F("Date", &EventHead::Date),
                      json::F("Source", &EventHead::Source, json::kOmitEmpty),
                      json::F("Type", &EventHead::Type, json::kOmitEmpty),
                      json::F("Message", &EventHead::Message, json::kOmitEmpty),
                      json::F("Id", &EventHead::ID, json::kOmitEmpty),
                      json::F("Description", &EventHead::Description, json::kOmitEmpty),
                      json::F("Duration", &EventHead::Duration, json::kOmitEmpty),
                      json::F("Error", &EventHead::Error, json::kOmitEmpty)};
  }
};

struct EventLine {
  // Not owned: the record passed to EncodeLogLine must stay alive until encoding ends.
  const Event* event = nullptr;

  void WriteJson(json::Writer& w) const {
    const Event& e = *event;
    // Positional, so the values must follow EventHead's member order. Error starts empty and is
    // set only when the event has one.
    EventHead head{e.Date, e.Source, e.LogLevel, e.Message, e.ID, e.Description, e.Duration, std::nullopt};
    if (e.Error) head.Error = ErrorLine{*e.Error};
    w.BeginObject();
    status = json::EncodeFields(w, head);
    if (e.Data) {
      // Entries go into the still open event object: a key "retries" with 3 becomes "retries":3
      // beside "Message", not inside a nested object. A failing entry does not end the loop, so
      // the object still gets closed.
      for (const auto& [key, value] : *e.Data) {
        w.Key(key);
        KeepFirstFailure(status, json::Encode(w, value));
      }
    }
    // Without an audit object the key is left out altogether, whereas Audit::WriteJson writes
    // null.
    if (e.Audit.object) {
      w.Key("Audit");
      e.Audit.object->WriteJson(w);
    }
    w.EndObject();
  }
  Status ReadJson(const json::Value&) { return Fail("log lines are not read back"); }

  // Mutable because WriteJson is const. EncodeLogLine reads it once the line is encoded.
  mutable Status status = Ok();  // what writing met, as WriteJson itself cannot fail
};

// The initializer in EncodeLogLine follows the member order, but the output follows JsonFields,
// which puts Service before Resource. Service has no wrapper here and keeps its general keys.
struct Line {
  std::string Caller;
  EventLine Event;
  HostLine Host;
  ResourceLine Resource;
  logger::Service Service;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("Caller", &Line::Caller), json::F("Event", &Line::Event), json::F("Host", &Line::Host),
                      json::F("Service", &Line::Service), json::F("Resource", &Line::Resource)};
  }
};

}  // namespace

void Audit::WriteJson(json::Writer& w) const {
  if (object) {
    object->WriteJson(w);
  } else {
    w.Null();
  }
}

// Fails for every input, even the null that WriteJson produces for an empty audit.
Status Audit::ReadJson(const json::Value&) { return Fail("json: cannot unmarshal into an audit object"); }

Result<std::string> EncodeLogLine(const LogRecord& record) {
  Line line{record.Caller, EventLine{&record.Event, Ok()}, HostLine{record.Host}, ResourceLine{record.Resource},
            record.Service};
  std::string out;
  json::Writer w(out);
  if (Status st = json::Encode(w, line); !st) return Fail(st.error());
  // Encode can succeed although an event field failed, since EventLine::WriteJson returns nothing.
  // This second check turns such a failure into an error, and the partial text in out is dropped.
  if (!line.Event.status) return Fail(line.Event.status.error());
  // The line feed is part of the result, so a caller can write it as it is, one record per line.
  out.push_back('\n');
  return out;
}

}  // namespace wd::logger
