// MD5 and SHA-256 of a whole file through the checksum service, as the integrity checks compute
// them. The file comes from WD_BENCH_FILE (bench/run sets it).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/paths.h"
#include "common/checksum/checksum.h"
#include "platform/platform.h"

namespace {

// Puts the native digest, random source and clock in place, then times Calculate on a stream
// opened anew for each pass, so opening the file is part of the figure. An unset variable skips
// the benchmark before the timed loop.
void Digest(benchmark::State& state, const wd::checksum::Type& type) {
  const char* path = std::getenv("WD_BENCH_FILE");
  if (path == nullptr) {
    state.SkipWithError("set WD_BENCH_FILE");
    return;
  }
  // The table is filled by position: a null must hold the place of each facility left out, or the
  // native ones land in the wrong slots.
  wd::platform::Install(wd::platform::Platform{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, &wd::platform::NativeDigest(), &wd::platform::NativeRandom(),
                                               &wd::platform::NativeClock(), nullptr});
  for (auto _ : state) {
    std::ifstream in(wd::NativePath(path), std::ios::binary);
    auto sum = wd::checksum::ServiceFor(type)->Calculate(in);
    if (!sum || sum->empty()) {
      state.SkipWithError("checksum failed");
      break;
    }
    benchmark::DoNotOptimize(*sum);
  }
  state.SetLabel(type.Name);
}

void BM_Md5(benchmark::State& state) { Digest(state, wd::checksum::MD5()); }
void BM_Sha256(benchmark::State& state) { Digest(state, wd::checksum::SHA256()); }
// One pass, measured in wall-clock time, so waiting for the disk counts as well as hashing.
BENCHMARK(BM_Md5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
