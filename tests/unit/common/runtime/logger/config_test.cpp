// Levels, destinations and the configuration: JSON forms and the defaults a logger fills in.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "common/runtime/logger/config.h"
#include "unit/common/runtime/logger/logger_fixture.h"

namespace wd::logger {
namespace {

using testing::kProgram;
using testing::LoggerTest;

// Puts the two record types alone in an object, so their JSON conversions can be tested without
// the rest of a logger configuration.
struct Probe {
  logger::LogLevel level;
  logger::Destination destination;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("level", &Probe::level), json::F("destination", &Probe::destination)};
  }
};

Probe Read(const std::string& text) {
  Probe p;
  // A non-fatal check, because a fatal one can't be used in a function that returns a value. After
  // a failure the caller goes on with whatever was read.
  EXPECT_TRUE(json::ReadString(&p, text).has_value()) << text;
  return p;
}

TEST(LogLevels, TableOfOrdersNamesAndValues) {
  for (const LogLevel& l : kLevels) {
    SCOPED_TRACE(std::string(l.value));
    // Names are padded to six characters so that messages line up in the text log. The value is
    // the ready JSON text with its quotes, so for WARN the name ends in two blanks and the value
    // is "WARN" in quotes.
    EXPECT_EQ(l.name.size(), 6u);
    EXPECT_EQ("\"" + std::string(ShortName(l)) + "\"", l.value);
  }
  // The order rises from OFF to TRACE, so a higher order lets more messages through.
  EXPECT_LT(kOff.order, kFatal.order);
  EXPECT_LT(kFatal.order, kError.order);
  EXPECT_LT(kError.order, kWarn.order);
  EXPECT_LT(kWarn.order, kInfo.order);
  EXPECT_LT(kInfo.order, kDebug.order);
  EXPECT_LT(kDebug.order, kTrace.order);
  // Compared as a whole: the zero record is not OFF although both have order 0.
  EXPECT_NE(LogLevel{}, kOff);
  // Effective replaces only the zero record with the default, here INFO and below FILE. An
  // explicit OFF or MEMORY has to come through unchanged.
  EXPECT_EQ(Effective(LogLevel{}), kInfo);
  EXPECT_EQ(Effective(kOff), kOff);
  // MEMORY shares STDOUT's order but is another destination.
  EXPECT_NE(kMemory, kStdout);
  EXPECT_EQ(Effective(Destination{}), kFile);
  EXPECT_EQ(Effective(kMemory), kMemory);
}

// Case is ignored, but blanks are not trimmed, so " warn" is an unknown word. Unknown words,
// numbers, booleans and objects all give INFO without failing the read.
TEST(LogLevels, ReadFromJsonNeverFails) {
  struct Case {
    const char* json;
    LogLevel level;
  } cases[] = {
      {R"("debug")", kDebug}, {R"("TRACE")", kTrace}, {R"("Off")", kOff},     {R"("fatal")", kFatal},
      {R"("eRRor")", kError}, {R"("warn")", kWarn},   {R"("info")", kInfo},   {R"("verbose")", kInfo},
      {R"(" warn")", kInfo},  {"40", kInfo},          {"true", kInfo},        {R"({"a":1})", kInfo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The json member is raw JSON, so words carry their own quotes and 40 goes in as a number:
    // {"level":40}.
    EXPECT_EQ(Read(std::string(R"({"level":)") + c.json + "}").level, c.level);
  }
}

// "memory" falls back to FILE like an unknown word, although kMemory exists: that destination can
// be set in code but not through JSON.
TEST(Destinations, ReadFromJsonNeverFails) {
  struct Case {
    const char* json;
    Destination destination;
  } cases[] = {
      {R"("file")", kFile},       {R"("stdout")", kStdout}, {R"("StdErr")", kStderr}, {R"("DISCARD")", kDiscard},
      {R"("memory")", kFile},     {R"("console")", kFile},  {"2", kFile},             {"false", kFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Read(std::string(R"({"destination":)") + c.json + "}").destination, c.destination);
  }
}

TEST(LogLevels, WrittenAsUpperCaseWords) {
  for (const LogLevel& l : kLevels) {
    Probe p{l, kStderr};
    // The level's value already has its quotes, so it goes into the expected text as it is.
    EXPECT_EQ(json::Marshal(p).value(), std::string(R"({"level":)") + std::string(l.value) + R"(,"destination":"STDERR"})");
  }
  // The zero records are written as what they stand for.
  EXPECT_EQ(json::Marshal(Probe{}).value(), R"({"level":"INFO","destination":"FILE"})");
  // MEMORY is written under its own name but would be read back as FILE, so this one destination
  // doesn't survive a round trip.
  EXPECT_EQ(json::Marshal(Probe{kDebug, kMemory}).value(), R"({"level":"DEBUG","destination":"MEMORY"})");
}

TEST(Config, JsonFormHasEveryKeyInOrder) {
  // Members left unset are still written, as "" or 0. The spelling of the keys is part of the
  // format too, including the mixed case of "logLevel" and "RelativeCallDepth".
  Config c;
  c.Name = "agent";
  c.MaxSize = 7;
  c.CommitSHA = "abc123";
  c.CurrentEnvironment = "prod";
  c.LogLevel = kWarn;
  c.Destination = kStdout;
  c.LogFormat = "JSON";
  c.RelativeCallDepth = 2;
  EXPECT_EQ(json::Marshal(c).value(),
            R"({"name":"agent","filename":"","maxsize":7,"maxage":0,"maxbackups":0,"servicename":"",)"
            R"("serviceversion":"","serviceowner":"","commitid":"abc123","buildnumber":"","buildversion":"",)"
            R"("environment":"prod","filler":"","logLevel":"WARN","destination":"STDOUT","format":"JSON",)"
            R"("RelativeCallDepth":2})");
}

TEST(Config, ReadFromJson) {
  Config c;
  ASSERT_TRUE(json::ReadString(&c, R"({"name":"svc","filename":"C:\\log\\svc.log","maxsize":3,"maxage":4,
      "maxbackups":2,"logLevel":"debug","destination":"stdout","format":"JSON","commitid":"c0ffee",
      "environment":"qa","unknown":1})")
                  .has_value());
  EXPECT_EQ(c.Name, "svc");
  // The doubled backslashes in the input are JSON escapes, so the stored path has single ones.
  EXPECT_EQ(c.FileName, "C:\\log\\svc.log");
  EXPECT_EQ(c.MaxSize, 3);
  EXPECT_EQ(c.MaxAge, 4);
  EXPECT_EQ(c.MaxBackups, 2);
  EXPECT_EQ(c.LogLevel, kDebug);
  EXPECT_EQ(c.Destination, kStdout);
  EXPECT_EQ(c.LogFormat, "JSON");
  EXPECT_EQ(c.CommitSHA, "c0ffee");
  EXPECT_EQ(c.CurrentEnvironment, "qa");

  // The fallback for "memory" must hold inside a full configuration as well as in the small probe.
  Config m;
  ASSERT_TRUE(json::ReadString(&m, R"({"destination":"memory"})").has_value());
  EXPECT_EQ(m.Destination, kFile);

  Config clone = c.Clone();
  // Comparing the JSON texts covers every member that has a key, without an equality operator on
  // Config.
  EXPECT_EQ(json::Marshal(clone).value(), json::Marshal(c).value());
}

