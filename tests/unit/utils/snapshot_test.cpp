// The snapshot rule of scheduled runs: the digest of the final status, the period, and what is
// written and reported in each case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "unit/app/installation_fixture.h"
#include "utils/snapshot.h"

namespace wd::utils {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChecksum = "plugin\\watchdog\\watchdog_agent_checksum_cfg.json";
constexpr const char* kConfig = "plugin\\watchdog\\watchdog_agent_plugin_cfg.json";

class SnapshotTest : public testing::InstallationTest {
 protected:
  // The clock is cut to whole seconds before subtracting, so the age is exact at the period's
  // edge. A negative duration gives a time in the future.
  std::string Ago(std::chrono::seconds d) {
    return json::Time::FromTimePoint(std::chrono::floor<std::chrono::seconds>(platform_.clock.Now()) - d).Format();
  }
  std::string Now() { return json::Time::FromTimePoint(platform_.clock.Now()).Format(); }
};

TEST_F(SnapshotTest, DigestIsTheMd5OfTheJsonString) {
  // The digest covers the JSON form, quotes included, so it differs from the plain MD5 of abc.
  EXPECT_EQ(CreateCheckSum("abc").value_or(""), "ebd9f4c7b06cb0aaf5d13d80e49d8b90");
  EXPECT_EQ(PerformJSONMarshal("a<b>&\"c\"").value_or(""), R"("a\u003cb\u003e\u0026\"c\"")");
}

TEST_F(SnapshotTest, PeriodEndsStrictlyAfterItsLastSecond) {
  Write(kConfig, R"({"SendSnapshotInSeconds": 86400})");
  // Sent exactly 86400 seconds ago the snapshot still counts as current; one second more and it
  // has expired.
  model::ChecksumConfig config{"x", *json::Time::Parse(Ago(86400s))};
  EXPECT_EQ(SnapshotExpired(config), false);
  config.LastSnapshotSentAt = *json::Time::Parse(Ago(86401s));
  EXPECT_EQ(SnapshotExpired(config), true);
  config.LastSnapshotSentAt = json::Time{};
  EXPECT_EQ(SnapshotExpired(config), true) << "the zero time is always expired";

  Write(kConfig, "{}");  // no period: expired one whole second later
  config.LastSnapshotSentAt = *json::Time::Parse(Ago(0s));
  EXPECT_EQ(SnapshotExpired(config), false);
  config.LastSnapshotSentAt = *json::Time::Parse(Ago(1s));
  EXPECT_EQ(SnapshotExpired(config), true);

  // A period that reaches past the end of time ends there; a snapshot sent in the future (a wrong
  // clock then or now) counts as expired, so it cannot hold the reports back.
  Write(kConfig, R"({"SendSnapshotInSeconds": 9223372036854775807})");
  config.LastSnapshotSentAt = *json::Time::Parse(Ago(86400s));
  EXPECT_EQ(SnapshotExpired(config), false);
  Write(kConfig, R"({"SendSnapshotInSeconds": 86400})");
  config.LastSnapshotSentAt = *json::Time::Parse(Ago(-3600s));
  EXPECT_EQ(SnapshotExpired(config), true);
  config.LastSnapshotSentAt = *json::Time::Parse("9999-12-31T23:59:59Z");
  EXPECT_EQ(SnapshotExpired(config), true);

  // Without a configuration there is no period to judge by, so the result is an error and not a
  // yes or no.
  std::filesystem::remove(NativePath(Path(kConfig)));
  auto failed = SnapshotExpired(config);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().Message(),
              ::testing::StartsWith("Failed to deserialize watchdog plugin config with error : failed to read watchdog config: "));
}

struct DecisionCase {
  std::string name;
  // No value means that no snapshot file is written before the call.
  std::optional<std::string> stored;  ///< the snapshot file; "$DIGEST" and "$AGO(n)" are filled in
  bool configReadable;
  bool changedOrExpired;
  // Set only when the digest is unchanged and the period has run out; a missing or changed
  // snapshot sets changedOrExpired alone.
  bool expired;
  bool rewritten;
};

class DecisionTest : public SnapshotTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(DecisionTest, FollowsTheTable) {
  const DecisionCase& c = GetParam();
  const std::string status = "Korvalis is healthy.";
  const std::string digest = *CreateCheckSum(status);
  if (c.configReadable) Write(kConfig, R"({"SendSnapshotInSeconds": 3600})");
  std::string stored;
  if (c.stored) {
    stored = *c.stored;
    // The period is 3600 seconds, so $RECENT at 60 seconds lies inside it and $OLD at 7200
    // outside.
    for (auto [from, to] : {std::pair<std::string, std::string>{"$DIGEST", digest}, {"$RECENT", Ago(60s)}, {"$OLD", Ago(7200s)}}) {
      // Each search starts again from the beginning; it ends because neither a digest nor a time
      // contains a placeholder.
      for (auto at = stored.find(from); at != std::string::npos; at = stored.find(from)) stored.replace(at, from.size(), to);
    }
    Write(kChecksum, stored);
  }
  auto decision = ValidateDataChanged(status);
  EXPECT_EQ(decision.changedOrExpired, c.changedOrExpired);
  EXPECT_EQ(decision.expired, c.expired);
  if (c.rewritten) {
    // A rewrite stores the new digest together with the current time, which starts a new period.
    auto now = GetChecksumConfig();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->Value, digest);
    EXPECT_EQ(now->LastSnapshotSentAt.Format(), Now());
  } else {
    // Compared as raw text, so even a rewrite with equal values but other formatting would fail.
    EXPECT_EQ(Read(kChecksum), stored);
  }
}

// In the last case the stored digest differs and the time is old, yet nothing is reported or
// written: an unreadable configuration outweighs both. An unreadable snapshot file, by contrast,
// is treated like a missing one and replaced.
INSTANTIATE_TEST_SUITE_P(
    Snapshot, DecisionTest,
    ::testing::Values(DecisionCase{"NoFile", std::nullopt, true, true, false, true},
                      DecisionCase{"Unreadable", "{", true, true, false, true},
                      DecisionCase{"SameWithinPeriod", R"({"Value": "$DIGEST", "LastSnapshotSentAt": "$RECENT"})", true, false, false, false},
                      DecisionCase{"ChangedWithinPeriod", R"({"Value": "other", "LastSnapshotSentAt": "$RECENT"})", true, true, false, true},
                      DecisionCase{"NoValueWithinPeriod", R"({"LastSnapshotSentAt": "$RECENT"})", true, true, false, true},
                      DecisionCase{"SameAfterPeriod", R"({"Value": "$DIGEST", "LastSnapshotSentAt": "$OLD"})", true, true, true, true},
                      DecisionCase{"ConfigurationUnreadable", R"({"Value": "other", "LastSnapshotSentAt": "$OLD"})", false, false, false, false}),
    [](const auto& param) { return param.param.name; });

// An empty status is not an error, and no snapshot file is created for it.
TEST_F(SnapshotTest, EmptyTextReadsAndWritesNothing) {
  auto decision = ValidateDataChanged("");
  EXPECT_FALSE(decision.changedOrExpired);
  EXPECT_FALSE(decision.expired);
  EXPECT_FALSE(decision.error);
  EXPECT_FALSE(Has(kChecksum));
}

}  // namespace
}  // namespace wd::utils
