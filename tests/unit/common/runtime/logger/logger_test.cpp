// Loggers: the text line byte for byte, levels, JSON records, destinations, the registry, With,
// SetWriter, LogEvent and sampling.
#include <gtest/gtest.h>

#include <thread>

#include "common/runtime/logger/logger.h"
#include "common/runtime/logger/rotating_file.h"
#include "unit/common/runtime/logger/logger_fixture.h"

namespace wd::logger {
namespace {

using testing::Capture;
using testing::kProgram;
using testing::LoggerTest;
namespace fs = std::filesystem;

// The start of every text line: the fake clock's time in UTC with microseconds, the fake host
// name and the program's name as service.
constexpr const char* kHead = "2026/01/02 03:04:05.010203 workstation tarvex-watchdog-plugin.exe ";
// The same instant as in kHead, in the form that JSON records use.
constexpr const char* kJsonDate = "2026-01-02T03:04:05.010203Z";

// The source as a log line shows it: the last two path elements and the line of the logging call.
// The tests take that line from __LINE__, which therefore has to stand on the same line as the
// call.
std::string Here(int line) { return "logger/logger_test.cpp:" + std::to_string(line); }

// Splits text into lines and keeps each line feed, so that a test can also check how a line ends.
// A last piece without one is kept: "a\nb" gives "a\n" and "b". Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size() - 1;
    out.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  return out;
}

// Sends text lines to a recording writer, so that tests compare what was handed over in each
// single write without reading files.
class TextLoggerTest : public LoggerTest {
 protected:
  // A text logger whose lines go to `capture_`.
  std::shared_ptr<Log> Make(Config c = {}) {
    // A fresh name is needed because creating a logger under a name that is already registered
    // returns the old logger with an error.
    if (c.Name.empty()) c.Name = UniqueName();
    // Left unset, the destination would become a file. Discard avoids that, as the writer is
    // replaced straight away.
    if (c.Destination == Destination{}) c.Destination = kDiscard;
    auto created = Create(c);
    EXPECT_FALSE(created.error.has_value());
    created.log->SetWriter(capture_);
    return created.log;
  }
  // Shared between test and logger. Make installs whichever capture is current, so a test can swap
  // in a new one before creating its next logger.
  std::shared_ptr<Capture> capture_ = std::make_shared<Capture>();
};

TEST_F(TextLoggerTest, LineByteForByte) {
  auto log = Make();
  log->Info("2f6b9c1e-tx", "service %s stopped after %d tries", "Korvalis", 3); const int line = __LINE__;
  ASSERT_EQ(capture_->Writes().size(), 1u);
  EXPECT_EQ(capture_->Writes()[0], std::string(kHead) + "2f6b9c1e-tx " + Here(line) +
                                       ": INFO   service Korvalis stopped after 3 tries\n");
}

TEST_F(TextLoggerTest, EachLevelPrintsItsPaddedName) {
  Config c;
  c.LogLevel = kTrace;
  auto log = Make(c);
  // The six calls must stay on consecutive lines, because the expected texts count on from this
  // one. Error and Fatal take a code as well, which is printed before the message.
  log->Trace("t", "m"); const int line = __LINE__;
  log->Debug("t", "m");
  log->Info("t", "m");
  log->Warn("t", "m");
  log->Error("t", "E1", "m");
  log->Fatal("t", "E2", "m");
  const std::vector<std::string> want = {
      std::string(kHead) + "t " + Here(line) + ": TRACE  m\n",
      std::string(kHead) + "t " + Here(line + 1) + ": DEBUG  m\n",
      std::string(kHead) + "t " + Here(line + 2) + ": INFO   m\n",
      std::string(kHead) + "t " + Here(line + 3) + ": WARN   m\n",
      std::string(kHead) + "t " + Here(line + 4) + ": ERROR  E1 m\n",
      std::string(kHead) + "t " + Here(line + 5) + ": FATAL  E2 m\n",
  };
  EXPECT_EQ(capture_->Writes(), want);
}

TEST_F(TextLoggerTest, LevelFiltering) {
  struct Case {
    LogLevel level;
    // A level lets through itself and everything more severe. The zero level must behave exactly
    // like INFO, and OFF stops even FATAL.
    std::vector<std::string> written;  // level fields, in call order Trace..Fatal
  } cases[] = {
      {kOff, {}},
      {kFatal, {"FATAL "}},
      {kError, {"ERROR ", "FATAL "}},
      {kWarn, {"WARN  ", "ERROR ", "FATAL "}},
      {kInfo, {"INFO  ", "WARN  ", "ERROR ", "FATAL "}},
      {LogLevel{}, {"INFO  ", "WARN  ", "ERROR ", "FATAL "}},
      {kDebug, {"DEBUG ", "INFO  ", "WARN  ", "ERROR ", "FATAL "}},
      {kTrace, {"TRACE ", "DEBUG ", "INFO  ", "WARN  ", "ERROR ", "FATAL "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level.value.empty() ? std::string("zero level") : std::string(c.level.value));
    // A new capture for each case; otherwise the lines of earlier levels would be counted again.
    capture_ = std::make_shared<Capture>();
    Config config;
    config.LogLevel = c.level;
    auto log = Make(config);
    log->Trace("t", "m");
    log->Debug("t", "m");
    log->Info("t", "m");
    log->Warn("t", "m");
    log->Error("t", "E", "m");
    log->Fatal("t", "E", "m");
    std::vector<std::string> levels;
    for (const std::string& l : capture_->Writes()) {
      // Finds the level field by position: past ".cpp:", then to the ": " that ends the line
      // number. In "x.cpp:12: WARN   m" the second search gives 8, so the six characters from 10
      // on are "WARN  ".
      std::size_t at = l.find(".cpp:");
      at = l.find(": ", at + 5);
      levels.push_back(l.substr(at + 2, 6));
    }
    EXPECT_EQ(levels, c.written);
    // The logger reports the level in force, so a zero level reads back as INFO.
    EXPECT_EQ(log->LogLevel(), Effective(c.level));
  }
}

// Counts how often it is formatted.
struct Costly {
  // A pointer, because FormatTo is const and the count has to reach the test even if the value is
  // copied on its way.
  int* formatted;
  void FormatTo(std::string& out, const fmt::Placeholder&) const {
    ++*formatted;
    out += "costly";
  }
};

TEST_F(TextLoggerTest, MessageBelowTheLevelIsNeverFormatted) {
  auto log = Make();
  int formatted = 0;
  const Costly value{&formatted};
  // The default level is INFO, so neither Debug nor Trace may touch the value. The count of
  // exactly one after Info also rules out formatting it twice.
  EXPECT_FALSE(log->Enabled(kDebug));
  log->Debug("t", "value %v", value);
  log->Trace("t", "value %v", value);
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(capture_->Writes().empty());
  log->Info("t", "value %v", value);
  EXPECT_EQ(formatted, 1);
  ASSERT_EQ(capture_->Writes().size(), 1u);
  EXPECT_TRUE(capture_->Writes()[0].ends_with(" value costly\n"));
}

TEST_F(TextLoggerTest, MessageForms) {
  auto log = Make();
  // A list prints in brackets with blanks between its elements and no quotes, so an element that
  // contains blanks can't be told from several elements.
  const std::vector<std::string> task = {"/Delete", "/TN", "Korvalis Self-heal Utility", "/F"};
  const wd::Error failure("exit status 1");
  log->Error("tx", "TaskDeleteError", "Unable to delete old task, task name is : %+v and the error is %+v", task, failure); const int line = __LINE__;
  // A message that already ends in a line feed must not get a second one, which would leave an
  // empty line in the log.
  log->Info("tx", "ends with a line feed\n");
  log->Info("", "no transaction");
  log->Info("tx", "100%");
  // Two verbs but one value: a missing value is marked in the text as %!d(MISSING), and the line
  // is still written.
  log->Info("tx", "%s and %d", "one");
  const auto w = capture_->Writes();
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[0], std::string(kHead) + "tx " + Here(line) +
                      ": ERROR  TaskDeleteError Unable to delete old task, task name is : [/Delete /TN Korvalis "
                      "Self-heal Utility /F] and the error is exit status 1\n");
  EXPECT_EQ(w[1], std::string(kHead) + "tx " + Here(line + 1) + ": INFO   ends with a line feed\n");
  // An empty transaction leaves two blanks between the service and the source.
  EXPECT_EQ(w[2], std::string(kHead) + " " + Here(line + 2) + ": INFO   no transaction\n");
  // The format is applied even without values.
  EXPECT_TRUE(w[3].ends_with(": INFO   100%!(NOVERB)\n")) << w[3];
  EXPECT_TRUE(w[4].ends_with(": INFO   one and %!d(MISSING)\n")) << w[4];
}

TEST_F(TextLoggerTest, HostFillerAndServiceName) {
  // Makes the host name lookup fail, so the filler has to take its place in the line: "-" by
  // default, or the configured text.
  platform_.identity.hostError = wd::Error("no host name", 1722);
  Config c;
  c.ServiceName = "watchdog-svc";
  auto defaulted = Make(c);
  // Both loggers write to the same capture. Make takes the configuration by value, so c.Name stays
  // empty here and the second logger gets a name of its own.
  defaulted->Info("t", "m");
  c.Filler = "unknown-host";
  auto filled = Make(c);
  filled->Info("t", "m");
  const auto w = capture_->Writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_TRUE(w[0].starts_with("2026/01/02 03:04:05.010203 - watchdog-svc t ")) << w[0];
  EXPECT_TRUE(w[1].starts_with("2026/01/02 03:04:05.010203 unknown-host watchdog-svc t ")) << w[1];
}

TEST_F(TextLoggerTest, TimeIsUtcWithMicroseconds) {
  auto log = Make();
  // The 10203999 nanoseconds are 10203.999 microseconds. The expected .010203 shows that the rest
  // is cut off and not rounded up to .010204.
  platform_.clock.Set(platform::TimePoint{std::chrono::sys_days{std::chrono::year{2024} / 5 / 6} + std::chrono::hours{7} +
                                          std::chrono::minutes{8} + std::chrono::seconds{9} +
                                          std::chrono::nanoseconds{10203999}});
  log->Info("t", "m");
  ASSERT_EQ(capture_->Writes().size(), 1u);
  EXPECT_TRUE(capture_->Writes()[0].starts_with("2024/05/06 07:08:09.010203 workstation ")) << capture_->Writes()[0];
}

// A helper that logs for its caller passes its caller's Format on.
void ReportFor(Log& log, Format format) { log.WarnWithLevel("tx", 1, format); }

TEST_F(TextLoggerTest, ForwardedFormatReportsTheOuterCaller) {
  auto log = Make();
  ReportFor(*log, "reported where ReportFor was called"); const int line = __LINE__;
  ASSERT_EQ(capture_->Writes().size(), 1u);
  EXPECT_EQ(capture_->Writes()[0], std::string(kHead) + "tx " + Here(line) + ": WARN   reported where ReportFor was called\n");
}

TEST(ShortCaller, LastTwoPathElements) {
  // Only the start is compared, since the line number follows it.
  EXPECT_EQ(ShortCaller(std::source_location::current()).rfind("logger/logger_test.cpp:", 0), 0u);
  EXPECT_EQ(ShortCaller(std::source_location{}), "????:0");
}

TEST_F(LoggerTest, TextDestinations) {
  // One configuration is reused with a new name for each logger; with the old name Create would
  // return the previous logger and its destination.
  Config c;
  c.Name = UniqueName();
  c.Destination = kStdout;
  // The returned pointer is dropped at once, while the registry keeps the logger.
  Create(c).log->Info("t", "to stdout");
  c.Name = UniqueName();
  c.Destination = kStderr;
  Create(c).log->Info("t", "to stderr");
  c.Name = UniqueName();
  c.Destination = kDiscard;
  auto discard = Create(c).log;
  discard->Info("t", "nowhere");
  c.Name = UniqueName();
  c.Destination = kMemory;
  auto memory = Create(c).log;
  memory->Info("t", "nowhere either");
  c.Name = UniqueName();
  c.Destination = kFile;
  c.FileName = RootText() + "\\\\logs\\\\file.log";  // doubled separators, as the program forms paths
  auto file = Create(c).log;
  file->Info("t", "to the file");

  // Exactly one line on each stream also proves that the discard, memory and file loggers wrote
  // nothing to the console.
  EXPECT_EQ(Lines(platform_.console.out).size(), 1u);
  EXPECT_TRUE(platform_.console.out.ends_with(": INFO   to stdout\n")) << platform_.console.out;
  EXPECT_EQ(Lines(platform_.console.err).size(), 1u);
  EXPECT_TRUE(platform_.console.err.ends_with(": INFO   to stderr\n")) << platform_.console.err;
  EXPECT_NE(dynamic_cast<DiscardWriter*>(discard->GetWriter().get()), nullptr);
  // A memory logger throws its lines away just as a discard logger does, but its configuration
  // still says MEMORY.
  EXPECT_NE(dynamic_cast<DiscardWriter*>(memory->GetWriter().get()), nullptr);
  EXPECT_EQ(memory->GetConfig().Destination, kMemory);
  // The test never creates "logs", so the logger has to make the folder itself as well as cope
  // with the doubled separators.
  const std::string content = ReadAll(root_ / "logs" / "file.log");
  EXPECT_EQ(Lines(content).size(), 1u);
  EXPECT_TRUE(content.starts_with(kHead)) << content;
  EXPECT_TRUE(content.ends_with(": INFO   to the file\n")) << content;
}

// Runs JSON loggers against the fake console. A recording writer would not do here, because JSON
// records don't go through the writer given to SetWriter.
class JsonLoggerTest : public LoggerTest {
 protected:
  std::shared_ptr<Log> Make(Config c = {}) {
    if (c.Name.empty()) c.Name = UniqueName();
    if (c.Destination == Destination{}) c.Destination = kStdout;
    c.LogFormat = "JSON";
    auto created = Create(c);
    EXPECT_FALSE(created.error.has_value());
    return created.log;
  }
  // All console output since the start of the test, from every logger in it, so the indexes used
  // by the tests count across loggers.
  std::vector<std::string> Out() const { return Lines(platform_.console.out); }
};

TEST_F(JsonLoggerTest, RecordByteForByte) {
  Config c;
  c.ServiceName = "svc";
  c.ServiceVersion = "1.0.264";
  c.CommitSHA = "abc123";
  c.CurrentEnvironment = "prod";
  auto log = Make(c);
  log->Warn("tx-7", "disk %d%% full on <%s>", 91, "C:"); const int line = __LINE__;
  // A JSON record has no field for the error code, so the code is put before the message,
  // separated by a blank.
  log->Error("tx-8", "ErrBackupError", "backup of %s failed", "agentcore");
  log->Fatal("", "Crash", "m");
  ASSERT_EQ(Out().size(), 3u);
  EXPECT_EQ(Out()[0], R"({"Caller":")" + Here(line) + R"(","Event":{"Date":")" + kJsonDate +
                          R"(","Type":"WARN","Message":"disk 91% full on \u003cC:\u003e"},)"
                          R"("Host":{"HostName":"workstation"},)"
                          R"("Service":{"Name":"svc","Version":"1.0.264","CommitId":"abc123","Environment":"prod"},)"
                          R"("Resource":{"CorrelationId":"tx-7"}})"
                          "\n");
  EXPECT_EQ(Out()[1], R"({"Caller":")" + Here(line + 1) + R"(","Event":{"Date":")" + kJsonDate +
                          R"(","Type":"ERROR","Message":"ErrBackupError backup of agentcore failed"},)"
                          R"("Host":{"HostName":"workstation"},)"
                          R"("Service":{"Name":"svc","Version":"1.0.264","CommitId":"abc123","Environment":"prod"},)"
                          R"("Resource":{"CorrelationId":"tx-8"}})"
                          "\n");
  // Empty host and resource objects stay as objects.
  EXPECT_TRUE(Out()[2].ends_with(R"("Type":"FATAL","Message":"Crash m"},"Host":{"HostName":"workstation"},)"
                                 R"("Service":{"Name":"svc","Version":"1.0.264","CommitId":"abc123","Environment":"prod"},)"
                                 R"("Resource":{}})"
                                 "\n"))
      << Out()[2];
}

