#include "utils/discovery.h"

#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/paths.h"
#include "base/saturating.h"
#include "base/text.h"
#include "common/fmt/fmt.h"
#include "common/json/json.h"
#include "common/json/time.h"
#include "model/agent.h"
#include "model/agent_config.h"
#include "platform/environment.h"
#include "platform/platform.h"
#include "utils/run.h"

namespace wd::utils {
namespace {

// The search goes on behind the inserted text, so a replacement is not itself searched again.
// `from` must not be empty, as an empty text is found at every position and the loop would not
// end.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

// An empty command line is treated like a bare program name and gives the current folder.
std::string GetCurrentDirectory(const std::vector<std::string>& commandLine) {
  std::string program = commandLine.empty() ? std::string() : commandLine.front();
  // The directory part as Go's filepath.Dir gives it: everything before the last separator, "."
  // for a bare name.
  const auto cut = program.find_last_of("\\/");
  // A separator at position 0 is kept, so "\wd.exe" gives "\" and not an empty text;
  // "C:\Tools\wd.exe" gives "C:\Tools".
  std::string dir = cut == std::string::npos ? "." : program.substr(0, cut == 0 ? 1 : cut);
  std::error_code ec;
  auto absolute = std::filesystem::absolute(NativePath(dir), ec);
  // Without an absolute form the folder is returned as it was invoked, possibly relative.
  if (ec) return dir;
  return PathText(absolute.lexically_normal());
}

// Cuts the command line down to the folder in steps: "C:\Program Files\Korvalis\agent.exe" "-run",
// both parts quoted, loses its second argument, then the outer quotes, then all behind the product
// folder, which leaves C:\Program Files\Korvalis. Blanks are "#" in between and are turned back at
// the end.
std::string KorvalisDirectoryFromImagePath(std::string_view imagePath) {
  std::string s(imagePath);
  ReplaceAll(s, " ", "#");
  // Matches a closing quote, a blank and an opening quote, the border between two quoted
  // arguments.
  if (auto split = s.find("\"#\""); split != std::string::npos) s.resize(split);
  while (!s.empty() && s.front() == '"') s.erase(0, 1);
  while (!s.empty() && s.back() == '"') s.pop_back();
  // The first match counts and letter case matters; without a match the rest of the command line
  // is returned uncut.
  if (auto at = s.find("Korvalis"); at != std::string::npos) s.resize(at + std::string_view("Korvalis").size());
  ReplaceAll(s, "#", " ");
  return s;
}

// Goes through the list of values because the type is needed, not the text. Names are compared
// without regard to case, as the registry does.
bool IsExpandableString(std::string_view key, std::string_view value, platform::RegistryView view) {
  auto values = platform::Current().registry->ListValues(key, view);
  if (!values) return false;
  for (const auto& info : *values) {
    if (EqualFoldASCII(info.name, value)) {
      return info.type == static_cast<std::uint32_t>(platform::RegistryValueType::kExpandString);
    }
  }
  return false;
}

Result<std::string> KorvalisInstallationDir() {
  // The preparation, the configuration store and the endpoint lookups each ask for this folder.
  // Only a new installation of the service or a new command line changes it, and within a run only
  // the run's own repair makes those, which drops the folder kept; so a run reads the registry for
  // it once, not once per question.
  if (const auto& kept = Run().korvalisInstallationDir) return *kept;
  bool expandable = false;
  auto imagePath = platform::Current().registry->ReadString(kKorvalisServiceKey, "ImagePath",
                                                            platform::RegistryView::kDefault, platform::kKeyRead,
                                                            &expandable);
  if (!imagePath) return Fail(imagePath.error());
  // The service manager expands an expandable command line ("%ProgramFiles%\...") before it runs
  // it, so the folder is read from the same text.
  if (expandable) {
    return KorvalisDirectoryFromImagePath(platform::ExpandEnvironmentText(*imagePath));
  }
  return KorvalisDirectoryFromImagePath(*imagePath);
}

void ForgetKorvalisInstallationDir() { Run().korvalisInstallationDir.reset(); }

std::string GetDURVEXInstallationPath() {
  // The 32-bit view is named explicitly, as 64-bit Windows keeps separate SOFTWARE keys for 32-bit
  // programs.
  auto path = platform::Current().registry->ReadString(kLegacyAgentKey, "InstallationPath", platform::RegistryView::k32,
                                                       platform::kKeyQueryValue);
  return path ? *path : std::string();
}

std::string DURVEXDirLocation() {
  std::string path = GetDURVEXInstallationPath();
  if (path.empty()) return path;
  // Must come before the replacement, which matches capitals only: "C:\Apps\Durvex\" becomes
  // "C:\APPS\DURVEX".
  path = ToUpperASCII(path);
  ReplaceAll(path, "\\DURVEX\\", "\\DURVEX");
  return path;
}

Result<LegacyData> GetLegacyData() {
  auto& registry = *platform::Current().registry;
  LegacyData data;
  // Pairs each value name with the member it fills. All three values are required: one failure
  // returns the error and drops what was already read.
  for (auto [name, target] : {std::pair{"REGID", &data.registrationID}, std::pair{"MEMBERID", &data.partnerID},
                              std::pair{"SITEID", &data.siteID}}) {
    auto value = registry.ReadString(kLegacyAgentKey, name, platform::RegistryView::k32, platform::kKeyRead);
    if (!value) return Fail(value.error());
    *target = *value;
  }
  return data;
}

EndpointIDs GetPrivatePublicEndpointIDFromREG() {
  auto& registry = *platform::Current().registry;
  // The product key must be there before anything is read: without it both stay empty.
  if (!registry.ListValues(kKorvalisProductKey, platform::RegistryView::k32)) return {};
  EndpointIDs ids;
  std::string dir;
  // A folder that cannot be found is not an error here; `dir` just stays empty.
  if (auto found = KorvalisInstallationDir()) dir = *found;
  model::CoreConfig core;
  (void)json::ReadFile(&core, dir + model::agent::kCoreConfig);
  // The result of reading the file is ignored, so only an empty EndpointID decides whether the
  // backup is asked.
  ids.privateID = core.EndpointID.empty() ? GetEndpointFromBackup() : core.EndpointID;
  // A failure here leaves publicID empty and still returns the private identifier.
  if (auto publicID = registry.ReadString(kKorvalisProductKey, "endpointid", platform::RegistryView::k32)) {
    ids.publicID = *publicID;
  }
  return ids;
}

// Each failure past the folder lookup is logged and gives empty text, so the log alone tells a
// missing file from an unreadable one or one without an identifier.
std::string GetEndpointFromBackup() {
  std::string dir;
  if (auto found = KorvalisInstallationDir()) dir = *found;
  const std::string path = dir + "\\plugin\\watchdog\\backup\\" + model::agent::kCoreConfig;
  // Exists is false only for a path known to be missing; one that cannot be checked goes on to the
  // read below, which reports its own error.
  if (!Exists(path)) {
    LogAndDisplay(Timestamp(), "Backup config file does not exist at", path);
    return {};
  }
  LogAndDisplay(Timestamp(), "Backup config file exists at", path);
  model::CoreConfig core;
  if (auto read = json::ReadFile(&core, path); !read) {
    LogAndDisplay(Timestamp(), "Failed to read backup config file:", read.error());
    return {};
  }
  if (core.EndpointID.empty()) {
    LogAndDisplay(Timestamp(), "EndpointID does not exist in backup config file");
    return {};
  }
  return core.EndpointID;
}

// The version is passed on unchecked, so an empty one still counts as success.
Result<std::string> GetCurrentAgentVersion() {
  std::string dir;
  if (auto found = KorvalisInstallationDir()) dir = *found;
  model::GlobalManifest manifest;
  if (auto read = json::ReadFile(&manifest, dir + "\\config\\agent_packages.json"); !read) {
    return Fail(fmt::Errorf("failed to read agent packages config file: %v", read.error()));
  }
  return manifest.Version;
}

Result<std::vector<std::string>> GetMacAddr() { return platform::Current().identity->MacAddresses(); }

Result<bool> IsSystemAccount() {
  auto user = platform::Current().identity->User();
  if (!user) return Fail(fmt::Errorf("failed to get current user: %v", user.error()));
  // Compared by security identifier, since the account's name differs between Windows languages.
  return user->sid == platform::kLocalSystemSid;
}

// Only takes the time, cut to whole seconds; the decision is made in ShouldExecuteAt.
Result<bool> ShouldExecute(std::string_view lastExecutionTime, std::chrono::seconds window) {
  const auto now = std::chrono::floor<std::chrono::seconds>(platform::Current().clock->Now());
  return ShouldExecuteAt(lastExecutionTime, window, now.time_since_epoch().count());
}

Result<bool> ShouldExecuteAt(std::string_view lastExecutionTime, std::chrono::seconds window, std::int64_t now) {
  // No recorded time counts as never having run.
  if (lastExecutionTime.empty()) return true;
  auto last = json::Time::Parse(lastExecutionTime);
  if (!last) {
    Error parseError(fmt::Sprintf("parsing time %q as \"2006-01-02T15:04:05Z07:00\": cannot parse", lastExecutionTime));
    return Fail(fmt::Errorf("ShouldExecute :: failed to parse last execution time: %w", parseError));
  }
  // The end of the window is included: after a run at 10:00:00 with a window of 3600 seconds,
  // 10:59:59 gives false and 11:00:00 true. The sum saturates because a wrapped one would be
  // negative and let the run go ahead at once. A last time in the future, as after the clock was
  // set back, holds runs off until the window behind it has passed.
  return now >= SaturatingAdd(last->unixSeconds, window.count());
}

// Rounds down, so the time given is never later than the clock's; ShouldExecute can read this text
// back as its last time.
std::string GetCurrentExecutionTime() {
  const auto now = std::chrono::floor<std::chrono::seconds>(platform::Current().clock->Now());
  return ExecutionTimeText(now.time_since_epoch().count());
}

std::string ExecutionTimeText(std::int64_t now) {
  return json::Time::FromTimePoint(std::chrono::sys_seconds(std::chrono::seconds(now))).Format();
}

bool Exists(std::string_view path) { return files::Exists(path); }

Status CreateIfNotExists(std::string_view path) {
  // Nothing is created or changed for a path that Exists accepts, so repeated calls are harmless.
  if (Exists(path)) return Ok();
  if (auto made = files::CreateDirectories(path); !made) {
    return Fail(fmt::Sprintf("failed to create directory: '%s', error: '%s'", path, made.error().Message()));
  }
  return Ok();
}

}  // namespace wd::utils
