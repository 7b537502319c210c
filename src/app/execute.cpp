#include "app/execute.h"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "app/dependency_factory.h"
#include "app/preliminary.h"
#include "app/scheduled_run.h"
#include "base/options.h"
#include "base/text.h"
#include "common/app/app.h"
#include "common/exception/exception.h"
#include "common/fmt/fmt.h"
#include "model/actions.h"
#include "platform/platform.h"
#include "services/restore/install_journal.h"
#include "services/userinput/user_input.h"
#include "utils/discovery.h"
#include "utils/run.h"
#include "utils/snapshot.h"
#include "utils/strconv.h"
#include "utils/uuid.h"

namespace wd::app {
namespace {

using utils::LogAndDisplay;
using utils::Timestamp;

constexpr std::string_view kWatchdogProcess = "tarvex-watchdog-plugin.exe";
constexpr std::string_view kInstallationManagerProcess = "tarvex-installation-manager.exe";

json::Time NowUTC() { return json::Time::FromTimePoint(platform::Current().clock->Now()); }

/// Steps that run when the action run returns, last registered first.
class ExitSteps {
 public:
  // A scheduled run registers log closing, A, B, D and so leaves through D, B, A, log closing. A
  // step must not throw, since an exception leaving a destructor ends the process, and must not
  // register another step, since the vector is being walked.
  ~ExitSteps() {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
  }
  void Register(std::function<void()> step) { steps_.push_back(std::move(step)); }

