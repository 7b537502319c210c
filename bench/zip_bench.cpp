// Extraction of a whole archive into a fresh folder, as the package restore does it: every entry
// through SafeJoin, folders created, files streamed. The archive and the output folder come from
// WD_BENCH_ZIP and WD_BENCH_OUT (bench/run sets them).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "base/files.h"
#include "base/paths.h"
#include "common/zip/zip.h"
#include "platform/remove_tree.h"

namespace {

using wd::bench::Env;
using wd::bench::PeakRssKiB;

void BM_ExtractZip(benchmark::State& state) {
  const std::string archivePath = Env("WD_BENCH_ZIP");
  const std::string outFolder = Env("WD_BENCH_OUT");
  if (archivePath.empty() || outFolder.empty()) {
    state.SkipWithError("set WD_BENCH_ZIP (archive) and WD_BENCH_OUT (output folder)");
    return;
  }
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!wd::platform::RemoveTreeWithoutFollowingLinks(wd::NativePath(outFolder))) state.SkipWithError("cannot clear the output folder");
    state.ResumeTiming();

    auto archive = wd::zip::Archive::Open(archivePath);
    if (!archive) {
      state.SkipWithError(archive.error().Message().c_str());
      break;
    }
    for (const wd::zip::Entry& entry : archive->entries()) {
      auto target = wd::zip::SafeJoin(outFolder, entry.name);
      if (!target) continue;
      wd::Status done = entry.isDirectory ? wd::files::CreateDirectories(*target, entry.permissions)
                                      : archive->ExtractTo(entry, *target);
      if (!done) {
        state.SkipWithError(done.error().Message().c_str());
        break;
      }
      bytes += entry.uncompressedSize;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["peak_rss_kib"] = PeakRssKiB();
}
BENCHMARK(BM_ExtractZip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
