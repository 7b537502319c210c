// The package manifest as the repair reads it: each component's package looked up through both
// layouts (a "packages" list, else a "packages" object keyed by package), from a real file, and
// both layouts' records written back and read again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json/json.h"
#include "fakes/fake_platform.h"
#include "fuzz/fuzz_support.h"
#include "model/agent_config.h"
#include "services/restore/package_restore.h"
#include "utils/run.h"

namespace {

using namespace wd;
namespace restore = services::restore;

struct World {
  fakes::FakePlatform platform;
  std::string manifestPath = (fuzz::ScratchFolder() / "agent_packages.json").string();
  World() {
    utils::Run().displayOption = "no";
    utils::Run().korvalisDirectory = fuzz::ScratchFolder().string();
  }
};

template <class Record>
void RoundTrip(std::string_view content) {
  Record first;
  if (!json::Deserialize(&first, content)) return;
  auto written = json::Serialize(first);
  if (!written) return;
  Record again;
  if (!json::Deserialize(&again, *written)) std::abort();
  auto rewritten = json::Serialize(again);
  if (!rewritten || *rewritten != *written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  fuzz::WriteBytes(world.manifestPath, content);
  for (std::string_view component : {"agentcore", "agentmanager", "installationmanager", "asset", "version", "config"}) {
    auto found = restore::getSourceURLFromManifest(world.manifestPath, component);
    if (!found) continue;
    // The archive's name in tmp comes from the URL; it must never be a path of its own.
    const std::string name = restore::ArchiveNameFromURL(found->SourceURL);
    if (name.find('/') != std::string::npos) std::abort();
    (void)restore::checkZipInTmp(found->SourceURL, found->Name);
  }
  RoundTrip<model::GlobalManifest>(content);
  RoundTrip<model::EndpointManifest>(content);
  return 0;
}
