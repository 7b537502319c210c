/*
 * Runs one health check, records the outcome as status text in the caller's context, and starts a
 * restore unless the verdict is healthy or undetermined.
 */
#include "dal/healthcheckandrestore/health_check_and_restore_dal.h"

#include "utils/run.h"

namespace wd::dal::healthcheckandrestore {

using utils::LogAndDisplay;
using utils::Timestamp;

std::unique_ptr<model::WatchdogHealthCheckAndRestoreDal> GetWatchdogHealthCheckAndRestoreDal(
    model::WatchdogServiceDependencies& dep) {
  // The object holds `dep` by reference, so `dep` must outlive it.
  return std::make_unique<watchdogHealthCheckAndRestoreDal>(dep);
}

Status watchdogHealthCheckAndRestoreDal::GetHealthCheckAndRestore(model::WatchdogExecutionContext& ctx) {
  LogAndDisplay(Timestamp(), "healthcheckandrestore started.");
  const model::HealthResult verdict = Dep.GetHealthCheckService()->CheckKorvalisHealth(ctx);
  auto final = [&](const char* text) {
    LogAndDisplay(Timestamp(), text);
    ctx.SelfhealStatus.FinalAgentStatus = text;
  };
  if (verdict.status == "healthy") {
    final("Korvalis is healthy.");
    return Ok();
  }
  // A check that could not decide ends in Ok and starts no restore.
  if (verdict.status == "undetermined") {
    final("Unable to determine health status of Korvalis.");
    return Ok();
  }
  // Any other status text, even an empty one, gets here. The status is set first, so `ctx` already
  // holds it when Perform runs.
  final("Korvalis is not healthy, running restore operations.");
  return Dep.GetRestoreService()->Perform(ctx.TransactionID, verdict.components, ctx);
}

}  // namespace wd::dal::healthcheckandrestore
