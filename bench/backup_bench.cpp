// The backup of a healthy installation as the health check runs it: the first backup into an empty
// backup root, and a repeated one over unchanged files (both copies read, nothing written). The
// installation comes from WD_BENCH_KORVALIS, whose plugin\watchdog\watchdog_agent_plugin_cfg.json
// names the locations (bench/run makes it). The run log is written as in a real run; nothing goes
// to the console.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "app/dependency_factory.h"
#include "base/files.h"
#include "base/paths.h"
#include "common/clar/clar.h"
#include "fakes/fake_platform.h"
#include "model/execution_context.h"
#include "platform/platform.h"
#include "platform/remove_tree.h"
#include "services/backup/backup.h"
#include "utils/run.h"

namespace {

using wd::bench::Env;
using wd::bench::PeakRssKiB;

/// Prepares the run-wide values of a healthcheck run on the installation; false when it is unset.
bool PrepareRun(benchmark::State& state, std::string korvalis) {
  // The program forms its paths as Windows texts; the host's file helpers take backslashes back.
  for (char& c : korvalis) {
    if (c == '/') c = '\\';
  }
  if (korvalis.empty()) {
    state.SkipWithError("set WD_BENCH_KORVALIS (the installation folder)");
    return false;
  }
  // The files, digests and clock are the host's own; the rest of the system (the host name the
  // common log asks for) comes from the in-memory stand-ins, which the backup does not otherwise use.
  static wd::fakes::FakePlatform stand_ins;
  wd::platform::Platform view = stand_ins.View();
  view.digest = &wd::platform::NativeDigest();
  view.clock = &wd::platform::NativeClock();
  wd::platform::Install(view);
  auto& run = wd::utils::Run();
  run.korvalisDirectory = korvalis;
  run.displayOption = "no";
  run.actionOption = "healthcheck";
  auto log = wd::model::RunLog::Open(korvalis + "\\log\\watchdog_agent_plugin.log");
  if (!log) {
    state.SkipWithError("cannot open the run log");
    return false;
  }
  run.runLog = std::move(*log);
  const std::string config = korvalis + "\\plugin\\watchdog\\watchdog_agent_plugin_cfg.json";
  if (!wd::clar::GetServiceInit().SetupOsArgs(config, korvalis + "\\log\\tarvex_agent_core.log", {"bench"}, 9, 9)) {
    state.SkipWithError("cannot set the configuration path");
    return false;
  }
  return true;
}

bool BackupOnce(wd::app::watchdogDepFactories& factory) {
  auto ctx = wd::model::NewWatchdogExecutionContext("bench");
  auto done = factory.GetBackupService()->Perform("bench", *ctx);
  return done.has_value() && ctx->SelfhealStatus.LastActionStatusError.empty();
}

void BM_BackupFirst(benchmark::State& state) {
  const std::string korvalis = Env("WD_BENCH_KORVALIS");
  if (!PrepareRun(state, korvalis)) return;
  wd::app::watchdogDepFactories factory;
  const std::string root = wd::services::backup::BackupRoot();
  for (auto _ : state) {
    state.PauseTiming();
    if (!wd::platform::RemoveTreeWithoutFollowingLinks(wd::NativePath(root))) state.SkipWithError("cannot clear the backup root");
    state.ResumeTiming();
    if (!BackupOnce(factory)) {
      state.SkipWithError("the backup failed: see the run log");
      break;
    }
  }
  state.counters["peak_rss_kib"] = PeakRssKiB();
}

void BM_BackupRepeated(benchmark::State& state) {
  const std::string korvalis = Env("WD_BENCH_KORVALIS");
  if (!PrepareRun(state, korvalis)) return;
  wd::app::watchdogDepFactories factory;
  if (!BackupOnce(factory)) {
    state.SkipWithError("the first backup failed: see the run log");
    return;
  }
  for (auto _ : state) {
    if (!BackupOnce(factory)) {
      state.SkipWithError("the backup failed: see the run log");
      break;
    }
  }
  state.counters["peak_rss_kib"] = PeakRssKiB();
}

BENCHMARK(BM_BackupFirst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BackupRepeated)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