// Every identifier gets its own value, so two mixed-up fields would show in the expected text. The
// transaction is a parameter because the tests need it both set and empty.
contextutil::Context FullContext(std::string transaction) {
  contextutil::Data d;
  d.PartnerID = "p";
  d.UserID = "u";
  d.CompanyID = "co";
  d.SiteID = "s";
  d.EndpointID = "e";
  d.AgentID = "a";
  d.ClientID = "c";
  d.TransactionID = std::move(transaction);
  d.RequestID = "r";
  return contextutil::WithData({}, d);
}

TEST_F(JsonLoggerTest, ResourceFieldsComeFromTheContext) {
  auto log = Make();
  log->InfoC(FullContext("t-1"), "with context");
  // With no transaction in the context, CorrelationId is left out of the record and not written as
  // "".
  log->ErrorC(FullContext(""), "Code", "context without transaction");
  // The logger's own context serves the plain forms; the transaction stands in for its empty
  // transaction identifier.
  auto withCtx = log->With({[](Settings& s) { s.ctx = FullContext(""); }});
  // The call names its own transaction, and that is what fills the gap in the logger's context:
  // CorrelationId becomes "tx-2".
  withCtx->Info("tx-2", "own context");
  // The original logger must not have picked up the context that With gave to its copy.
  log->Info("tx-3", "no context");
  const auto out = Out();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(out[0].ends_with(R"("Resource":{"ClientId":"c","PartnerId":"p","CorrelationId":"t-1","UserId":"u",)"
                               R"("CompanyId":"co","SiteId":"s","AgentId":"a","EndpointId":"e","RequestId":"r"}})"
                               "\n"))
      << out[0];
  EXPECT_TRUE(out[1].ends_with(R"("Resource":{"ClientId":"c","PartnerId":"p","UserId":"u",)"
                               R"("CompanyId":"co","SiteId":"s","AgentId":"a","EndpointId":"e","RequestId":"r"}})"
                               "\n"))
      << out[1];
  EXPECT_NE(out[1].find(R"("Type":"ERROR","Message":"Code context without transaction")"), std::string::npos);
  EXPECT_TRUE(out[2].ends_with(R"("Resource":{"ClientId":"c","PartnerId":"p","CorrelationId":"tx-2","UserId":"u",)"
                               R"("CompanyId":"co","SiteId":"s","AgentId":"a","EndpointId":"e","RequestId":"r"}})"
                               "\n"))
      << out[2];
  EXPECT_TRUE(out[3].ends_with(R"("Resource":{"CorrelationId":"tx-3"}})"
                               "\n"))
      << out[3];
}