TEST_F(LoggerTest, CreatedLoggerFillsTheDefaultsIntoItsConfiguration) {
  // The blanks in the hint matter: the logger keeps them in its name but drops them from the
  // default file name.
  const std::string name = UniqueName("Watch Dog ");
  Config given;
  given.Name = name;
  auto created = Create(given);
  ASSERT_FALSE(created.error.has_value());
  Config c = created.log->GetConfig();
  EXPECT_EQ(c.Name, name);
  EXPECT_EQ(c.MaxSize, 20);
  EXPECT_EQ(c.MaxBackups, 5);
  EXPECT_EQ(c.MaxAge, 30);
  EXPECT_EQ(c.ServiceName, kProgram);
  EXPECT_EQ(c.Filler, "-");
  EXPECT_EQ(c.LogFormat, "Text");
  EXPECT_EQ(c.LogLevel, kInfo);
  EXPECT_EQ(c.Destination, kFile);
  // Beside the program, after the program, then the logger's name without its blanks.
  std::string compact;
  // Builds the expected part of the file name: with a counter of 1, a name ending in "-Watch Dog
  // 1" gives "-WatchDog1".
  for (char ch : name) {
    if (ch != ' ') compact += ch;
  }
  EXPECT_EQ(c.FileName, RootText() + "\\" + kProgram + "-" + compact + ".log");
  EXPECT_EQ(created.log->LogLevel(), kInfo);
  // The caller's configuration is the caller's: the logger filled its own copy.
  EXPECT_EQ(given.MaxSize, 0);
  EXPECT_EQ(given.FileName, "");
}

TEST_F(LoggerTest, ExplicitSettingsAreKept) {
  // Every value set here differs from the default it would otherwise get, such as 3 against 20 for
  // MaxSize, so a default that overwrote it would be noticed.
  Config given;
  given.Name = UniqueName();
  given.FileName = RootText() + "\\custom.log";
  given.MaxSize = 3;
  given.MaxBackups = 9;
  given.MaxAge = 2;
  given.ServiceName = "svc";
  given.Filler = "n/a";
  given.LogLevel = kTrace;
  given.LogFormat = "json";  // only "JSON" selects JSON; the text stays as given
  Config c = Create(given).log->GetConfig();
  EXPECT_EQ(c.FileName, given.FileName);
  EXPECT_EQ(c.MaxSize, 3);
  EXPECT_EQ(c.MaxBackups, 9);
  EXPECT_EQ(c.MaxAge, 2);
  EXPECT_EQ(c.ServiceName, "svc");
  EXPECT_EQ(c.Filler, "n/a");
  EXPECT_EQ(c.LogLevel, kTrace);
  EXPECT_EQ(c.LogFormat, "json");
}

}  // namespace
}  // namespace wd::logger
