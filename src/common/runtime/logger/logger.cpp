// The one implementation of Log, the registry and creation.
#include "common/runtime/logger/logger.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "common/json/json.h"
#include "common/runtime/logger/rotating_file.h"
#include "common/runtime/logger/structured.h"
#include "common/runtime/util/util.h"
#include "platform/platform.h"

namespace wd::logger {
namespace {

constexpr std::int64_t kMegabyte = 1024 * 1024;

// Appends `v` in decimal, zero-padded to at least `width` digits (0: no padding).
void AppendInt(std::string& out, long long v, int width) {
  char buf[24];
  int n = 0;
  unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) out += '-';
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += buf[--n];
}

// "2026/01/02 03:04:05.000000" in UTC.
void AppendTime(std::string& out, platform::TimePoint t) {
  auto us = std::chrono::floor<std::chrono::microseconds>(t);
  auto day = std::chrono::floor<std::chrono::days>(us);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{us - day};
  AppendInt(out, static_cast<int>(ymd.year()), 4);
  out += '/';
  AppendInt(out, static_cast<unsigned>(ymd.month()), 2);
  out += '/';
  AppendInt(out, static_cast<unsigned>(ymd.day()), 2);
  out += ' ';
  AppendInt(out, hms.hours().count(), 2);
  out += ':';
  AppendInt(out, hms.minutes().count(), 2);
  out += ':';
  AppendInt(out, hms.seconds().count(), 2);
  out += '.';
  AppendInt(out, hms.subseconds().count(), 6);
}

Resource ResourceFrom(const contextutil::Context* ctx, std::string_view transaction) {
  Resource r;
  if (ctx == nullptr) {
    r.CorrelationID = std::string(transaction);
    return r;
  }
  contextutil::Data d = contextutil::GetData(ctx);
  r.ClientID = d.ClientID;
  r.PartnerID = d.PartnerID;
  r.CorrelationID = d.TransactionID.empty() ? std::string(transaction) : d.TransactionID;
  r.RequestID = d.RequestID;
  r.UserID = d.UserID;
  r.CompanyID = d.CompanyID;
  r.SiteID = d.SiteID;
  r.AgentID = d.AgentID;
  r.EndpointID = d.EndpointID;
  return r;
}

class LoggerImpl final : public Log {
 public:
  // A new logger from a configuration whose name, level, destination and format are settled.
  explicit LoggerImpl(Config config) : Log(Effective(config.LogLevel).order), config_(std::move(config)) {
    if (config_.Filler.empty()) config_.Filler = std::string(kDefaultFiller);
    hostName_ = util::Hostname(config_.Filler);
    host_.Name = hostName_;
    if (config_.ServiceName.empty()) config_.ServiceName = util::ProcessName();
    service_ = {config_.ServiceName, config_.ServiceVersion, config_.ServiceOwner, config_.BuildNumber,
                config_.CommitSHA,   config_.BuildVersion,   config_.CurrentEnvironment};
    setOutput();
    Destination destination = Effective(config_.Destination);
    config_.Destination = destination;
    StructuredLogger::Settings structured;
    structured.threshold = SeverityOf(Effective(config_.LogLevel));
    if (destination == kFile) {
      structured.outputs.push_back(writer_.load());  // built over the file itself, no sampling
    } else {
      if (destination == kStdout) structured.outputs.push_back(std::make_shared<ConsoleWriter>(ConsoleWriter::Stream::kOut));
      if (destination == kStderr) structured.outputs.push_back(std::make_shared<ConsoleWriter>(ConsoleWriter::Stream::kErr));
      structured.sampling = true;
    }
    structured_ = std::make_shared<StructuredLogger>(std::move(structured));
  }

  // The copy that With makes: same writer, structured logger, host, service, data and context.
  LoggerImpl(const LoggerImpl& from, Settings settings)
      : Log(Effective(settings.config.LogLevel).order),
        config_(std::move(settings.config)),
        hostName_(from.hostName_),
        host_(from.host_),
        service_(from.service_),
        structured_(from.structured_),
        data_(std::move(settings.data)),
        ctx_(std::move(settings.ctx)) {
    writer_.store(from.writer_.load());
  }

  std::shared_ptr<Log> With(const std::vector<Option>& options) override {
    Settings settings{GetConfig().Clone(), data_, ctx_};
    for (const Option& option : options) {
      if (option) option(settings);
    }
    return std::make_shared<LoggerImpl>(*this, std::move(settings));
  }