TEST_F(JsonLoggerTest, LevelAndStructuredThreshold) {
  Config c;
  c.LogLevel = kDebug;
  auto debug = Make(c);
  debug->Trace("t", "trace");
  debug->Debug("t", "debug");
  // Only the Debug record is there, as Trace lies beyond the level. This record stays at index 0,
  // which is why the later checks begin at 1.
  ASSERT_EQ(Out().size(), 1u);
  EXPECT_NE(Out()[0].find(R"("Type":"DEBUG","Message":"debug")"), std::string::npos);

  // LogEvent has no level check of its own: the structured threshold (information for OFF,
  // warning for WARN) decides.
  Event e;
  e.LogLevel = "AUDIT";
  e.Message = "event";
  c.LogLevel = kOff;
  auto off = Make(c);
  // OFF silences Fatal but lets the event through, while WARN holds the same event back. That
  // leaves three records: the earlier debug one, the event from the OFF logger and the warning.
  off->Fatal("t", "E", "never");
  off->LogEvent(nullptr, e);
  c.LogLevel = kWarn;
  auto warn = Make(c);
  warn->LogEvent(nullptr, e);
  warn->Warn("t", "warned");
  const auto out = Out();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_NE(out[1].find(R"("Type":"AUDIT","Message":"event")"), std::string::npos) << out[1];
  EXPECT_NE(out[2].find(R"("Type":"WARN","Message":"warned")"), std::string::npos) << out[2];
}

