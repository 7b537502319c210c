#include "app/preliminary.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "app/scheduled_run.h"
#include "base/files.h"
#include "base/options.h"
#include "base/paths.h"
#include "common/fmt/fmt.h"
#include "platform/environment.h"
#include "platform/platform.h"
#include "utils/discovery.h"
#include "utils/run.h"
#include "utils/strconv.h"

namespace wd::app {
namespace {

// The action the command line asks for, by the option rules: the last "-action=" wins.
bool RequestsUninstall(const std::vector<std::string>& commandLine) {
  return LastOptionValue(commandLine, "-action") == "uninstall";
}

std::string RunLogPath(const std::vector<std::string>& commandLine, const std::string& korvalisDir,
                       const std::string& currentDir) {
  if (RequestsUninstall(commandLine)) {
    if (korvalisDir.empty()) return currentDir + "\\watchdog_agent_plugin.log";
    // The agent's folder is about to go; the setup logs folder beside it outlives the uninstall.
    std::string setupLogs = korvalisDir;
    if (auto at = setupLogs.find("\\Korvalis"); at != std::string::npos) {
      setupLogs.replace(at, std::string_view("\\Korvalis").size(), "\\KorvalisSetupLogs");
    }
    (void)files::CreateDirectories(setupLogs);
    return setupLogs + "\\watchdog_agent_plugin.log";
  }
  if (korvalisDir.empty()) return currentDir + "\\watchdog_agent_plugin.log";
  return korvalisDir + "\\log\\watchdog_agent_plugin.log";
}

std::string WorkingDirectory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : PathText(cwd);
}

}  // namespace

std::mt19937_64& Prng() {
  static std::mt19937_64 prng;
  return prng;
}

Status PreliminarySteps(model::WatchdogExecutionContext& ctx) {
  auto& run = utils::Run();
  auto& status = ctx.SelfhealStatus;
  using utils::LogAndDisplay, utils::Timestamp;

  run.currentDirectory = utils::GetCurrentDirectory(run.commandLine);
  status.CurrentDirectory = run.currentDirectory;

  auto dir = utils::KorvalisInstallationDir();
  // Every path of the run is formed from this folder; one without a drive or UNC root would be
  // taken relative to the current folder, which the program does not choose, and an empty one
  // would put "\tmp" and the like at the root of the current drive: both end the run as a
  // missing installation does.
  if (dir && dir->empty()) {
    dir = Fail(Error("installation folder from the Korvalis service's command line is empty", 2));
  } else if (dir && !IsAbsoluteWindowsPath(*dir)) {
    dir = Fail(fmt::Sprintf("installation folder %q from the Korvalis service's command line is not an absolute path",
                            *dir));
  }
  if (!dir) {
    LogAndDisplay(Timestamp(), fmt::Sprintf("Error Received While Getting model.KorvalisPath %#v ", dir.error()));
    return Fail(dir.error());
  }
  run.korvalisDirectory = *dir;
  run.korvalisInstallationDir = *dir;
  status.KorvalisDirectory = *dir;

  auto runLog = model::RunLog::Open(RunLogPath(run.commandLine, run.korvalisDirectory, run.currentDirectory));
  if (!runLog) return Fail(runLog.error());
  run.runLog = std::move(*runLog);

  auto& identity = *platform::Current().identity;
  const std::string hostName = identity.HostName().value_or("");
  const std::vector<std::string> macs = utils::GetMacAddr().value_or(std::vector<std::string>{});
  const std::string workingDirectory = WorkingDirectory();
  const std::string executable = platform::ExecutablePath();
  auto user = identity.User();
  const bool userKnown = user.has_value() && !user->username.empty();
  const std::string agentVersion = utils::GetCurrentAgentVersion().value_or("");

  if (auto legacy = utils::GetLegacyData(); !legacy) {
    status.LastActionStatusError.push_back("Error Received While Getting GetLegacyData" + legacy.error().Message());
    LogAndDisplay(Timestamp(), fmt::Sprintf("Error Received While Getting GetLegacyData %#v ", legacy.error()));
  } else {
    status.LegacyRegid = legacy->registrationID;
    status.PartnerID = legacy->partnerID;
    status.SiteID = legacy->siteID;
  }

  const auto ids = utils::GetPrivatePublicEndpointIDFromREG();
  status.PrivateEndpointID = ids.privateID;
  status.PublicEndpointID = ids.publicID;

  status.HostName = hostName;
  status.MacAddress = macs;
  status.WorkingDirectory = workingDirectory;
  status.DURVEXDirectory = utils::DURVEXDirLocation();
  status.ParentExecutable = executable;
  if (userKnown) status.UserName = user->username;
  status.AgentVersion = agentVersion;
  status.OSType = "windows";

  const std::string startLine =
      "Tarvex watchdog started on " + hostName + " with MAC address " + fmt::Sprintf("%v", macs);
  LogAndDisplay(Timestamp(), startLine);
  run.runSummary += startLine + "\r\n";

  LogAndDisplay(Timestamp(), "Current Directory is ", run.currentDirectory);
  LogAndDisplay(Timestamp(), "Working Directory is ", workingDirectory);
  LogAndDisplay(Timestamp(), "Parent executable is ", executable);
  if (userKnown) LogAndDisplay(Timestamp(), "User Name is ", user->username);

  run.runSummary += "Korvalis Directory is " + run.korvalisDirectory + "\r\n";
  LogAndDisplay(Timestamp(), "Korvalis Directory is ", run.korvalisDirectory);

  run.runSummary += "Any arguments " + fmt::Sprintf("%v", run.commandLine) + "\r\n";
  LogAndDisplay(Timestamp(), "Any arguments ", run.commandLine);

  status.Arguments = run.commandLine;
  return Ok();
}

std::int64_t randRange(std::int64_t min, std::int64_t max) {
  if (max < min) std::swap(min, max);
  // The span of the bounds may exceed the signed range (-9e18 .. 9e18); in unsigned arithmetic it
  // cannot, and min plus the draw lands back inside [min, max].
  const std::uint64_t span = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
  std::uniform_int_distribution<std::uint64_t> draw(0, span);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(min) + draw(Prng()));
}

void RandomSleep(model::WatchdogServiceDependencies& factory) {
  using utils::LogAndDisplay, utils::Timestamp;
  StartupDelayBounds bounds;
  auto config = factory.GetConfigService()->GetWatchdogPluginConfig();
  if (config.error) {
    LogAndDisplay(Timestamp(), "RandomSleep() : Error Reading Configuration :: ", *config.error);
  } else {
    bounds = StartupDelayRange(config.value);
    if (bounds.minError) {
      LogAndDisplay(Timestamp(), "RandomSleep() : Error while Parsing Default Min Sleep Startup :: ", *bounds.minError);
    }
    if (bounds.maxError) {
      LogAndDisplay(Timestamp(), "RandomSleep() : Error while Parsing Default Max Sleep Startup :: ", *bounds.maxError);
    }
  }
  const std::int64_t seconds = randRange(bounds.min, bounds.max);
  LogAndDisplay(Timestamp(), "RandomSleep() : Sleeping For", seconds, "Seconds...!");
  // A negative configured bound can draw a negative delay: that is no delay.
  // The pause is given in milliseconds, which a huge number of seconds would overflow.
  if (seconds > 0) {
    constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::chrono::milliseconds::rep>::max() / 1000;
    platform::Current().clock->Sleep(std::chrono::seconds(std::min(seconds, kMaxSeconds)));
  }
}

}  // namespace wd::app
