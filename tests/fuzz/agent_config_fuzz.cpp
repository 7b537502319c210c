// The agent's configuration files as the watchdog reads and rewrites them: the core configuration,
// the static core configuration, the plugin table, the schedules and the third-party settings.
// The first byte picks the file (c, s, p, h, t); the rest is its content. Whatever reads must
// write, and what was written must read back and write again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json/json.h"
#include "fuzz/fuzz_support.h"
#include "model/agent_config.h"

namespace {

using namespace wd;

template <class Record>
void RoundTrip(std::string_view content) {
  Record first;
  if (!json::Deserialize(&first, content)) return;
  auto written = json::Serialize(first);
  if (!written) return;  // a value the layout cannot hold is refused, not written half
  Record again;
  if (!json::Deserialize(&again, *written)) std::abort();
  auto rewritten = json::Serialize(again);
  if (!rewritten || *rewritten != *written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [kind, content] = fuzz::Choose(data, size, "cspht");
  switch (kind) {
    case 0: RoundTrip<model::CoreConfig>(content); break;
    case 1: RoundTrip<model::CoreStaticConfig>(content); break;
    case 2: RoundTrip<model::AgentPluginConfig>(content); break;
    case 3: RoundTrip<model::ScheduleConfig>(content); break;
    default: RoundTrip<model::ThirdPartyConfig>(content); break;
  }
  return 0;
}