  logger::LogLevel LogLevel() const override {
    std::lock_guard lock(mutex_);
    return Effective(config_.LogLevel);
  }

  std::shared_ptr<WriteCloser> GetWriter() const override { return writer_.load(); }

  void SetWriter(std::shared_ptr<Writer> writer) override {
    std::lock_guard lock(mutex_);
    if (auto current = writer_.load()) (void)current->Close();
    writer_.store(std::make_shared<NopCloser>(std::move(writer)));
  }

  Status Sync() override { return structured_->Sync(); }

  Config GetConfig() const override {
    std::lock_guard lock(mutex_);
    return config_;
  }

 protected:
  void Write(const Message& m) override {
    if (config_.LogFormat != kJsonFormat) {
      // The message is formatted straight into the line, after its header.
      std::string line = Header(m.transaction, m.level.name, m.where, 64 + m.format.size());
      AppendMessage(line, m);
      Finish(line);
      return;
    }
    std::string text;
    AppendMessage(text, m);
    const contextutil::Context* ctx = m.contextForm ? m.ctx : (ctx_ ? &*ctx_ : nullptr);
    LogRecord record;
    record.Caller = ShortCaller(m.where);
    record.Event.Date = json::Time::FromTimePoint(platform::Current().clock->Now());
    record.Event.LogLevel = std::string(ShortName(m.level));
    record.Event.Message = std::move(text);
    if (data_.data) record.Event.Data = std::map<std::string, json::Any>{{data_.key, *data_.data}};
    record.Host = host_;
    record.Service = service_;
    record.Resource = ResourceFrom(ctx, m.transaction);
    structured_->Write(SeverityOf(m.level), record);
  }

  void WriteEvent(const contextutil::Context* ctx, const Event& event, std::source_location where) override {
    LogContent content{event, ResourceFrom(ctx, {})};
    if (config_.LogFormat == kJsonFormat) {
      LogRecord record;
      record.Caller = ShortCaller(where);
      record.Event = std::move(content.Event);
      record.Event.Date = json::Time::FromTimePoint(platform::Current().clock->Now());
      record.Host = host_;
      record.Service = service_;
      record.Resource = std::move(content.Resource);
      structured_->Write(Severity::kInfoSeverity, record);
      return;
    }
    auto text = json::Marshal(content);
    std::string line = Header({}, event.LogLevel, where, text ? text->size() : 256);
    line += text ? *text : FieldText(content);
    Finish(line);
  }

 private:
  // The opening of the output: closes the current writer and opens the destination's.
  void setOutput() {
    std::lock_guard lock(mutex_);
    if (auto current = writer_.load()) (void)current->Close();
    config_.Destination = Effective(config_.Destination);
    if (config_.Destination == kStdout) {
      writer_.store(std::make_shared<NopCloser>(std::make_shared<ConsoleWriter>(ConsoleWriter::Stream::kOut)));
    } else if (config_.Destination == kStderr) {
      writer_.store(std::make_shared<NopCloser>(std::make_shared<ConsoleWriter>(ConsoleWriter::Stream::kErr)));
    } else if (config_.Destination == kFile) {
      if (config_.MaxSize < 1) config_.MaxSize = kDefaultMaxSizeMB;
      if (config_.MaxBackups < 1) config_.MaxBackups = kDefaultMaxBackups;
      if (config_.MaxAge < 1) config_.MaxAge = kDefaultMaxAgeDays;
      config_.FileName = FileNameOf(config_);
      writer_.store(std::make_shared<RotatingFile>(RotationSettings{
          config_.FileName, config_.MaxSize * kMegabyte, config_.MaxBackups, config_.MaxAge, true}));
    } else {
      writer_.store(std::make_shared<DiscardWriter>());
    }
  }

  // The message text: the format applied to the values, the error code and a blank first.
  static void AppendMessage(std::string& out, const Message& m) {
    if (m.errorCode == nullptr) {
      fmt::Append(out, m.format, m.values);
      return;
    }
    // The code joins the format, so placeholders in it are filled as the format's are.
    std::string format;
    format.reserve(m.errorCode->size() + 1 + m.format.size());
    format.append(*m.errorCode).append(" ").append(m.format);
    fmt::Append(out, format, m.values);
  }

