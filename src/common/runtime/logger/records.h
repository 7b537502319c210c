// The structured content of log records: host, service, resource, event. Each record has its
// general JSON form (the tags below); the JSON log lines use the keys of records.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "common/json/record.h"
#include "common/json/time.h"

namespace wd::logger {

struct Host {
  std::string Name;
  static constexpr auto JsonFields() { return std::tuple{json::F("HostName", &Host::Name)}; }
};

struct Service {
  std::string Name;
  std::string Version;
  std::string Owner;
  std::string BuildNumber;
  std::string CommitSHA;
  std::string BuildVersion;
  std::string Environment;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("Name", &Service::Name, json::kOmitEmpty),
                      json::F("Version", &Service::Version, json::kOmitEmpty),
                      json::F("Owner", &Service::Owner, json::kOmitEmpty),
                      json::F("BuildNumber", &Service::BuildNumber, json::kOmitEmpty),
                      json::F("CommitId", &Service::CommitSHA, json::kOmitEmpty),
                      json::F("BuildVersion", &Service::BuildVersion, json::kOmitEmpty),
                      json::F("Environment", &Service::Environment, json::kOmitEmpty)};
  }
};

struct Resource {
  std::string ClientID;
  std::string PartnerID;
  std::string CorrelationID;
  std::string RequestID;
  std::string UserID;
  std::string CompanyID;
  std::string SiteID;
  std::string AgentID;
  std::string EndpointID;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("ClientID", &Resource::ClientID, json::kOmitEmpty),
                      json::F("PartnerID", &Resource::PartnerID, json::kOmitEmpty),
                      json::F("CorrelationID", &Resource::CorrelationID, json::kOmitEmpty),
                      json::F("RequestID", &Resource::RequestID, json::kOmitEmpty),
                      json::F("UserID", &Resource::UserID, json::kOmitEmpty),
                      json::F("CompanyID", &Resource::CompanyID, json::kOmitEmpty),
                      json::F("SiteID", &Resource::SiteID, json::kOmitEmpty),
                      json::F("AgentID", &Resource::AgentID, json::kOmitEmpty),
                      json::F("EndpointID", &Resource::EndpointID, json::kOmitEmpty)};
  }
};

/// The error an event reports (the event's `Error` record).
struct EventError {
  std::string ID;
  std::string Message;
  std::string Type;
  std::string StackTrace;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("Id", &EventError::ID), json::F("Message", &EventError::Message),
                      json::F("Type", &EventError::Type), json::F("StackTrace", &EventError::StackTrace)};
  }
};

/// An object that writes itself into a record (an event's audit part).
class ObjectWriter {
 public:
  virtual ~ObjectWriter() = default;
  /// Writes one complete JSON value (normally an object).
  virtual void WriteJson(json::Writer& w) const = 0;
};

/// An event's optional audit object; null in JSON when unset.
struct Audit {
  std::shared_ptr<const ObjectWriter> object;

  void WriteJson(json::Writer& w) const;
  /// Audit objects are written, never read back.
  Status ReadJson(const json::Value& v);
  bool IsJsonEmpty() const { return object == nullptr; }
};

struct Event {
  json::Time Date;
  std::string Source;
  std::string LogLevel;
  std::string Message;
  std::string ID;
  std::string Description;
  std::int64_t Duration = 0;
  std::optional<EventError> Error;
  std::optional<std::map<std::string, json::Any>> Data;  ///< absent: null
  logger::Audit Audit;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("Date", &Event::Date),
                      json::F("Source", &Event::Source),
                      json::F("Type", &Event::LogLevel),
                      json::F("Message", &Event::Message),
                      json::F("Id", &Event::ID),
                      json::F("Description", &Event::Description),
                      json::F("Duration", &Event::Duration),
                      json::F("Error", &Event::Error),
                      json::F("Data", &Event::Data),
                      json::F("Audit", &Event::Audit)};
  }
};

struct LogContent {
  logger::Event Event;
  logger::Resource Resource;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("Event", &LogContent::Event), json::F("Resource", &LogContent::Resource)};
  }
};

/// A value a logger adds to every JSON record's event data under a key.
struct EventData {
  std::string key;
  std::optional<json::Any> data;  ///< unset: nothing is added
};

/// One JSON log record: the short source location and the four objects, laid out with the
/// keys of a log line (see records.cpp).
struct LogRecord {
  std::string Caller;
  logger::Event Event;
  logger::Host Host;
  logger::Service Service;
  logger::Resource Resource;
};

/// The record as one JSON log line, with its final line break.
Result<std::string> EncodeLogLine(const LogRecord& record);

}  // namespace wd::logger
