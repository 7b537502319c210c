// Writing and reading the records the program writes most: the static core configuration (with
// every default) in the common layout.
#include <benchmark/benchmark.h>

#include "common/json/json.h"
#include "model/agent_config.h"

namespace {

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
    wd::model::CoreStaticConfig config;
    auto st = wd::json::ReadString(&config, text);
    benchmark::DoNotOptimize(st);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadCoreStaticConfig)->Unit(benchmark::kMicrosecond);

// Growing lists must not cost quadratic time: a record with n list entries, written.
void BM_WriteLongList(benchmark::State& state) {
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
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WriteLongList)->RangeMultiplier(8)->Range(64, 32768)->Complexity()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