  // The start of a text line, up to the message: time, host, service, transaction, source and
  // level, built in one growing buffer.
  std::string Header(std::string_view transaction, std::string_view level, const std::source_location& where,
                     std::size_t messageHint) const {
    std::string line;
    line.reserve(96 + hostName_.size() + config_.ServiceName.size() + transaction.size() + messageHint);
    AppendTime(line, platform::Current().clock->Now());
    line += ' ';
    line += hostName_;
    line += ' ';
    line += config_.ServiceName;
    line += ' ';
    line += transaction;
    line += ' ';
    line += ShortCaller(where);
    line += ": ";
    line += level;
    line += ' ';
    return line;
  }

  // Ends the line with one line feed and hands it to the writer in one call.
  void Finish(std::string& line) {
    if (line.back() != '\n') line += '\n';
    if (auto w = writer_.load()) (void)w->Write(line);  // write errors are not the caller's concern
  }

  // The field-by-field text of the content, for when its JSON cannot be formed.
  static std::string FieldText(const LogContent& c) {
    const Event& e = c.Event;
    const Resource& r = c.Resource;
    return "{{" + e.Date.Format() + " " + e.Source + " " + e.LogLevel + " " + e.Message + " " + e.ID + " " +
           e.Description + " " + std::to_string(e.Duration) + "} {" + r.ClientID + " " + r.PartnerID + " " +
           r.CorrelationID + " " + r.RequestID + " " + r.UserID + " " + r.CompanyID + " " + r.SiteID + " " +
           r.AgentID + " " + r.EndpointID + "}}";
  }

  std::atomic<std::shared_ptr<WriteCloser>> writer_;
  Config config_;
  std::string hostName_;
  Host host_;
  Service service_;
  mutable std::mutex mutex_;
  std::shared_ptr<StructuredLogger> structured_;
  EventData data_;
  std::optional<contextutil::Context> ctx_;
};

using Registry = std::map<std::string, std::shared_ptr<Log>, std::less<>>;

// Settles the configuration (text format by default, the process name when unnamed, the effective
// level and destination) and builds the logger; the lookup of that name in the registry is the
// caller's, since the Discard-Logger is built before there is a registry to look in.
std::shared_ptr<Log> Build(Config config) {
  if (config.LogFormat.empty()) config.LogFormat = std::string(kTextFormat);
  config.Name = NameOf(config);
  config.LogLevel = Effective(config.LogLevel);
  config.Destination = Effective(config.Destination);
  return std::make_shared<LoggerImpl>(std::move(config));
}

// The registry is made on first use (the platform is installed by then), with the
// Discard-Logger in it. Loggers are created from the main thread before work fans out, so it
// has no lock.
Registry& Loggers() {
  static Registry registry = [] {
    Registry r;
    Config discard;
    discard.Name = std::string(kDiscardLoggerName);
    discard.Destination = kDiscard;
    r.emplace(discard.Name, Build(discard));
    return r;
  }();
  return registry;
}

}  // namespace

std::string ShortCaller(const std::source_location& where) {
  std::string_view file = where.file_name() == nullptr ? std::string_view() : std::string_view(where.file_name());
  if (file.empty()) return "????:0";
  std::size_t last = file.find_last_of("/\\");
  if (last != std::string_view::npos && last > 0) {
    std::size_t before = file.find_last_of("/\\", last - 1);
    if (before != std::string_view::npos) file.remove_prefix(before + 1);
  }
  std::string out(file);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  out += ':';
  AppendInt(out, where.line(), 0);
  return out;
}

CreateResult Create(const Config& config) {
  Config copy = config.Clone();
  if (copy.LogFormat.empty()) copy.LogFormat = std::string(kTextFormat);
  std::string name = NameOf(copy);
  Registry& loggers = Loggers();
  if (auto it = loggers.find(name); it != loggers.end()) {
    return {it->second, wd::Error("LoggerAlreadyInitialized for name :: " + name + " and File :: " + FileNameOf(copy))};
  }
  auto log = Build(std::move(copy));
  loggers.emplace(name, log);
  return {log, std::nullopt};
}

std::shared_ptr<Log> GetViaName(std::string_view name) {
  std::string key = name.empty() ? util::ProcessName() : std::string(name);
  Registry& loggers = Loggers();
  if (auto it = loggers.find(key); it != loggers.end()) return it->second;
  if (key == util::ProcessName()) return Create(Config{}).log;
  // A name nobody registered is a programming error, as a failed assertion would be.
  std::string message = "logger with Name: " + key + " does not exist\n";
  std::fputs(message.c_str(), stderr);
  std::fflush(stderr);
  std::exit(2);
}

std::shared_ptr<Log> Get() { return GetViaName(util::ProcessName()); }

}  // namespace wd::logger
