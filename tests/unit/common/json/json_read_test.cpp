// Reading follows Go's rules; files and streams fail with the package's codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "common/json/json.h"

namespace wd::json {
namespace {

// One member for each kind of target the reader handles: strings, int, bool, list, map, optional
// list, time, double and unsigned. Only "EndpointID" is registered in mixed case, so a test can
// tell an exact key match from one that ignores case.
struct Config {
  std::string EndpointID;
  std::string URL;
  int Timeout = 0;
  bool Enabled = false;
  std::vector<std::string> Names;
  std::map<std::string, std::string> Tags;
  std::optional<std::vector<int>> Ports;
  Time Since;
  double Ratio = 0;
  std::uint32_t Id = 0;
  static constexpr auto JsonFields() {
    return std::tuple{F("EndpointID", &Config::EndpointID), F("url", &Config::URL),   F("timeout", &Config::Timeout),
                      F("enabled", &Config::Enabled),       F("names", &Config::Names), F("tags", &Config::Tags),
                      F("ports", &Config::Ports),           F("since", &Config::Since), F("ratio", &Config::Ratio),
                      F("id", &Config::Id)};
  }
};

// Success becomes "", so a table of cases can list "" where a read should succeed. Only the outer
// message is returned; a test that cares about the cause has to look at Inner() itself.
std::string CodeOf(const Status& s) { return s ? "" : s.error().Message(); }

TEST(JsonRead, KeysMatchExactlyFirstThenWithoutCaseAndUnknownKeysAreIgnored) {
  Config c;
  // None of "endpointid", "URL" and "Timeout" is spelled as registered, so all three rely on the
  // match without case. The nested value under "unknown" must be skipped whole for the keys after
  // it to be read, and the integer literal 2 has to be accepted for a double.
  ASSERT_TRUE(ReadString(&c, R"({"endpointid":"folded","URL":"u","unknown":{"deep":[1]},"Timeout":5,
                                 "since":"2026-01-02T03:04:05Z","ratio":2})").has_value());
  EXPECT_EQ(c.EndpointID, "folded");
  EXPECT_EQ(c.URL, "u");
  EXPECT_EQ(c.Timeout, 5);
  EXPECT_EQ(c.Since.Format(), "2026-01-02T03:04:05Z");
  EXPECT_EQ(c.Ratio, 2.0);
  // Later keys win, in input order, whether matched exactly or without case.
  ASSERT_TRUE(ReadString(&c, R"({"EndpointID":"exact","endpointID":"later"})").has_value());
  EXPECT_EQ(c.EndpointID, "later");
}

TEST(JsonRead, NullAndAbsentKeysFollowGo) {
  // Each member is filled beforehand, because reading goes into the existing object and the test
  // is about what survives: null keeps, clears or unsets depending on the member's type.
  Config c;
  c.URL = "keep";
  c.Names = {"x"};
  c.Tags = {{"old", "1"}};
  c.Ports = std::vector<int>{1};
  ASSERT_TRUE(ReadString(&c, R"({"url":null,"names":null,"tags":{"new":"2"},"ports":null})").has_value());
  EXPECT_EQ(c.URL, "keep");          // null leaves a plain value as it was
  EXPECT_TRUE(c.Names.empty());      // and empties a list
  EXPECT_EQ(c.Tags.size(), 2u);      // a map read into keeps its entries
  EXPECT_FALSE(c.Ports.has_value()); // an absent-able value becomes absent
  // The previous read left Ports absent. An empty array must make it present again with no
  // elements, which is a different state from null.
  ASSERT_TRUE(ReadString(&c, R"({"ports":[]})").has_value());
  ASSERT_TRUE(c.Ports.has_value());
  EXPECT_TRUE(c.Ports->empty());
}

// Each row pairs an input with the message of the inner error, while the outer message is the same
// for all. 1e2 is a whole number but is refused for an int because it is written as a float, and
// is reported as 100.0. 2147483648 is one more than a 32-bit int can hold. A wrong element in a
// list names the element type, string, and not []string.
TEST(JsonRead, WrongTypesFailButTheRestIsStillRead) {
  struct Case {
    const char* input;
    const char* inner;
  } cases[] = {
      {R"({"timeout":"5","url":"after"})", "json: cannot unmarshal string into Go struct field timeout of type int"},
      {R"({"timeout":1.5})", "json: cannot unmarshal number 1.5 into Go struct field timeout of type int"},
      {R"({"timeout":1e2})", "json: cannot unmarshal number 100.0 into Go struct field timeout of type int"},
      {R"({"timeout":2147483648})", "json: cannot unmarshal number 2147483648 into Go struct field timeout of type int"},
      {R"({"id":-1})", "json: cannot unmarshal number -1 into Go struct field id of type uint32"},
      {R"({"enabled":"true"})", "json: cannot unmarshal string into Go struct field enabled of type bool"},
      {R"({"names":"a"})", "json: cannot unmarshal string into Go struct field names of type []string"},
      {R"({"names":[1]})", "json: cannot unmarshal number 1 into Go struct field names of type string"},
      {R"({"tags":[]})", "json: cannot unmarshal array into Go struct field tags of type map[string]string"},
      {R"([1,2])", "json: cannot unmarshal array into Go value of type struct"},
      {R"({"since":"yesterday"})", "parsing time \"yesterday\" as RFC 3339: cannot parse"},
  };
  for (const auto& c : cases) {
    // A fresh object for each row, so that nothing read by an earlier row can carry over.
    Config cfg;
    auto st = ReadString(&cfg, c.input);
    ASSERT_FALSE(st.has_value()) << c.input;
    EXPECT_EQ(st.error().Message(), kFailedToDeserialize);
    // Fatal on purpose, since the next line dereferences the inner error.
    ASSERT_NE(st.error().Inner(), nullptr);
    EXPECT_EQ(st.error().Inner()->Message(), c.inner) << c.input;
  }
  // The first row once more, now for its effect: "url" comes after the failing "timeout" and must
  // still arrive, so a type error is remembered while reading goes on.
  Config cfg;
  (void)ReadString(&cfg, R"({"timeout":"5","url":"after"})");
  EXPECT_EQ(cfg.URL, "after");
}

TEST(JsonRead, MalformedInputGivesCodesNeverACrash) {
  struct Case {
    // A std::string and not a pointer, because the row with 20000 brackets on each side is built
    // at run time. An empty code marks input that must be accepted.
    std::string input;
    const char* code;
  } cases[] = {
      {"", kBlankString},
      {"   \n\t ", kInvalidStream},
      {"{", kFailedToDeserialize},
      {R"({"url":"unterminated)", kFailedToDeserialize},
      {"nonsense", kFailedToDeserialize},
      {R"({"ratio":1e400})", kFailedToDeserialize},
      {std::string(20000, '[') + std::string(20000, ']'), kFailedToDeserialize},
      {R"({"url":"a"} {"url":"b"})", ""},       // only the first value is read
      {R"({"url":"a"} trailing garbage)", ""},
      {"{\"url\":\"bad\xFF\"}", ""},             // invalid UTF-8 is read as U+FFFD
  };
  for (const auto& c : cases) {
    Config cfg;
    // The cut to 40 characters keeps the 40000-character row from flooding a failure message.
    EXPECT_EQ(CodeOf(ReadString(&cfg, c.input)), c.code) << c.input.substr(0, 40);
  }
  Config cfg;
  // The single byte FF turns into the three bytes EF BF BD, the UTF-8 form of U+FFFD. The second
  // object must not replace the first one's url.
  ASSERT_TRUE(ReadString(&cfg, "{\"url\":\"bad\xFF\"} {\"url\":\"b\"}").has_value());
  EXPECT_EQ(cfg.URL, "bad\xEF\xBF\xBD");
  // The type is spelled out because nullptr gives the template nothing to deduce it from.
  EXPECT_EQ(CodeOf(ReadString<Config>(nullptr, "{}")), kNotAPointerOrNil);
}

// An Any member accepts arrays and objects of whatever shape, so input of any depth can be put
// under a single key.
struct Holder {
  Any Anything;
  static constexpr auto JsonFields() { return std::tuple{F("any", &Holder::Anything)}; }
};

// Arrays and objects in turn, `depth` levels in all counting the holder's own object.
std::string Nested(int depth) {
  std::string text = "{\"any\":";
  std::string closers = "}";  // innermost last, so read backwards
  // Starts at 2 because the holder's object is level 1. For depth 3, level 2 adds "[" and level 3
  // adds {"k": so the closers are }, ] and }. Read backwards after the 1 they give
  // {"any":[{"k":1}]}.
  for (int level = 2; level <= depth; ++level) {
    text += level % 2 == 0 ? "[" : "{\"k\":";
    closers.push_back(level % 2 == 0 ? ']' : '}');
  }
  text.push_back('1');
  text.append(closers.rbegin(), closers.rend());
  return text;
}

TEST(JsonRead, NestingUpToTheLimitReadsAndWritesBackDeeperIsRefused) {
  // Reading, decoding and writing walk the value recursively on this (the main) thread's stack.
  Holder deepest;
  ASSERT_TRUE(ReadString(&deepest, Nested(kMaxNesting)));
  auto written = Serialize(deepest);
  ASSERT_TRUE(written) << written.error().Message();
  Holder again;
  ASSERT_TRUE(ReadString(&again, *written));
  // The text written from the second object must equal the first text, so nothing is lost at full
  // depth. With value_or a failed write shows up as a mismatch.
  EXPECT_EQ(Serialize(again).value_or(""), *written);

  // One level too many, and a million brackets that are never closed. The second must also report
  // the depth and not the missing ends, so the limit has to apply while the reader descends.
  for (const std::string& input : {Nested(kMaxNesting + 1), std::string(1'000'000, '[')}) {
    Holder refused;
    auto read = ReadString(&refused, input);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().Message(), kFailedToDeserialize);
    ASSERT_NE(read.error().Inner(), nullptr);
    EXPECT_EQ(read.error().Inner()->Message(), "json: exceeded max depth");
  }
}

// Gives each test a real folder named after it, so tests don't see each other's files.
class JsonFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("wd-json-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what a run that stopped before TearDown may have left; a stale file would upset the
    // tests that expect one to be missing.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The functions under test take path text, so this joins with a backslash, while the standard
  // streams in the tests use dir_ directly.
  std::string Path(const char* name) const { return PathText(dir_) + "\\" + name; }
  std::filesystem::path dir_;
};

TEST_F(JsonFileTest, ReadFileCodes) {
  Config c;
  EXPECT_EQ(CodeOf(ReadFile(&c, "")), kEmptyFilePath);
  auto missing = ReadFile(&c, Path("missing.json"));
  EXPECT_EQ(CodeOf(missing), kFileNotFound);
  ASSERT_NE(missing.error().Inner(), nullptr);
  EXPECT_EQ(GetOsErrorMessage(missing.error()), std::string(kFileNotFound));
  // A missing folder gives the same code as a missing file.
  EXPECT_EQ(CodeOf(ReadFile(&c, Path("missing-dir\\x.json"))), kFileNotFound);
  std::ofstream(dir_ / "empty.json").close();
  // An empty file is an invalid stream, whereas ReadString reports an empty string as blank.
  EXPECT_EQ(CodeOf(ReadFile(&c, Path("empty.json"))), kInvalidStream);
  // The temporary stream is closed at the end of this statement, so the content is on disk before
  // it is read.
  std::ofstream(dir_ / "two.json") << R"({"url":"first"}{"url":"second"})";
  ASSERT_TRUE(ReadFile(&c, Path("two.json")).has_value());
  EXPECT_EQ(c.URL, "first");
  EXPECT_EQ(CodeOf(ReadFile<Config>(nullptr, Path("two.json"))), kNotAPointerOrNil);
}

TEST_F(JsonFileTest, WriteFileUsesTheCommonLayoutAndRoundTrips) {
  Config c;
  c.EndpointID = "a<b";
  c.Names = {"x"};
  ASSERT_TRUE(WriteFile(Path("out.json"), c).has_value());
  // Binary mode, since text mode on Windows would turn "\r\n" into "\n" and hide the carriage
  // returns looked for below.
  std::ifstream in(dir_ / "out.json", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.substr(0, 34), "{\n   \"EndpointID\": \"a\\u003cb\",\n   ");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  Config back;
  ASSERT_TRUE(ReadFile(&back, Path("out.json")).has_value());
  EXPECT_EQ(back.EndpointID, "a<b");
  // Serialize gives exactly the bytes of the file, including the final line feed.
  EXPECT_EQ(Serialize(back).value(), text);

  ASSERT_TRUE(WriteFileAtomic(Path("atomic.json"), c).has_value());
  EXPECT_EQ(ReadAllBytes(Path("atomic.json")).value(), text);
  // Neither way of writing creates a missing folder; both report that the file could not be
  // created.
  EXPECT_EQ(CodeOf(WriteFile(Path("no-such-dir\\out.json"), c)), kFileCreateError);
  EXPECT_EQ(CodeOf(WriteFileAtomic(Path("no-such-dir\\out.json"), c)), kFileCreateError);
  EXPECT_EQ(CodeOf(WriteFile("", c)), kEmptyFilePath);
}

}  // namespace
}  // namespace wd::json
