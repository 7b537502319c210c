// Writing and reading the records the program writes most: the static core configuration (with
// every default) in the common layout.
#include <benchmark/benchmark.h>

#include "common/json/json.h"
#include "model/agent_config.h"
#include "model/execution_context.h"

namespace {

// The configuration is built once outside the loop, so only the writing is timed. The sizes of the
// texts are summed for the throughput figure.
void BM_WriteCoreStaticConfig(benchmark::State& state) {
  const auto config = wd::model::NewCoreStaticConfig();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = wd::json::Serialize(config);
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteCoreStaticConfig)->Unit(benchmark::kMicrosecond);

void BM_ReadCoreStaticConfig(benchmark::State& state) {
  const std::string text = *wd::json::Serialize(wd::model::NewCoreStaticConfig());
  for (auto _ : state) {
    // A new object for each pass keeps values of an earlier read from carrying over; constructing
    // and destroying it is therefore part of the time.
    wd::model::CoreStaticConfig config;
    auto st = wd::json::ReadString(&config, text);
    benchmark::DoNotOptimize(st);
  }
  // The same text is read in each pass, so the total is the number of passes times its size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadCoreStaticConfig)->Unit(benchmark::kMicrosecond);

// The status record of a run that did a good deal: lists of progress and errors, check details.
wd::model::SelfhealStatus BusyStatus() {
  wd::model::SelfhealStatus s;
  s.CreatedBy = "tarvex-watchdog-plugin.exe";
  s.PublicEndpointID = s.PrivateEndpointID = "2f1c6a9e-5b7d-4c3e-9a8b-1d2e3f4a5b6c";
  s.HostName = "WORKSTATION-042";
  s.OSType = "windows";
  s.AgentVersion = "3.4.1";
  s.MacAddress = {"02:fc:00:00:00:01", "0a:1b:2c:3d:4e:5f"};
  s.KorvalisDirectory = "C:\\Program Files (x86)\\Korvalis";
  s.Arguments = {"tarvex-watchdog-plugin.exe", "-action=healthcheckandrestoreviatask", "-display=no"};
  s.Action = "healthcheckandrestoreviatask";
  for (int i = 0; i < 50; ++i) {
    s.LastActionStatus.push_back("Step " + std::to_string(i) + " done <ok>");
    // Each error repeats the installation folder, whose backslashes JSON must escape, so the 50
    // entries exercise escaping and not just plain copying.
    s.LastActionStatusError.push_back("Error " + std::to_string(i) + ": could not reach " + s.KorvalisDirectory);
  }
  s.FinalAgentStatus = "Korvalis is healthy.";
  return s;
}

void BM_WriteSelfhealStatus(benchmark::State& state) {
  const auto status = BusyStatus();
  for (auto _ : state) {
    auto text = wd::json::Serialize(status);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteSelfhealStatus)->Unit(benchmark::kMicrosecond);

void BM_ReadSelfhealStatus(benchmark::State& state) {
  // The text comes from the program's own writer, so the benchmark reads the layout that
  // BM_WriteSelfhealStatus produces.
  const std::string text = *wd::json::Serialize(BusyStatus());
  for (auto _ : state) {
    wd::model::SelfhealStatus status;
    auto st = wd::json::ReadString(&status, text);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_ReadSelfhealStatus)->Unit(benchmark::kMicrosecond);

// Growing lists must not cost quadratic time: a record with n list entries, written.
void BM_WriteLongList(benchmark::State& state) {
  // The manifest is filled before the timed loop: growing the vector is not measured, only writing
  // it out.
  wd::model::GlobalManifest manifest;
  for (int i = 0; i < state.range(0); ++i) {
    wd::model::Package p;
    p.Name = "package-" + std::to_string(i);
    p.Type = "zip";
    manifest.Packages.push_back(std::move(p));
  }
  for (auto _ : state) {
    auto text = wd::json::Serialize(manifest);
    benchmark::DoNotOptimize(text);
  }
  // Hands the list length to the library, which needs it to fit the times to a growth curve.
  state.SetComplexityN(state.range(0));
}
// Runs the lengths 64, 512, 4096 and 32768. Complexity() without an argument lets the library
// choose the best fitting order, so quadratic growth would show up as N^2 in the result.
BENCHMARK(BM_WriteLongList)->RangeMultiplier(8)->Range(64, 32768)->Complexity()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