// An audit part that writes itself.
class Operator final : public ObjectWriter {
 public:
  void WriteJson(json::Writer& w) const override {
    w.BeginObject();
    w.Key("by");
    w.String("operator");
    w.EndObject();
  }
};

// Used by both the JSON and the text test, so that their different treatment shows. The last two
// error fields are empty on purpose: the JSON record drops them, the text line writes them as "".
Event SampleEvent() {
  Event e;
  e.Source = "healthcheck";
  e.LogLevel = "AUDIT";
  e.Message = "restored <agentcore>";
  e.ID = "9112";
  e.Duration = 12;
  e.Error = EventError{"E1", "m", "", ""};
  e.Data = std::map<std::string, json::Any>{{"component", "agentcore"}};
  return e;
}

TEST_F(JsonLoggerTest, LogEventRecord) {
  auto log = Make();
  Event e = SampleEvent();
  e.Audit.object = std::make_shared<Operator>();
  contextutil::Data d;
  d.PartnerID = "p";
  d.TransactionID = "t";
  const contextutil::Context ctx = contextutil::WithData({}, d);
  // The context is passed by pointer and may be null, as other tests do.
  log->LogEvent(&ctx, e); const int line = __LINE__;
  ASSERT_EQ(Out().size(), 1u);
  // The entries of Data are written straight into "Event", so "component" stands beside "Error"
  // and not under a "Data" key. The empty Description is left out, and the date is the logger's
  // clock and not the event's.
  EXPECT_EQ(Out()[0], R"({"Caller":")" + Here(line) + R"(","Event":{"Date":")" + kJsonDate +
                          R"(","Source":"healthcheck","Type":"AUDIT","Message":"restored \u003cagentcore\u003e",)"
                          R"("Id":"9112","Duration":12,"Error":{"ID":"E1","Message":"m"},"component":"agentcore",)"
                          R"("Audit":{"by":"operator"}},"Host":{"HostName":"workstation"},)"
                          R"("Service":{"Name":"tarvex-watchdog-plugin.exe"},"Resource":{"PartnerId":"p","CorrelationId":"t"}})"
                          "\n");
}

