// The watchdog's own files through its configuration store, on real files in a scratch folder:
// the plugin configuration ('w': the record, and the key map that the restore count is added to),
// the restore file ('r': its record and the event state kept beside it) and the snapshot file
// ('k'). The first byte picks the file, the rest is its content. Every value that reads must
// survive the store's own rewrites.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/dependency_factory.h"
#include "common/json/json.h"
#include "dal/config/config_dal.h"
#include "fakes/fake_platform.h"
#include "fuzz/fuzz_support.h"
#include "model/execution_context.h"
#include "model/watchdog_config.h"
#include "utils/run.h"

namespace {

using namespace wd;

struct Factory : app::watchdogDepFactories {
  clar::ServiceInit init;
  clar::ServiceInit& GetServiceInit() override { return init; }
};

struct World {
  fakes::FakePlatform platform;
  Factory factory;
  std::string configPath = (fuzz::ScratchFolder() / model::kWatchdogConfigFileName).string();
  World() {
    utils::Run().displayOption = "no";
    if (!factory.init.SetupOsArgs(configPath, "", {"fuzz"}, 5, 5)) std::abort();
  }
};

World& TheWorld() {
  static World world;
  return world;
}

void Check(bool holds) {
  if (!holds) std::abort();
}

template <class Record>
std::string Text(const Record& record) {
  auto text = json::Serialize(record);
  return text ? *text : std::string("<not writable>");
}

void PluginConfig(World& w, std::string_view content) {
  fuzz::WriteBytes(w.configPath, content);
  auto dal = dal::config::GetConfigDal(w.factory);
  auto record = dal->GetWatchdogPluginConf();
  auto keys = dal->GetWatchdogPluginConfMap();
  if (!keys) return;
  // The restore count goes in beside every key the file had. Keys that name none of the
  // record's fields are never changed; the record's own may be settled when two of them differ
  // only in case, so for those the record's reading, below, is the check.
  if (!dal->UpdateRestoreCountInCfg("7", "restoreCount", "")) return;
  auto after = dal->GetWatchdogPluginConfMap();
  Check(after.has_value());
  auto expected = *keys;
  expected["restoreCount"] = std::string("7");
  if (!record) {
    Check(Text(*after) == Text(expected));  // as written: nested keys in byte order
  } else {
    for (const auto& [key, value] : expected) {
      if (!json::detail::FieldKeyIn<model::WatchdogPluginConfig>(key).empty()) continue;
      auto at = after->find(key);
      Check(at != after->end() && Text(at->second) == Text(value));
    }
  }
  // The record's own fields read the same from the rewritten file.
  if (record) {
    auto again = dal->GetWatchdogPluginConf();
    Check(again.has_value() && Text(*again) == Text(*record));
  }
}

// The entries in the map's order (by the identifier of the key, which the entry's own field
// need not repeat).
std::vector<model::EventInfo> Events(const model::WatchdogExecutionContext& ctx) { return ctx.GetAllTriggeredEvents(); }

void RestoreFile(World& w, std::string_view content) {
  const std::string path = dal::config::RestorePath(w.factory);
  fuzz::WriteBytes(path, content);
  auto dal = dal::config::GetConfigDal(w.factory);

  model::WatchdogExecutionContext ctx("fuzz");
  const bool loaded = static_cast<bool>(ctx.LoadEventStateFromDisk(path));
  const auto events = Events(ctx);
  // What a run does with the loaded state: ask about each event, then drop the old ones.
  for (const model::EventInfo& info : events) {
    (void)ctx.WasEventTriggeredInPreviousExecution(info.EventID, std::chrono::hours(6));
    (void)ctx.WasEventTriggeredInPreviousExecution(info.EventID, std::chrono::nanoseconds::zero());
  }

  auto config = dal->GetRestoreConfig();
  if (!config) return;
  model::RestoreConfig changed = *config;
  changed.Value += "1";
  changed.LastExecutionTime = "2026-12-15T10:00:00Z";
  if (!dal->SetRestoreConfig(changed)) return;
  auto reread = dal->GetRestoreConfig();
  Check(reread.has_value() && *reread == changed);
  // The event state kept beside the record survives the record's rewrite.
  if (loaded) {
    model::WatchdogExecutionContext after("fuzz");
    Check(static_cast<bool>(after.LoadEventStateFromDisk(path)));
    Check(Events(after) == events);
    if (ctx.SaveEventStateToDisk(path)) {
      model::WatchdogExecutionContext saved("fuzz");
      Check(static_cast<bool>(saved.LoadEventStateFromDisk(path)));
      Check(Events(saved) == events);
      auto kept = dal->GetRestoreConfig();
      Check(kept.has_value() && *kept == changed);
    }
  }
  (void)ctx.ClearOldEventsFromContext(std::chrono::hours(24 * 30));
}

void SnapshotFile(World& w, std::string_view content) {
  fuzz::WriteBytes(dal::config::ChecksumPath(w.factory), content);
  auto dal = dal::config::GetConfigDal(w.factory);
  const model::ChecksumConfig config = dal->GetCheckSumConfig();
  if (!dal->SetChecksumConfig(config)) return;
  Check(Text(dal->GetCheckSumConfig()) == Text(config));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = TheWorld();
  const auto [kind, content] = fuzz::Choose(data, size, "wrk");
  switch (kind) {
    case 0: PluginConfig(w, content); break;
    case 1: RestoreFile(w, content); break;
    default: SnapshotFile(w, content); break;
  }
  return 0;
}