 private:
  std::vector<std::function<void()>> steps_;
};

/// A service the dispatch needs but this build does not have: said plainly, recorded, no work.
void ReportMissing(model::WatchdogExecutionContext& ctx, std::string_view what) {
  const std::string text = std::string(what) + " is not available in this build";
  LogAndDisplay(Timestamp(), text);
  ctx.SelfhealStatus.LastActionStatusError.push_back(text);
}

// Step B of a scheduled run reads this status to decide whether to report, so a later call
// replaces the text that decision rests on.
void SetFinal(model::WatchdogExecutionContext& ctx, const std::string& text) {
  LogAndDisplay(Timestamp(), text);
  ctx.SelfhealStatus.FinalAgentStatus = text;
}

void Report(model::WatchdogServiceDependencies& factory, model::WatchdogExecutionContext& ctx) {
  auto communication = factory.GetCommunicationService();
  if (!communication) {
    ReportMissing(ctx, "Reporting to the server");
    return;
  }
  // The log pointer is borrowed from the run. The step that closes the log was registered first
  // and runs last, so the log has not been closed by it yet.
  auto& run = utils::Run();
  communication->SendDatatoELK(run.runLog.get(), run.agentServiceURL, run.endpointID);
  communication->PostAPIModelToDC(ctx, run.agentServiceURL, run.endpointID);
}

// The health check's verdict, or "" when there is no health-check service.
std::optional<model::HealthResult> HealthCheck(model::WatchdogServiceDependencies& factory,
                                               model::WatchdogExecutionContext& ctx) {
  auto service = factory.GetHealthCheckService();
  // Without a service the callers get nullopt and skip their verdict branches, so a missing check
  // is not taken for an unhealthy result.
  if (!service) {
    ReportMissing(ctx, "The health check");
    return std::nullopt;
  }
  return service->CheckKorvalisHealth(ctx);
}

void Restore(model::WatchdogServiceDependencies& factory, model::WatchdogExecutionContext& ctx,
             const model::ComponentMap& components) {
  (void)factory.GetRestoreService()->Perform(ctx.TransactionID, components, ctx);
}

// ---- the actions, each after its "Received ..." line

void RunRestore(model::WatchdogServiceDependencies& factory, model::WatchdogExecutionContext& ctx) {
  // The status is not consulted: whenever there is a verdict its components go to the restore,
  // even if they were found healthy.
  auto verdict = HealthCheck(factory, ctx);
  if (verdict) Restore(factory, ctx, verdict->components);
  SetFinal(ctx, "Restore action of Korvalis completed.");
}

void RunUninstall(model::WatchdogServiceDependencies& factory, model::WatchdogExecutionContext& ctx) {
  (void)factory.GetCleanService()->Clean(ctx);
  SetFinal(ctx, "Uninstall action of Korvalis completed.");
}

void RunHealthCheck(model::WatchdogServiceDependencies& factory, model::WatchdogExecutionContext& ctx) {
  // Any status other than the two named ones counts as not healthy. This action repairs nothing
  // and just prints a hint.
  if (auto verdict = HealthCheck(factory, ctx)) {
    if (verdict->status == "healthy") {
      SetFinal(ctx, std::string(kHealthy));
    } else if (verdict->status == "undetermined") {
      SetFinal(ctx, std::string(kUndetermined));
    } else {
      SetFinal(ctx, "Korvalis is not healthy.");
      LogAndDisplay(Timestamp(), "Re-run the tarvex watchdog for repair, e.g tarvex-watchdog -action=restore");
    }
  }
  // Logged without SetFinal, which would overwrite the verdict stored above.
  LogAndDisplay(Timestamp(), "Healthcheck action of Korvalis completed.");
}

void RunAutoUpdateCleanUp(model::WatchdogServiceDependencies& factory, model::WatchdogExecutionContext& ctx) {
  if (auto cleanup = factory.GetAutoUpdateCleanUpService()) {
    cleanup->Autoupdatecleanup(ctx);
  } else {
    ReportMissing(ctx, "Autoupdatecleanup");
  }
  SetFinal(ctx, "Autoupdatecleanup action of Korvalis completed.");
}

void RunHealthCheckAndRestore(model::WatchdogServiceDependencies& factory, model::WatchdogExecutionContext& ctx) {
  (void)factory.GetWatchdogHealthCheckAndRestoreService()->Process(ctx);
  LogAndDisplay(Timestamp(), "Healthcheckandrestore action of Korvalis completed.");
}

void RunHealthCheckAndRestoreViaTask(model::WatchdogServiceDependencies& factory,
                                        model::WatchdogExecutionContext& ctx) {
  auto& run = utils::Run();
  if (auto verdict = HealthCheck(factory, ctx)) {
    if (verdict->status == "healthy") {
      run.runSummary += "EndpointID is " + run.endpointID + "\r\n" + "Korvalis is healthy. \r\n";
      SetFinal(ctx, std::string(kHealthy));
    } else if (verdict->status == "undetermined") {
      SetFinal(ctx, std::string(kUndetermined));
    } else {
      // Drops the summary gathered during preparation before the restore starts, whereas the
      // healthy branch appends to it.
      run.runSummary.clear();
      SetFinal(ctx, std::string(kNotHealthyRestoring));
      Restore(factory, ctx, verdict->components);
    }
  }
  LogAndDisplay(Timestamp(), "Healthcheckandrestore action of Korvalis completed.");
}

using ActionRun = void (*)(model::WatchdogServiceDependencies&, model::WatchdogExecutionContext&);

struct ActionHandler {
  std::string_view name;
  ActionRun run;
  /// It may repair or back up the agent: what an earlier run stopped part way is finished first,
  /// before the health check looks at the installation.
  bool finishesEarlierRepairs;
};

// In the order of the action table, which the check below holds it to.
constexpr std::array<ActionHandler, model::kActions.size()> kHandlers{{
    {"healthcheck", RunHealthCheck, true},
    {"restore", RunRestore, true},
    {"healthcheckandrestore", RunHealthCheckAndRestore, true},
    {"uninstall", RunUninstall, false},
    {"autoupdatecleanup", RunAutoUpdateCleanUp, false},
    {"healthcheckandrestoreviatask", RunHealthCheckAndRestoreViaTask, true},
}};

// The array takes its size from the action table, so an action added there without a handler
// leaves a last element with an empty name. With six handlers and a seventh action,
// kHandlers[6].name is "" and the comparison fails at build time, before a null function pointer
// could be called.
constexpr bool EveryActionHasItsHandler() {
  for (std::size_t i = 0; i < kHandlers.size(); ++i) {
    if (kHandlers[i].name != model::kActions[i].name) return false;
  }
  return true;
}
static_assert(EveryActionHasItsHandler(), "each action of the table needs its handler, in the same order");

void Dispatch(model::WatchdogServiceDependencies& factory, model::WatchdogExecutionContext& ctx) {
  const std::string& action = utils::Run().actionOption;
  for (const ActionHandler& handler : kHandlers) {
    if (handler.name != action) continue;
    LogAndDisplay(Timestamp(), fmt::Sprintf("Received %s action for Korvalis.", action));
    ctx.SelfhealStatus.Action = action;
    if (handler.finishesEarlierRepairs) services::restore::FinishInterruptedRepair(ctx);
    handler.run(factory, ctx);
    return;
  }
}

// The execution window of scheduled runs. False: the run ends here.
bool PassGate(model::WatchdogServiceDependencies& factory, model::WatchdogExecutionContext& ctx, ExitSteps& exitSteps) {
  auto& errors = ctx.SelfhealStatus.LastActionStatusError;
  auto restore = factory.GetConfigService()->GetRestoreConfig();
  // Unreadable settings let the run through with a warning, so a first run with nothing stored yet
  // is not blocked.
  if (!restore) {
    errors.push_back("Warning: Unable to read Restore Configurations, allowing first-time execution: " +
                     restore.error().Message());
    LogAndDisplay(Timestamp(), fmt::Sprintf("Warning: Unable to read Restore Configurations, allowing first-time "
                                            "execution: %s\n ",
                                            restore.error().Message()));
  } else {
    const ExecutionWindow window = ScheduledRunWindow(restore->TimeWindowInHours);
    const std::int64_t hours = window.hours;
    if (window.invalid) {
      errors.push_back("Warning: Invalid TimeWindowInHours, using default 6 hours");
      // The window can be invalid without a conversion error; then there is no further detail to
      // record.
      if (window.conversionError) {
        errors.push_back(window.conversionError->Message());
        LogAndDisplay(Timestamp(), "Warning: Invalid TimeWindowInHours, using default 6 hours",
                      window.conversionError->Message());
      } else {
        LogAndDisplay(Timestamp(), "Warning: Invalid TimeWindowInHours, using default 6 hours");
      }
    }
    // With a 6-hour window, a last execution 2 hours ago ends the run here, while a stored time
    // that cannot be parsed lets it go on.
    auto should = utils::ShouldExecute(restore->LastExecutionTime, window.Seconds());
    if (!should) {
      errors.push_back("Warning: Error parsing last execution time, allowing execution: " + should.error().Message());
      LogAndDisplay(Timestamp(), "Warning: Error parsing last execution time, allowing execution.",
                    should.error().Message());
    } else if (!*should) {
      const std::string text = fmt::Sprintf("Skipping execution: Less than %d hours have passed since last execution at %s\n",
                                            hours, restore->LastExecutionTime);
      errors.push_back(text);
      LogAndDisplay(Timestamp(), text);
      // Leaves before steps A and B are registered, so a skipped run neither reports nor moves the
      // last execution time. If it did move it, frequent attempts would keep pushing the window
      // ahead and no run would ever pass.
      return false;
    }
  }

  // Registered before B and therefore run after it, also when the run ends early because the
  // installation manager is active.
  exitSteps.Register([&factory, &ctx] {  // A: the time the next scheduled run's gate reads
    // Taken when the step runs, not when it is registered: a run from 10:00 to 10:20 stores 10:20,
    // and the window counts from there. The report has already been handled by then, so a failure
    // here shows in the log line.
    const std::string now = utils::GetCurrentExecutionTime();
    if (auto stored = factory.GetConfigService()->UpdateLastExecutionTime(now, ctx); !stored) {
      ctx.SelfhealStatus.LastActionStatusError.push_back("CRITICAL ERROR: Failed to update last execution time: " +
                                                         stored.error().Message());
      LogAndDisplay(Timestamp(), "CRITICAL ERROR: Failed to update last execution time:", stored.error().Message());
    } else {
      LogAndDisplay(Timestamp(), "Last execution time successfully updated to:", now);
    }
  });
  // Placed after the gate so that a skipped run does not wait, and before the installation manager
  // check so that the check sees the state after the delay.
  RandomSleep(factory);
  exitSteps.Register([&factory, &ctx] {  // B: healthy or undetermined results only once per snapshot period
    ctx.SelfhealStatus.SelfHealStopTimeUTC = NowUTC();
    const std::string& final = ctx.SelfhealStatus.FinalAgentStatus;
    // Statuses picked out here are reported at once; the others are held back until their snapshot
    // has expired.
    if (ReportsWithoutSnapshot(final)) {
      Report(factory, ctx);
      return;
    }
    if (utils::ValidateDataChanged(final).expired) {
      LogAndDisplay(Timestamp(), "Snapshot Expired, thus sending data to DC");
      Report(factory, ctx);
    } else {
      LogAndDisplay(Timestamp(), "Snapshot is not yet Expired, thus unable to send data to DC");
    }
  });
  return true;
}

}  // namespace

// Built on the first call and kept until the process exits, so the references held by exit steps
// and services stay valid during a run.
model::WatchdogServiceDependencies& Factory() {
  static watchdogDepFactories factory;
  return factory;
}

Status ExecuteAction(model::WatchdogServiceDependencies& factory, const std::vector<std::string>& args) {
  auto& clock = *platform::Current().clock;
  Prng().seed(static_cast<std::uint64_t>(clock.Now().time_since_epoch().count()));

  auto processes = factory.GetProcessControlManagerService();
  if (!processes) return Fail("the process control service is not available in this build");
  (void)processes->EnableCurrentProcessPrivilege("SeDebugPrivilege");
  // One look at the process list answers both questions a run asks before it works: whether
  // another watchdog is at work, and whether the installation manager is. Only the start-up delay
  // of a scheduled run lets time pass between the two; then the list is looked at again.
  constexpr std::string_view kGateProcesses[] = {kWatchdogProcess, kInstallationManagerProcess};
  auto count = processes->CountRunningProcesses(kGateProcesses);
  if (count.error) return Fail(*count.error);
  if (count.value[0] > 1) return Ok();  // another watchdog is already at work
  std::optional<bool> installerRunning = count.value[1] > 0;

  auto& run = utils::Run();
  run.commandLine = args;
  // Preparation logs before the options are parsed; a run asked to show nothing must not show
  // those lines either (by the parser's rules: the last "-display=" wins).
  if (LastOptionValue(args, "-display") == "no") run.displayOption = "no";
  auto transactionID = utils::NewUUID();
  if (!transactionID) return Fail(transactionID.error());
  run.context = model::NewWatchdogExecutionContext(*transactionID);
  auto& ctx = *run.context;
  ctx.SelfhealStatus.SelfHealStartTimeUTC = NowUTC();

  if (auto prepared = PreliminarySteps(ctx); !prepared) {
    LogAndDisplay(Timestamp(), "Error Received While PreliminarySteps() ", prepared.error());
    return Fail(prepared.error());
  }

  ExitSteps exitSteps;
  exitSteps.Register([] {
    if (utils::Run().runLog) utils::Run().runLog->Close();
  });

  if (!factory.GetUserInputService()->ParseArguments()) {
    LogAndDisplay(Timestamp(), "Error Received While ParseArguments() ", Error("ErrParsingArgumentsFromCommand"));
    return Ok();
  }
  if (run.displayOption == "no") utils::HideConsole();

  if (EqualFoldASCII(run.actionOption, "healthcheckandrestoreviatask")) {
    if (!PassGate(factory, ctx, exitSteps)) return Ok();
    installerRunning.reset();  // the start-up delay has passed since
  } else {
    exitSteps.Register([&factory, &ctx] {  // C: every other action reports
      ctx.SelfhealStatus.SelfHealStopTimeUTC = NowUTC();
      Report(factory, ctx);
    });
  }
  exitSteps.Register([&ctx] {  // D: the whole record in the run log
    ctx.SelfhealStatus.SelfHealStopTimeUTC = NowUTC();
    LogAndDisplay(fmt::Sprintf("%s Complete Self Heal API Model : %+v", Timestamp(), ctx.SelfhealStatus));
  });

  const Result<bool> manager =
      installerRunning ? Result<bool>(*installerRunning) : processes->CheckRunningProcess(kInstallationManagerProcess);
  if (!manager) {
    LogAndDisplay(Timestamp(), "Error Received While CheckRunningProcess() ", manager.error().Message());
    ctx.SelfhealStatus.LastActionStatusError.push_back("Error Received While CheckRunningProcess() ");
    ctx.SelfhealStatus.LastActionStatusError.push_back(manager.error().Message());
    return Fail(manager.error());
  }
  if (*manager) {
    LogAndDisplay(Timestamp(), "Installation manager is running");
    ctx.SelfhealStatus.LastActionStatus.push_back("Installation manager is running");
    return Ok();
  }

  std::optional<Error> accountError;
  if (auto system = utils::IsSystemAccount(); !system) {
    accountError = system.error();
  } else if (*system) {
    run.displayOption = "no";
  }

  Dispatch(factory, ctx);
  run.runCompleted = true;
  if (run.displayOption == "yes") services::userinput::WaitForEnter();
  if (accountError) return Fail(*accountError);
  return Ok();
}

void ProcessEntry(model::WatchdogServiceDependencies& factory, const std::vector<std::string>& args) {
  auto unable = [](const Error& e) { LogAndDisplay(Timestamp(), fmt::Sprintf("Unable to process Request %+v", e)); };
  // args[0] is the program path. Without a further argument the word stays empty and the call
  // becomes an action run.
  const std::string first = args.size() >= 2 ? args[1] : std::string();
  if (first == "Version") {
    // The application's default handler would run an action, but with "Version" first only
    // its command runs.
    auto done = app::Create(args, [&](const std::vector<std::string>& rest) {
      // The handler's arguments lack the program path, which ExecuteAction expects in front:
      // {"-action=restore"} becomes {program, "-action=restore"}.
      std::vector<std::string> all = rest;
      all.insert(all.begin(), args.front());
      return ExecuteAction(factory, all);
    });
    if (!done) unable(done.error());
    return;
  }
  if (first == "createselfhealtask" || first == "deleteselfhealtask") {
    auto transactionID = utils::NewUUID();
    auto tasks = factory.GetTaskSchedulerService();
    // If no UUID could be made, the task is still created or deleted, with an empty id.
    const std::string id = transactionID.value_or("");
    if (first == "createselfhealtask") {
      (void)tasks->CreateTaskScheduler(id);
    } else {
      (void)tasks->DeleteTaskScheduler(id);
    }
    return;
  }
  if (auto done = ExecuteAction(factory, args); !done) unable(done.error());
}

}  // namespace wd::app