TEST_F(TextLoggerTest, LogEventLineWhateverTheLevel) {
  Config c;
  // Text and JSON differ here: a text logger writes an event at any level, with no threshold to
  // hold it back.
  c.LogLevel = kOff;
  auto log = Make(c);
  contextutil::Data d;
  d.PartnerID = "p";
  d.TransactionID = "t";
  const contextutil::Context ctx = contextutil::WithData({}, d);
  log->LogEvent(&ctx, SampleEvent()); const int line = __LINE__;
  log->Info("t", "not at level OFF");
  ASSERT_EQ(capture_->Writes().size(), 1u);
  // The general JSON form of {Event, Resource}: every event key, the event's own date, the
  // level field as the event gives it.
  EXPECT_EQ(capture_->Writes()[0],
            std::string(kHead) + " " + Here(line) +
                R"(: AUDIT {"Event":{"Date":"0001-01-01T00:00:00Z","Source":"healthcheck","Type":"AUDIT",)"
                R"("Message":"restored \u003cagentcore\u003e","Id":"9112","Description":"","Duration":12,)"
                R"("Error":{"Id":"E1","Message":"m","Type":"","StackTrace":""},"Data":{"component":"agentcore"},)"
                R"("Audit":null},"Resource":{"PartnerID":"p","CorrelationID":"t"}})"
                "\n");
}

