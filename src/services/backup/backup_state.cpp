// The state file of the component backups.
#include "services/backup/backup_state.h"

#include <algorithm>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "common/json/json.h"
#include "services/backup/backup.h"
#include "platform/remove_tree.h"
#include "utils/files.h"
#include "utils/run.h"

namespace wd::services::backup {
namespace {

/// One location lies in the other, or they are the same (slashes and case do not tell them apart).
bool Covers(std::string_view a, std::string_view b) {
  const std::string x = ToLowerASCII(CleanPath(a));
  const std::string y = ToLowerASCII(CleanPath(b));
  auto within = [](const std::string& inner, const std::string& outer) {
    return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '\\';
  };
  return x == y || within(x, y) || within(y, x);
}

Status Write(const BackupState& state) {
  if (state.Incomplete.empty()) return platform::RemoveEntryWithoutFollowingLinks(NativePath(BackupStatePath()));
  return json::WriteFileAtomic(BackupStatePath(), state);
}

Result<BackupState> Read() {
  BackupState state;
  if (!utils::PathExists(BackupStatePath())) return state;
  if (Status read = json::ReadFile(&state, BackupStatePath()); !read) return Fail(read.error());
  return state;
}

}  // namespace

std::string BackupStatePath() {
  return utils::Run().korvalisDirectory + "\\plugin\\watchdog\\watchdog_agent_backup_state.json";
}

Result<std::vector<std::string>> IncompleteLocations() {
  auto state = Read();
  if (!state) return Fail(state.error());
  return state->Incomplete;
}

Status UpdateMarks(const std::vector<std::string>& marked, const std::vector<std::string>& whole) {
  auto state = Read();
  if (!state && marked.empty()) return Fail(state.error());
  BackupState next = state ? *state : BackupState{};
  bool changed = !state;
  for (const std::string& location : whole) {
    changed = std::erase_if(next.Incomplete, [&](const std::string& m) { return SamePath(m, location); }) > 0 || changed;
  }
  for (const std::string& location : marked) {
    if (std::any_of(next.Incomplete.begin(), next.Incomplete.end(), [&](const std::string& m) { return SamePath(m, location); })) {
      continue;
    }
    next.Incomplete.push_back(location);
    changed = true;
  }
  return changed ? Write(next) : Ok();
}

Status MarkIncomplete(std::string_view location) { return UpdateMarks({std::string(location)}, {}); }

Status MarkOnlyIncomplete(const std::vector<std::string>& locations) { return Write(BackupState{locations}); }

Status MarkComplete(std::string_view location) { return UpdateMarks({}, {std::string(location)}); }

std::optional<std::string> IncompleteCovering(std::string_view component) {
  auto state = Read();
  if (!state) return "the backup state cannot be read (" + state.error().Message() + ")";
  for (const std::string& marked : state->Incomplete) {
    if (Covers(marked, component)) return "the backup of " + marked + " was stopped part way and is not whole";
  }
  return std::nullopt;
}

void RemoveOwnWorkingFiles(const std::string& savedFolder, model::WatchdogExecutionContext& ctx) {
  auto entries = files::ListDirectory(savedFolder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.isDirectory || !utils::IsOwnWorkingName(entry.name)) continue;
    const std::string path = savedFolder + "\\" + entry.name;
    if (Status removed = platform::RemoveEntryWithoutFollowingLinks(NativePath(path)); !removed) {
      utils::LogAndDisplay(utils::Timestamp(), "Could not remove a file left by a backup stopped part way ", path,
                           ", error: ", removed.error());
      ctx.SelfhealStatus.LastActionStatusError.push_back("Could not remove a file left by a backup stopped part way " +
                                                         path + ": " + removed.error().Message());
      continue;
    }
    utils::LogAndDisplay(utils::Timestamp(), "Removed a file left by a backup stopped part way: ", path);
  }
}

}  // namespace wd::services::backup
