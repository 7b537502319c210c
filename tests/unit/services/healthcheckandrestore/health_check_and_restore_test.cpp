// The default action's flow: the verdict sets the final status, and only a verdict that is neither
// healthy nor undetermined leads to the restore, with the check's component map.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dal/healthcheckandrestore/health_check_and_restore_dal.h"
#include "fakes/substitute_factory.h"
#include "services/healthcheckandrestore/health_check_and_restore.h"
#include "unit/app/installation_fixture.h"

namespace wd::services::healthcheckandrestore {
namespace {

using ::testing::ElementsAre;

// Runs the flow with a scripted verdict and compares the calls it makes and the final status it
// leaves in the context. Each row pairs a verdict with its status text and the expected call list,
// where "health" alone means that no restore followed. A substitute factory supplies the
// collaborators and records the calls in order. A separate test covers a missing factory and a
// missing data access object.
struct VerdictCase {
  const char* status;
  const char* finalStatus;
  std::vector<std::string> events;
};

class HealthCheckAndRestoreTest : public testing::InstallationTest,
                                  public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(HealthCheckAndRestoreTest, TheVerdictDecides) {
  const VerdictCase& c = GetParam();
  fakes::SubstituteFactory factory;
  // One component is set and one is not; the repair row expects the restore to name agentcore
  // alone.
  factory.script.verdict = {c.status, {{"agentcore", true}, {"config", false}}};
  auto ctx = model::NewWatchdogExecutionContext("tx-1");
  auto flow = GetWatchdogHealthCheckAndRestoreService(factory);
  // An unhealthy or open verdict is a result, not an error, so Process succeeds in all three rows.
  ASSERT_TRUE(flow->Process(*ctx));
  EXPECT_EQ(factory.script.events, c.events);
  EXPECT_EQ(ctx->SelfhealStatus.FinalAgentStatus, c.finalStatus);
  EXPECT_THAT(platform_.console.out, ::testing::HasSubstr("healthcheckandrestore started.]"));
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, HealthCheckAndRestoreTest,
    ::testing::Values(VerdictCase{"healthy", "Korvalis is healthy.", {"health"}},
                      VerdictCase{"undetermined", "Unable to determine health status of Korvalis.", {"health"}},
                      VerdictCase{"repair", "Korvalis is not healthy, running restore operations.",
                                  {"health", "restore agentcore"}}),
    [](const auto& p) { return std::string(p.param.status); });

class WithoutFlow final : public fakes::SubstituteFactory {
 public:
  std::unique_ptr<model::WatchdogHealthCheckAndRestoreDal> GetWatchdogHealthCheckAndRestoreDal() override {
    return nullptr;
  }
};

TEST(HealthCheckAndRestoreServiceTest, SaysWhatIsMissing) {
  fakes::FakePlatform platform;
  auto ctx = model::NewWatchdogExecutionContext("tx-1");
  // A null factory comes back as an error from Process and not from the constructor.
  EXPECT_EQ(WatchdogHealthCheckAndRestoreServiceImpl(nullptr).Process(*ctx).error().Message(), "factory is nil");
  WithoutFlow factory;
  EXPECT_EQ(GetWatchdogHealthCheckAndRestoreService(factory)->Process(*ctx).error().Message(),
            "GetWatchdogHealthCheckAndRestoreDal returned nil");
  // The flow gives up before either the check or the restore is called.
  EXPECT_TRUE(factory.script.events.empty());
}

}  // namespace
}  // namespace wd::services::healthcheckandrestore