TEST_F(JsonLoggerTest, WithMakesAnUnregisteredCopyWithOptionsApplied) {
  Config c;
  c.Name = UniqueName();
  auto base = Make(c);
  // Each option changes the settings of the copy before it is used. The first raises the threshold
  // and the second attaches data, which appears in every record of the copy under the given key.
  auto derived = base->With({[](Settings& s) { s.config.LogLevel = kWarn; },
                             [](Settings& s) {
                               s.data.key = "Plugin";
                               s.data.data = json::Any::parse(R"({"name":"watchdog","pid":42})");
                             }});
  ASSERT_NE(derived, base);
  // Looking up the name must still give the original, since the copy is reachable only through the
  // returned pointer.
  EXPECT_EQ(GetViaName(c.Name), base);
  EXPECT_EQ(derived->LogLevel(), kWarn);
  EXPECT_EQ(base->LogLevel(), kInfo);
  EXPECT_EQ(base->GetConfig().LogLevel, kInfo);
  // The copy shares the writer and does not open the destination a second time.
  EXPECT_EQ(derived->GetWriter(), base->GetWriter());

  derived->Info("t", "derived, below its level");
  derived->Warn("t", "derived");
  base->Info("t", "base");
  const auto out = Out();
  // Two records, not three: the copy's Info is dropped by its own WARN level, while the original
  // at INFO still writes.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NE(out[0].find(R"("Type":"WARN","Message":"derived","Plugin":{"name":"watchdog","pid":42}},)"),
            std::string::npos)
      << out[0];
  EXPECT_NE(out[1].find(R"("Type":"INFO","Message":"base"},)"), std::string::npos) << out[1];
}

TEST_F(TextLoggerTest, SetWriterNeverClosesTheCallersWriter) {
  auto log = Make();
  auto first = capture_;
  log->Info("t", "first");
  auto second = std::make_shared<Capture>();
  log->SetWriter(second);
  log->Info("t", "second");
  // Derived after the replacement, so the copy takes over the second writer; that is why it ends
  // with two writes and the first with one.
  auto derived = log->With({});
  derived->Info("t", "derived shares the writer");
  EXPECT_EQ(first->Writes().size(), 1u);
  EXPECT_EQ(second->Writes().size(), 2u);
  // Replacing a writer must leave the old one open, because it belongs to the caller. The wrapper
  // found below is what takes up the close.
  EXPECT_EQ(first->Closes(), 0);
  auto* installed = dynamic_cast<NopCloser*>(log->GetWriter().get());
  ASSERT_NE(installed, nullptr);
  // GetWriter returns the wrapper, so a caller that wants its own writer back has to ask for
  // Inner().
  EXPECT_EQ(installed->Inner(), second);
  EXPECT_TRUE(log->Sync().has_value());
}

