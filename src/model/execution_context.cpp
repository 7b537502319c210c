// The execution context's event operations and the event state in the restore file.
#include "model/execution_context.h"

#include <charconv>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/saturating.h"
#include "common/fmt/fmt.h"
#include "common/json/json.h"
#include "platform/durable_file.h"
#include "platform/platform.h"

namespace wd::model {
namespace {

constexpr const char* kCreatedBy = "watchdog-plugin";
constexpr std::string_view kSaveIndent = "    ";

platform::TimePoint Now() { return platform::Current().clock->Now(); }

// How long before `now` the event was recorded. A time far in the past or the future (a zero time,
// a hand-edited file) gives the longest age or the most negative one, never a wrapped value.
std::chrono::nanoseconds Age(platform::TimePoint now, const json::Time& at) {
  return std::chrono::nanoseconds(
      SaturatingSub(now.time_since_epoch().count(), at.ToTimePoint().time_since_epoch().count()));
}

// The cause a reader would want to see: a JSON failure of the common layer is an exception record
// whose text is only its code, so the decoder's own reason (its cause) is used instead.
Error Reason(const Error& e) {
  if (e.Exception() != nullptr && e.Inner() != nullptr) return *e.Inner();
  return e;
}

// The restore file's top-level object. A null document counts as an object without keys.
Result<json::Value> ParseObject(std::string_view text) {
  auto value = json::ParseFirst(text);
  if (!value) return Fail(Reason(value.error()));
  if (value->is_null()) return json::Value::object();
  if (!value->is_object()) {
    return Fail("json: cannot unmarshal " + json::detail::KindOf(*value) +
                " into Go value of type map[string]interface {}");
  }
  return std::move(*value);
}

// The whole file. The standard library's stream throws instead of failing when the path is a
// folder on Linux ("Is a directory"); that becomes an ordinary read error here.
Result<std::string> ReadWholeFile(std::string_view path) {
  try {
    return files::ReadFile(path);
  } catch (const std::exception& e) {
    return Fail(Error("read " + std::string(path) + ": " + e.what()));
  }
}

// The restore file's object with "eventStateHistory" set, written as Go writes a map of any values
// holding the typed event map: keys in byte order at every level, the entries' fields in their
// declared order.
Result<std::string> MarshalWithHistory(const json::Value& config, const std::map<std::string, EventInfo>& history) {
  std::map<std::string, const json::Value*> others;
  for (const auto& [key, value] : config.items()) {
    if (key != kEventStateHistoryKey) others.emplace(key, &value);
  }
  std::string out;
  json::Writer w(out, kSaveIndent);
  w.BeginObject();
  bool historyWritten = false;
  auto writeHistory = [&]() -> Status {
    historyWritten = true;
    w.Key(kEventStateHistoryKey);
    return json::Encode(w, history);
  };
  for (const auto& [key, value] : others) {
    if (!historyWritten && key > kEventStateHistoryKey) {
      if (Status st = writeHistory(); !st) return Fail(st.error());
    }
    w.Key(key);
    if (Status st = json::detail::EncodeAny(w, *value); !st) return Fail(st.error());
  }
  if (!historyWritten) {
    if (Status st = writeHistory(); !st) return Fail(st.error());
  }
  w.EndObject();
  return out;
}

// A decimal event identifier, read as Go reads the key of a map of unsigned 32-bit numbers.
std::optional<std::uint32_t> ParseEventID(std::string_view key) {
  std::uint32_t id = 0;
  if (key.empty() || key.front() < '0' || key.front() > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
  if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return id;
}

// The event map from its JSON text; entries are taken in the order of the text.
Result<WatchdogExecutionContext::EventMap> DecodeEventMap(std::string_view text) {
  auto value = json::ParseFirst(text);
  if (!value) return Fail(Reason(value.error()));
  WatchdogExecutionContext::EventMap events;
  if (value->is_null()) return events;
  if (!value->is_object()) {
    return Fail(json::detail::TypeError(*value, "map[uint32]model.EventInfo", ""));
  }
  Status status = Ok();
  for (const auto& [key, entry] : value->items()) {
    auto id = ParseEventID(key);
    if (!id) {
      KeepFirstFailure(status, Fail("json: cannot unmarshal number " + key + " into Go value of type uint32"));
      continue;
    }
    EventInfo info;
    KeepFirstFailure(status, json::Decode(entry, info, ""));
    events[*id] = std::move(info);
  }
  if (!status) return Fail(status.error());
  return events;
}

}  // namespace

WatchdogExecutionContext::WatchdogExecutionContext(std::string transactionID) : TransactionID(std::move(transactionID)) {}

std::unique_ptr<WatchdogExecutionContext> NewWatchdogExecutionContext(std::string transactionID) {
  auto ctx = std::make_unique<WatchdogExecutionContext>(std::move(transactionID));
  ctx->SelfhealStatus.CreateTimeUTC = json::Time::FromTimePoint(Now());
  ctx->SelfhealStatus.CreatedBy = kCreatedBy;
  return ctx;
}

void WatchdogExecutionContext::InitEventTracking() {
  std::lock_guard lock(eventTrackingMu_);
  if (!triggeredEvents_) triggeredEvents_.emplace();
}

bool WatchdogExecutionContext::HasEventTracking() const {
  std::lock_guard lock(eventTrackingMu_);
  return triggeredEvents_.has_value();
}

void WatchdogExecutionContext::MarkEventTriggered(std::uint32_t eventID, std::string_view eventType,
                                                  std::string_view message, std::string_view triggeredBy) {
  const json::Time now = json::Time::FromTimePoint(Now());
  std::lock_guard lock(eventTrackingMu_);
  recordedThisRun_.insert(eventID);
  if (!triggeredEvents_) triggeredEvents_.emplace();
  auto it = triggeredEvents_->find(eventID);
  if (it != triggeredEvents_->end()) {
    EventInfo& info = it->second;
    ++info.TriggerCount;
    info.TriggeredAt = now;
    info.EventType = eventType;
    info.Message = message;
    return;
  }
  triggeredEvents_->emplace(eventID, EventInfo{.EventID = eventID,
                                               .EventType = std::string(eventType),
                                               .Message = std::string(message),
                                               .TriggeredAt = now,
                                               .TriggeredBy = std::string(triggeredBy),
                                               .TriggerCount = 1});
}

bool WatchdogExecutionContext::RecordedInThisRun(std::uint32_t eventID) const {
  std::lock_guard lock(eventTrackingMu_);
  return recordedThisRun_.contains(eventID);
}

bool WatchdogExecutionContext::IsEventTriggered(std::uint32_t eventID) const {
  std::lock_guard lock(eventTrackingMu_);
  return triggeredEvents_ && triggeredEvents_->contains(eventID);
}

std::optional<EventInfo> WatchdogExecutionContext::GetEventInfo(std::uint32_t eventID) const {
  std::lock_guard lock(eventTrackingMu_);
  if (!triggeredEvents_) return std::nullopt;
  auto it = triggeredEvents_->find(eventID);
  if (it == triggeredEvents_->end()) return std::nullopt;
  return it->second;
}

std::vector<EventInfo> WatchdogExecutionContext::GetAllTriggeredEvents() const {
  std::lock_guard lock(eventTrackingMu_);
  std::vector<EventInfo> all;
  if (!triggeredEvents_) return all;
  all.reserve(triggeredEvents_->size());
  for (const auto& [id, info] : *triggeredEvents_) all.push_back(info);
  return all;
}

void WatchdogExecutionContext::ClearEventState(std::uint32_t eventID) {
  std::lock_guard lock(eventTrackingMu_);
  if (triggeredEvents_) triggeredEvents_->erase(eventID);
}

void WatchdogExecutionContext::ClearAllEventStates() {
  std::lock_guard lock(eventTrackingMu_);
  triggeredEvents_.emplace();
}

Status WatchdogExecutionContext::SaveEventStateToDisk(std::string_view path) const {
  // The file work happens after the copy, without the lock.
  std::map<std::string, EventInfo> history;
  {
    std::lock_guard lock(eventTrackingMu_);
    if (triggeredEvents_) {
      for (const auto& [id, info] : *triggeredEvents_) history.emplace(std::to_string(id), info);
    }
  }

  auto text = ReadWholeFile(path);
  if (!text) return Fail(fmt::Errorf("failed to read config file: %v", text.error()));
  auto config = ParseObject(*text);
  if (!config) return Fail(fmt::Errorf("failed to parse config: %v", config.error()));

  auto out = MarshalWithHistory(*config, history);
  if (!out) return Fail(fmt::Errorf("failed to marshal config: %v", out.error()));

  // Replaced whole, so that a failed write cannot cost the restore count and window kept beside
  // the event state; the replacement keeps the file's permission bits (0644 as created).
  if (auto written = platform::WriteFileAtomic(path, *out); !written) {
    return Fail(fmt::Errorf("failed to write config file: %v", written.error()));
  }
  return Ok();
}

Status WatchdogExecutionContext::LoadEventStateFromDisk(std::string_view path) {
  std::lock_guard lock(eventTrackingMu_);

  auto text = ReadWholeFile(path);
  if (!text) {
    if (text.error().Code() == static_cast<int>(std::errc::no_such_file_or_directory)) {
      triggeredEvents_.emplace();
      return Ok();
    }
    return Fail(fmt::Errorf("failed to read config file: %v", text.error()));
  }
  auto config = ParseObject(*text);
  if (!config) return Fail(fmt::Errorf("failed to parse config: %v", config.error()));

  auto it = config->find(std::string(kEventStateHistoryKey));
  if (it == config->end() || it->is_null()) {
    triggeredEvents_.emplace();
    return Ok();
  }
  auto stateText = json::Marshal(*it);
  if (!stateText) return Fail(fmt::Errorf("failed to marshal event state: %v", stateText.error()));
  auto events = DecodeEventMap(*stateText);
  if (!events) return Fail(fmt::Errorf("failed to unmarshal event state: %v", events.error()));
  triggeredEvents_ = std::move(*events);
  return Ok();
}

Result<bool> WatchdogExecutionContext::WasEventTriggeredInPreviousExecution(std::uint32_t eventID,
                                                                           std::chrono::nanoseconds window) const {
  const platform::TimePoint now = Now();
  std::lock_guard lock(eventTrackingMu_);
  if (!triggeredEvents_) return false;
  auto it = triggeredEvents_->find(eventID);
  if (it == triggeredEvents_->end()) return false;
  if (window <= std::chrono::nanoseconds::zero()) return true;
  return Age(now, it->second.TriggeredAt) <= window;
}

int WatchdogExecutionContext::ClearOldEventsFromContext(std::chrono::nanoseconds maxAge) {
  const platform::TimePoint now = Now();
  std::lock_guard lock(eventTrackingMu_);
  if (!triggeredEvents_) return 0;
  return static_cast<int>(std::erase_if(*triggeredEvents_, [&](const auto& entry) {
    return Age(now, entry.second.TriggeredAt) > maxAge;
  }));
}

}  // namespace wd::model
