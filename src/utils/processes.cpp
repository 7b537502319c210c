#include "utils/processes.h"

#include <chrono>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "common/runtime/logger/logger.h"
#include "platform/platform.h"
#include "utils/discovery.h"

namespace wd::utils {
namespace {

constexpr std::chrono::seconds kPauseAfterKill{2};

}  // namespace

bool ProcessNameMatches(std::string_view imageName, std::string_view requested) {
  const std::string lower = ToLowerASCII(imageName);
  std::string stem = lower;
  if (auto at = stem.find(".exe"); at != std::string::npos) stem.erase(at, 4);
  return EqualFoldASCII(requested, lower) || EqualFoldASCII(requested, stem);
}

std::string LegacyKillProgram() { return DURVEXDirLocation() + "\\DURVKill.exe"; }

void KillProcessByName(std::string_view name) {
  const platform::Platform& sys = platform::Current();
  auto log = logger::Get();
  const std::string image(name);

  if (auto started = sys.launcher->StartSystemTool("taskkill", {"/im", image, "/T", "/F"}); !started) {
    log->Debug("", "taskkill for %s could not be started: %v", image, started.error());
  }
  sys.clock->Sleep(kPauseAfterKill);
  // taskkill is not waited for, so its refusal cannot be seen directly. Wine's taskkill rejects
  // "/T" and kills nothing; the process list shows whether the kill took effect, and a survivor is
  // noted so that a failed kill is never taken for a done one.
  const platform::ProcessWalk walk = sys.processes->Snapshot();
  int left = 0;
  for (const auto& entry : walk.entries) {
    if (ProcessNameMatches(entry.imageName, image)) ++left;
  }
  if (left > 0) {
    log->Warn("", "taskkill /im %s /T /F left %d process(es) running; the system may not support /T", image, left);
  }

  // The kill program runs with this process's rights, so it is taken only from the legacy agent's
  // own folder: a relative name would be found on the current drive's root or in the current
  // folder, which any user may write.
  const std::string legacy = LegacyKillProgram();
  auto type = files::TypeOf(legacy);
  if (!IsAbsoluteWindowsPath(legacy) || !type || *type != files::FileType::kRegular) {
    log->Info("", "legacy kill program %s skipped: no legacy agent folder holds it", legacy);
  } else if (auto started = sys.launcher->StartHidden(legacy, {}); !started) {
    log->Debug("", "%s could not be started: %v", legacy, started.error());
  }
  sys.clock->Sleep(kPauseAfterKill);
}

}  // namespace wd::utils