TEST_F(LoggerTest, JsonRecordsOfAFileLoggerStayInItsFile) {
  Config c;
  c.Name = UniqueName();
  c.FileName = RootText() + "\\json.log";
  c.LogFormat = "JSON";
  auto log = Create(c).log;
  log->Info("t", "one");
  auto capture = std::make_shared<Capture>();
  // SetWriter affects the text output only. The JSON records keep going to the configured file, as
  // "two" shows after the replacement.
  log->SetWriter(capture);
  log->Info("t", "two");
  EXPECT_TRUE(capture->Writes().empty());
  const auto lines = Lines(ReadAll(root_ / "json.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(R"("Message":"two")"), std::string::npos) << lines[1];
}

TEST_F(JsonLoggerTest, ConsoleOutputIsSampledPerSecondAndSeverity) {
  auto log = Make();
  // The fake clock stands still, so all 250 calls fall into one second. Numbers 1 to 100 pass,
  // then only the 200th, as the 300th is never reached: 101 records.
  for (int i = 1; i <= 250; ++i) log->Info("t", "info %d", i);
  // Severities are counted apart, so this warning passes although information is already being
  // thinned out. It brings the total to 102.
  log->Warn("t", "warn");
  // The first 100 of the second, then every 100th: the 200th.
  auto out = Out();
  ASSERT_EQ(out.size(), 102u);
  EXPECT_NE(out[99].find(R"("Message":"info 100")"), std::string::npos);
  EXPECT_NE(out[100].find(R"("Message":"info 200")"), std::string::npos);
  EXPECT_NE(out[101].find(R"("Message":"warn")"), std::string::npos);

  // A new second starts the count again, so the next information record is written at once.
  platform_.clock.Advance(std::chrono::seconds{1});
  log->Info("t", "next second");
  out = Out();
  ASSERT_EQ(out.size(), 103u);
  EXPECT_NE(out[102].find(R"("Message":"next second")"), std::string::npos);
}

TEST_F(LoggerTest, FileOutputIsNotSampled) {
  Config c;
  c.Name = UniqueName();
  c.FileName = RootText() + "\\all.log";
  c.LogFormat = "JSON";
  auto log = Create(c).log;
  // The same 250 calls that the console test thins out to 101; a file must receive every one.
  for (int i = 1; i <= 250; ++i) log->Info("t", "info %d", i);
  EXPECT_EQ(Lines(ReadAll(root_ / "all.log")).size(), 250u);
}

TEST_F(LoggerTest, FileLoggerRotatesAtItsSizeInMegabytes) {
  Config c;
  c.Name = UniqueName();
  c.FileName = RootText() + "\\big.log";
  // The smallest whole size, 1 MB, keeps the test short. One backup is allowed, so the rotated
  // file must still be there at the end.
  c.MaxSize = 1;
  c.MaxBackups = 1;
  auto log = Create(c).log;
  // Sixteen chunks are exactly 1048576 bytes, and every line adds its head on top, so at most 15
  // lines fit into one file and 17 lines force a rotation.
  const std::string chunk(64 * 1024, 'x');
  std::string all;
  for (int i = 0; i < 17; ++i) {
    log->Info("t", "%02d %s", i, chunk);
    platform_.clock.Advance(std::chrono::milliseconds{1});
  }
  std::vector<fs::path> rotated;
  // Whatever else lies in the folder counts as rotated, so an uncompressed leftover beside the .gz
  // file would fail the check for exactly one. The folder is read right after the last write, so
  // compression has to be finished by then.
  for (const auto& e : fs::directory_iterator(root_)) {
    if (e.path().filename() != "big.log") rotated.push_back(e.path());
  }
  ASSERT_EQ(rotated.size(), 1u);
  EXPECT_EQ(rotated[0].extension(), ".gz");
  const std::string old = testing::Gunzip(ReadAll(rotated[0]));
  const std::string current = ReadAll(root_ / "big.log");
  // The limit is checked before a line is written, so the old file stays within 1 MB and does not
  // run over by the last line.
  EXPECT_LE(old.size(), 1024u * 1024u);
  const auto oldLines = Lines(old);
  const auto newLines = Lines(current);
  // The sum proves that no line was lost and none was split between the two files, since a split
  // line would count twice.
  EXPECT_EQ(oldLines.size() + newLines.size(), 17u);
  ASSERT_FALSE(newLines.empty());
  EXPECT_NE(newLines.back().find(": INFO   16 x"), std::string::npos);
  EXPECT_NE(oldLines.front().find(": INFO   00 x"), std::string::npos);
}

TEST_F(LoggerTest, RegistryCreateAndGetViaName) {
  Config c;
  c.Name = UniqueName();
  auto first = Create(c);
  ASSERT_FALSE(first.error.has_value());
  Config again = c;
  again.Destination = kStdout;
  auto second = Create(again);
  // The existing logger comes back together with the error, so a caller that ignores the error
  // still has a working logger, only not with the settings it asked for.
  EXPECT_EQ(second.log, first.log);
  ASSERT_TRUE(second.error.has_value());
  EXPECT_EQ(second.error->Message(), "LoggerAlreadyInitialized for name :: " + c.Name + " and File :: " + RootText() +
                                         "\\" + kProgram + "-" + c.Name + ".log");
  // Nothing changed: the first configuration stays.
  EXPECT_EQ(first.log->GetConfig().Destination, kFile);
  EXPECT_EQ(GetViaName(c.Name), first.log);
}

TEST_F(LoggerTest, DiscardLoggerExistsFromTheStart) {
  auto discard = GetViaName(kDiscardLoggerName);
  // The test creates nothing before this lookup, and an unknown name would end the process.
  ASSERT_NE(discard, nullptr);
  EXPECT_EQ(discard->GetConfig().Destination, kDiscard);
  EXPECT_EQ(discard->LogLevel(), kInfo);
  EXPECT_NE(dynamic_cast<DiscardWriter*>(discard->GetWriter().get()), nullptr);
  Config c;
  c.Name = std::string(kDiscardLoggerName);
  auto again = Create(c);
  EXPECT_EQ(again.log, discard);
  // Its name counts as taken, so no configuration can replace this logger.
  EXPECT_TRUE(again.error.has_value());
}

TEST_F(LoggerTest, DefaultLoggerIsCreatedOnFirstGet) {
  // A program name of this test alone, since the registry outlives each test.
  const std::string program = UniqueName("prog") + ".exe";
  // Replaces the command line set by the fixture, and must come before the first Get, which takes
  // both the logger's name and its folder from it.
  util::SetCommandLine({RootText() + "\\" + program});
  auto log = Get();
  ASSERT_NE(log, nullptr);
  // The empty name stands for the default logger, which is also registered under the program's
  // name.
  EXPECT_EQ(GetViaName(""), log);
  EXPECT_EQ(GetViaName(program), log);
  EXPECT_EQ(Get(), log);
  const Config c = log->GetConfig();
  EXPECT_EQ(c.Name, program);
  EXPECT_EQ(c.ServiceName, program);
  // The file is named after the program alone, as in "x.exe.log", without the second part that
  // other loggers add for their own name.
  EXPECT_EQ(c.FileName, RootText() + "\\" + program + ".log");
  EXPECT_EQ(c.LogFormat, "Text");
  EXPECT_EQ(c.Destination, kFile);
  log->Info("t", "default logger");
  EXPECT_TRUE(ReadAll(root_ / (program + ".log")).ends_with(": INFO   default logger\n"));
}

TEST_F(LoggerTest, UnknownLoggerNameEndsTheProgram) {
  // This style starts the test program afresh for the child process, which matters because other
  // tests in it use threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // GetViaName does not return for an unknown name: it prints the message and exits with code 2.
  // Callers therefore have no null result to check, but must create a logger before looking it up.
  EXPECT_EXIT(GetViaName("no-such-logger"), ::testing::ExitedWithCode(2), "logger with Name: no-such-logger does not exist");
}

TEST_F(TextLoggerTest, WriterReplacedWhileOtherThreadsLog) {
  auto log = Make();
  // Only the main thread touches this list; the two others use nothing but the logger. It also
  // keeps every replaced capture alive so that its lines can be counted at the end.
  std::vector<std::shared_ptr<Capture>> captures{capture_};
  std::thread a([&] {
    for (int i = 0; i < 200; ++i) log->Info("a", "line %d", i);
  });
  std::thread b([&] {
    for (int i = 0; i < 200; ++i) log->Warn("b", "line %d", i);
  });
  for (int i = 0; i < 50; ++i) {
    captures.push_back(std::make_shared<Capture>());
    log->SetWriter(captures.back());
  }
  // Both threads must be finished before counting, or lines still on their way would be missed.
  a.join();
  b.join();
  std::size_t total = 0;
  for (const auto& c : captures) {
    for (const std::string& l : c->Writes()) {
      // Every write must be one whole line, even when the writer changes while it is being
      // written.
      EXPECT_TRUE(l.starts_with(kHead) && l.ends_with("\n")) << l;
      ++total;
    }
  }
  // Two threads with 200 lines each. A smaller total would mean lines lost during a replacement, a
  // larger one lines written to both writers.
  EXPECT_EQ(total, 400u);
}

}  // namespace
}  // namespace wd::logger
