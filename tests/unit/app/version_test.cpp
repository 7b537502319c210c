// The build's version metadata and the version record.
#include <gtest/gtest.h>

#include <regex>

#include "common/app/app.h"
#include "common/app/build_info.h"
#include "fakes/fake_platform.h"

namespace wd::app {
namespace {

// Parses the build's embedded metadata, checks the RFC 1123 time reader it is dated with, and
// matches the JSON version record both as returned text and as console output. ParseMetadata gets
// its fallback time as an argument, whereas VersionJson and Create take no platform, so the
// FakePlatform has to be constructed before they are called. Its console then holds what was
// printed, and an empty console shows that the embedded build time needed no fallback.
TEST(VersionMetadata, EmbeddedRecordDescribesThisBuild) {
  fakes::FakePlatform platform;
  auto md = ParseMetadata(kVersionInfoJson, kBuildSHA, kCompiledOn, json::Time::FromTimePoint(platform.clock.Now()));
  ASSERT_TRUE(md.has_value()) << md.error().Message();
  EXPECT_EQ(md->FixedFileInfo_.FileVersion.String(), "1.0.264.0");
  EXPECT_EQ(md->FixedFileInfo_.ProductVersion.String(), "1.0.264.0");
  EXPECT_EQ(md->FixedFileInfo_.FileType, "01");
  EXPECT_EQ(md->StringFileInfo_.Filename, "tarvex-watchdog-plugin.exe");
  EXPECT_EQ(md->StringFileInfo_.ProductVersion, "1.0.264");
  EXPECT_EQ(md->StringFileInfo_.ProductName, "Korvalis");
  EXPECT_TRUE(std::regex_match(md->BuildSHA, std::regex("[0-9a-f]{40}"))) << md->BuildSHA;
  EXPECT_FALSE(md->CompiledOn.IsZero());
  EXPECT_TRUE(platform.console.out.empty());
}

// A bad build time is not fatal: the time passed in takes its place and the rejected text is
// printed. Malformed JSON is fatal, so the last call yields no value.
TEST(VersionMetadata, UnparsableBuildTimeIsReportedAndReplacedByNow) {
  fakes::FakePlatform platform;
  auto now = json::Time::FromTimePoint(platform.clock.Now());
  auto md = ParseMetadata(kVersionInfoJson, "abc", "yesterday", now);
  ASSERT_TRUE(md.has_value());
  EXPECT_EQ(md->CompiledOn, now);
  EXPECT_NE(platform.console.out.find("yesterday"), std::string::npos);
  EXPECT_FALSE(ParseMetadata("{not json", "abc", "", now).has_value());
}

TEST(VersionMetadata, Rfc1123WithNumericZone) {
  struct Case {
    const char* in;
    const char* rfc3339;  // nullptr: refused
  } cases[] = {
      {"Tue, 15 Dec 2026 12:37:12 +0000", "2026-12-15T12:37:12Z"},
      {"Mon, 02 Jan 2006 15:04:05 -0700", "2006-01-02T15:04:05-07:00"},
      {"Tue, 15 Dec 2026 12:37:12 UTC", nullptr},
      {"Tue, 15 Foo 2026 12:37:12 +0000", nullptr},
      {"Tue, 32 Dec 2026 12:37:12 +0000", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto t = ParseRfc1123Z(c.in);
    if (c.rfc3339 == nullptr) {
      EXPECT_FALSE(t.has_value()) << c.in;
    } else {
      // Stops here on failure, since the next line dereferences t. An offset of +0000 formats as
      // Z, while -0700 is kept as -07:00.
      ASSERT_TRUE(t.has_value()) << c.in;
      EXPECT_EQ(t->Format(), c.rfc3339);
    }
  }
}

TEST(VersionRecord, CompactJsonInFieldOrder) {
  fakes::FakePlatform platform;
  platform.clock.SetZone(3600, "CET");
  auto text = VersionJson();
  ASSERT_TRUE(text.has_value());
  // regex_match must cover the whole text, so an added space, a reordered field or a trailing
  // newline fails. Only running_since may end in an offset; compiled_on must end in Z.
  const std::regex shape(
      R"re(\{"name":"tarvex-watchdog-plugin\.exe","file_version":"1\.0\.264\.0","product_version":"1\.0\.264",)re"
      R"re("lastModifiedOn":"0001-01-01T00:00:00Z","build_sha":"[0-9a-f]{40}","compiled_on":"[0-9T:-]+Z",)re"
      R"re("running_since":"[0-9T:.-]+(Z|[+-]\d\d:\d\d)"\})re");
  EXPECT_TRUE(std::regex_match(*text, shape)) << *text;
}

TEST(VersionCommand, VersionWordPrintsTheRecordAndRunsNothingElse) {
  fakes::FakePlatform platform;
  int executed = 0;
  auto execute = [&](const std::vector<std::string>&) -> Status {
    ++executed;
    return Ok();
  };
  ASSERT_TRUE(Create({"tarvex-watchdog-plugin.exe", "Version"}, execute).has_value());
  EXPECT_EQ(executed, 0);
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(platform.console.out.rfind("{\"name\":\"tarvex-watchdog-plugin.exe\"", 0), 0u);
  EXPECT_EQ(platform.console.out.back(), '}');
  // An option instead of the word does reach execute, which proves that the zero above was not
  // just a dead counter.
  ASSERT_TRUE(Create({"tarvex-watchdog-plugin.exe", "-action=healthcheck"}, execute).has_value());
  EXPECT_EQ(executed, 1);
}

}  // namespace
}  // namespace wd::app
