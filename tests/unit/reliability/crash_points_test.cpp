// Every crash point of the repair, proven: each flow is run once to count the calls that change the
// machine, then once per call with that call failing and once with the process ended right there
// (as a kill or a power cut would), each time in a child process, and then the next ordinary run
// (the health-check-and-restore action, or a second uninstall) must leave the agent whole.
//
// The host build takes every point; the Windows build (under Wine, real Windows file semantics)
// takes a spread sample, each child a new process of this program, and every point of the
// uninstall's deletions at the restart, which only Windows has: there a program of the
// installation runs through the uninstall and the next one, and after the restart nothing of the
// agent may be left.
//
// To look at one point: WD_CRASH_ONLY=<0 fail|1 kill>:<point> with the flow's test alone keeps its
// installation (under the temporary folder, "wd-crash-<flow>") as the further run left it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>

#include <chrono>
#include <thread>

#include "platform/win32/platform_win32.h"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "app/dependency_factory.h"
#include "app/execute.h"
#include "base/paths.h"
#include "common/checksum/checksum.h"
#include "common/json/json.h"
#include "fakes/fake_platform.h"
#include "model/execution_context.h"
#include "platform/environment.h"
#include "platform/fault_plan.h"
#include "services/config/config_service.h"
#include "unit/common/zip/zip_writer.h"
#include "utils/discovery.h"
#include "utils/files.h"
#include "utils/run.h"
#include "utils/snapshot.h"

namespace wd::reliability {
namespace {

namespace fs = std::filesystem;
using platform::FaultMode;

constexpr const char* kTid = "6c1f0e2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kChildEnv = "WD_CRASH_POINT_CHILD";

// ---- the builds of the component that is installed, saved and restored

using Files = std::map<std::string, std::string>;  ///< path below the Korvalis directory -> bytes

/// A program, a DLL beside it and a file in a subfolder, as the agent's release ships them.
Files CoreBuild(const std::string& version) {
  return {{"agentcore\\tarvex-agent-core.exe", "MZ core program " + version},
          {"agentcore\\tarvex-agent-core.dll", "MZ core library " + version},
          {"agentcore\\lib\\helper.dat", "helper data " + version}};
}

Files InBackup(const Files& files) {
  Files saved;
  for (const auto& [path, bytes] : files) saved["plugin\\watchdog\\backup\\" + path] = bytes;
  return saved;
}

const Files kGoodConfig = {
    {"config\\tarvex_agent_core_cfg.json",
     R"({"EndpointID": "ep-1", "AgentServiceURL": "http://127.0.0.1:9/agent", "HeartbeatServiceURL": "http://127.0.0.1:9/hb",)"
     R"( "HeartbeatServiceSecureURL": "https://127.0.0.1:9/hb"})"
     "\n"},
    {"config\\tarvex_agent_core_static_cfg.json", "{\"RegisterBrokerPath\": \"/register\"}\n"},
    {"config\\tarvex_agent_plugin_cfg.json", "{\"PluginsLocation\": {\"a\": {}, \"b\": {}, \"c\": {}, \"d\": {}}}\n"},
    {"config\\tarvex_agent_schedule_cfg.json", "{\"schedules\": [{\"name\": \"heartbeat\"}]}\n"},
};

constexpr const char* kOtherPrograms[] = {"agentmanager\\tarvex-agent-manager.exe",
                                          "installationmanager\\tarvex-installation-manager.exe",
                                          "plugin\\asset\\tarvex-asset-plugin.exe",
                                          "plugin\\version\\tarvex-version-plugin.exe",
                                          "plugin\\watchdog\\tarvex-watchdog-plugin.exe"};

constexpr const char* kPackageURL = "https://packages.example.invalid/r/4.2/tarvex-agent-core-4.2.zip";

std::string CorePackage(const Files& build) {
  std::vector<zip::testing::FileSpec> specs{zip::testing::FileSpec("tarvex-agent-core-4.2/", ""),
                                            zip::testing::FileSpec("tarvex-agent-core-4.2/lib/", "")};
  for (const auto& [path, bytes] : build) {
    std::string inner = path.substr(std::string("agentcore\\").size());
    std::replace(inner.begin(), inner.end(), '\\', '/');
    specs.emplace_back("tarvex-agent-core-4.2/" + inner, bytes);
  }
  return zip::testing::BuildZip(specs);
}

// ---- an installation in a temporary folder

/// What the machine holds: the files on disk (real) and the facilities (fakes), found as the
/// program finds them.
class Machine {
 public:
  explicit Machine(fs::path root) : root_(std::move(root)), home_(root_ / "Korvalis") {
    dir_ = PathText(home_);
    std::replace(dir_.begin(), dir_.end(), '/', '\\');
    // The uninstall looks under the program-files folders only when it cannot find the agent.
    platform::SetEnv("PROGRAMFILES", PathText(root_));
    platform::SetEnv("PROGRAMFILES(x86)", std::nullopt);
    Reset();
  }
  ~Machine() {
    StopHolder();
    Fresh();
  }

  /// The facilities as they were before anything ran: each run starts from the same machine.
  void Reset() {
    fakes_.reset();  // the old platform goes first, putting back the one it replaced
    fakes_ = std::make_unique<fakes::FakePlatform>();
    fakes::FakePlatform& f = *fakes_;
    f.registry.Put(utils::kKorvalisServiceKey, "ImagePath",
                        "\"" + dir_ + "\\agentcore\\tarvex-agent-core.exe\" \"" + dir_ +
                            "\\config\\tarvex_agent_core_cfg.json\" \"" + dir_ + "\\log\\tarvex_agent_core.log\"",
                        platform::RegistryView::kDefault);
    for (auto [valueName, value] : {std::pair{"REGID", "r-1"}, {"MEMBERID", "m-2"}, {"SITEID", "s-3"}}) {
      f.registry.Put(utils::kLegacyAgentKey, valueName, value, platform::RegistryView::k32);
    }
    f.registry.Put("SOFTWARE\\Korvalis", "Version", "4.2", platform::RegistryView::k32);
    f.services.Add("Korvalis", platform::kServiceRunning);
    f.services.Add("KorvalisManager", platform::kServiceRunning);
    f.processes.Start("tarvex-agent-core.exe");
    f.processes.Start("tarvex-agent-manager.exe");
    f.http.handler = [package = CorePackage(CoreBuild("4.2"))](const platform::HttpRequest& r)
        -> Result<platform::HttpResponse> {
      platform::HttpResponse response;
      response.status = r.url == kPackageURL ? 200 : 404;
      response.reason = r.url == kPackageURL ? "OK" : "Not Found";
      if (r.url == kPackageURL) response.body = package;
      return response;
    };
    for (const auto& [path, bytes] : CoreBuild("")) {
      if (path.ends_with(".exe")) f.versionInfo.AddExecutable(Path(path), "1.0.264");
    }
    for (const char* exe : kOtherPrograms) f.versionInfo.AddExecutable(Path(exe), "1.0.264");
    Fresh();
  }

  /// A program of the installation started and left running (one that the uninstall cannot end:
  /// it ends the agent's processes through the fakes), so that what it holds waits for the restart.
  /// Windows only: the host deletes a running program's file.
  void StartHolder(const std::string& relative) {
#ifdef _WIN32
    const auto started = platform::win32::Win32Platform().launcher->StartHidden(Path(relative), {});
    ASSERT_TRUE(started) << started.error().Message();
    holder_ = *started;
#else
    (void)relative;
#endif
  }
  /// Ends the program that StartHolder started, and waits until the system has let go of it.
  void StopHolder() {
#ifdef _WIN32
    if (holder_ == 0) return;
    auto& processes = *platform::win32::Win32Platform().processes;
    (void)processes.Terminate(holder_, 1);
    for (int i = 0; i < 200; ++i) {
      const auto walk = processes.Snapshot();
      if (std::none_of(walk.entries.begin(), walk.entries.end(),
                       [&](const platform::ProcessEntry& e) { return e.pid == holder_; })) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    holder_ = 0;
#endif
  }
  /// What the system does at its next start with the deletions queued for it: every process ends,
  /// and the queue is carried out (Wine's restart). Fails where there is no such queue.
  Status Restart() {
    StopHolder();
#ifdef _WIN32
    platform::CaptureLimits limits;
    limits.timeLimit = std::chrono::seconds(60);
    const auto run = platform::win32::Win32Platform().launcher->RunCaptured("wineboot.exe", {"-r"}, limits);
    if (run.runError) return Fail(*run.runError);
    return Ok();
#else
    return Fail(Error("this system has no deletions at the restart", 0));
#endif
  }

  /// Run-wide values as a new process has them.
  void Fresh() {
    utils::ResetRunForTesting();
    services::config::ResetConfigCacheForTesting();
  }

  const std::string& Dir() const { return dir_; }
  std::string Path(std::string_view relative) const { return dir_ + "\\" + std::string(relative); }
  const fs::path& Root() const { return root_; }
  const fs::path& Home() const { return home_; }
  fs::path SetupLogs() const { return root_ / "KorvalisSetupLogs"; }
  fakes::FakePlatform& Fakes() { return *fakes_; }

  void Put(const std::string& relative, const std::string& bytes) const {
    const fs::path native = NativePath(Path(relative));
    fs::create_directories(native.parent_path());
    std::ofstream(native, std::ios::binary | std::ios::trunc) << bytes;
  }
  void Put(const Files& files) const {
    for (const auto& [path, bytes] : files) Put(path, bytes);
  }
  std::optional<std::string> Read(const std::string& relative) const {
    std::ifstream in(NativePath(Path(relative)), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  /// An installed agent at this version, healthy, with nothing saved yet.
  void Install(const std::string& version) const {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    for (const char* sub : {"log", "tmp", "db", "plugin/watchdog"}) fs::create_directories(home_ / sub);
    Put(CoreBuild(version));
    Put(kGoodConfig);
    for (const char* exe : kOtherPrograms) Put(exe, std::string("MZ ") + exe);
    Put("plugin\\watchdog\\watchdog_agent_plugin_cfg.json",
        R"({"eventSourceName": "Korvalis Watchdog", "minSleepStartupInSeconds": "0", "maxSleepStartupInSeconds": "0",)"
        R"( "BackupLocation": ["agentcore", "agentcore\\lib", "config"]})"
        "\n");
    Put("plugin\\watchdog\\watchdog_agent_restore_cfg.json", "{\"Value\": \"1\"}\n");
    fs::create_directories(SetupLogs() / "watchdog");
    std::ofstream(SetupLogs() / "watchdog" / "saved.json", std::ios::binary) << "{}\n";
  }

  // The program's own operations, as the actions reach them.
  std::unique_ptr<model::WatchdogExecutionContext> Context() const {
    auto ctx = model::NewWatchdogExecutionContext(kTid);
    ctx->InitEventTracking();
    return ctx;
  }
  /// The health-check-and-restore action (or another), as the program runs it.
  void Action(const std::string& action) {
    Fresh();
    app::watchdogDepFactories factory;
    (void)app::ExecuteAction(factory, {"C:\\Korvalis\\plugin\\watchdog\\tarvex-watchdog-plugin.exe",
                                       "-action=" + action, "-display=no"});
    Fresh();
  }

 private:
  fs::path root_;
  fs::path home_;
  std::string dir_;
  std::unique_ptr<fakes::FakePlatform> fakes_;
  std::uint32_t holder_ = 0;
};

// ---- what is checked

/// A set of files that must change together: all of the old state or all of the new.
struct Group {
  std::string name;
  std::vector<std::string> paths;
  /// The index of the group whose files this one saves, when it is a saved copy: it may also hold
  /// a whole saved copy of either state of that group (a later backup takes what it finds).
  int saves = -1;
};

using Snapshot = std::map<std::string, std::optional<std::string>>;

Snapshot Take(const Machine& m, const Group& g) {
  Snapshot s;
  for (const auto& p : g.paths) s[p] = m.Read(p);
  return s;
}

Snapshot Mirrored(const Snapshot& installed) {
  Snapshot saved;
  for (const auto& [path, bytes] : installed) saved["plugin\\watchdog\\backup\\" + path] = bytes;
  return saved;
}

std::vector<std::string> Keys(const Files& files) {
  std::vector<std::string> keys;
  for (const auto& [path, bytes] : files) keys.push_back(path);
  return keys;
}

/// Whether the name is one the program gives its own files while it works: staged, set aside or
/// waiting for a restart ("~<name>.<16 hex>.new|.old|.del"), a copy or a download on its way
/// (".copy.tmp", ".part"), a state file's write (".<name>.<n>.tmp").
bool IsOwnName(const std::string& name) {
  for (const char* suffix : {".new", ".old", ".del", ".new.copy.tmp"}) {
    if (utils::IsUniqueSiblingName(name, suffix)) return true;
  }
  if (name.ends_with(".copy.tmp") || name.ends_with(".part")) return true;
  return name.size() > 5 && name.front() == '.' && name.ends_with(".tmp");
}

std::vector<std::string> OwnNamesLeft(const fs::path& home) {
  std::vector<std::string> found;
  std::error_code ec;
  if (!fs::exists(home, ec)) return found;
  for (auto it = fs::recursive_directory_iterator(home, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = PathText(it->path().filename());
    if (IsOwnName(name)) found.push_back(PathText(fs::relative(it->path(), home)));
  }
  return found;
}

/// The watchdog's state files (every JSON file of its folder, the backup aside) that do not read
/// as JSON.
std::vector<std::string> UnreadableStateFiles(const Machine& m) {
  std::vector<std::string> bad;
  const fs::path folder = m.Home() / "plugin" / "watchdog";
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file() || it->path().extension() != ".json") continue;
    const std::string name = PathText(it->path().filename());
    auto bytes = m.Read("plugin\\watchdog\\" + name);
    if (!bytes || !json::ParseFirst(*bytes)) bad.push_back(name);
  }
  return bad;
}

// ---- the flows

struct Flow {
  std::string name;
  /// The files as the flow finds them.
  std::function<void(Machine&)> prepare;
  /// The flow itself; gives whether a failure was named (in the status record, or returned where
  /// the operation has no record).
  std::function<bool(Machine&)> run;
  /// What must change together.
  std::vector<Group> groups;
  /// The uninstall: the next run is a second uninstall, and nothing of the agent may be left.
  bool uninstall = false;
};

bool Named(const model::WatchdogExecutionContext& ctx) { return !ctx.SelfhealStatus.LastActionStatusError.empty(); }

bool RepairComponent(Machine& m, const std::string& component) {
  m.Fresh();
  utils::Run().korvalisDirectory = m.Dir();
  auto ctx = m.Context();
  if (component == "config") {
    // The health check of this run found the static configuration unreadable.
    ctx->MarkEventTriggered(5121, "error", "Missing config entries found, in static core config file", "HealthCheck");
  }
  app::watchdogDepFactories factory;
  (void)factory.GetRestoreService()->Perform(kTid, {{component, true}}, *ctx);
  return Named(*ctx);
}

bool Backup(Machine& m) {
  m.Fresh();
  utils::Run().korvalisDirectory = m.Dir();
  auto ctx = m.Context();
  app::watchdogDepFactories factory;
  const Status done = factory.GetBackupService()->Perform(kTid, *ctx);
  return !done || Named(*ctx);
}

#ifdef _WIN32
constexpr bool kRestarts = true;
#else
constexpr bool kRestarts = false;
#endif

/// The program of the installation that runs through the uninstall (a real program: the system
/// refuses to delete a running program's file, and renaming it works).
constexpr const char* kHeldProgram = "plugin\\asset\\tarvex-asset-plugin.exe";

std::string HeldProgramBytes() {
#ifdef WD_FIXTURE_DIR
  std::ifstream in(NativePath(std::string("Z:") + WD_FIXTURE_DIR + "/tarvex-asset-plugin.exe"), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_FALSE(bytes.str().empty()) << "the fixture program is missing";
  return bytes.str();
#else
  return {};
#endif
}

/// A point of the uninstall's deletions at the restart: a held file set aside under a name of its
/// own, or an entry queued.
bool AtRestart(const std::string& call) {
  return call.starts_with("delete at restart ") || (call.starts_with("rename ") && call.ends_with(".del"));
}

const Files kOld = CoreBuild("4.1");
const Files kNew = CoreBuild("4.2");

std::vector<Flow> Flows() {
  const Group installed{"installed agentcore", Keys(kOld)};
  const Group saved{"saved agentcore", Keys(InBackup(kOld)), 0};
  const Group config{"installed config", Keys(kGoodConfig)};
  const Group savedConfig{"saved config", Keys(InBackup(kGoodConfig)), 0};
  const Group backedUp{"saved agentcore", Keys(InBackup(kOld))};
  const Group backedUpConfig{"saved config", Keys(InBackup(kGoodConfig))};
  std::vector<Flow> flows;

  flows.push_back({"package install",
                   [](Machine& m) {
                     m.Install("4.1");
                     m.Put(InBackup(kOld));
                     m.Put(InBackup(kGoodConfig));
                     // Downloaded from the release server (faked), checked against the manifest.
                     std::istringstream package(CorePackage(kNew));
                     m.Put("config\\agent_packages.json",
                           std::string(R"({"version": "1", "packages": [{"name": "tarvex-agent-core-4.2", "sourceUrl": ")") +
                               kPackageURL + R"(", "checksum": [{"type": "MD5", "value": ")" +
                               *checksum::ServiceFor(checksum::MD5())->Calculate(package) + "\"}]}]}\n");
                   },
                   [](Machine& m) { return RepairComponent(m, "agentcore"); },
                   {installed, saved}});

  flows.push_back({"backup restore",
                   [](Machine& m) {
                     m.Install("4.1");
                     m.Put(InBackup(kNew));
                     m.Put(InBackup(kGoodConfig));
                   },
                   [](Machine& m) { return RepairComponent(m, "agentcore"); },
                   {installed, saved}});

  // Enough files beside the program, and large enough, that the backup copies the folder on two
  // threads and the other one's copies come between this one's.
  Files data;
  for (int i = 10; i < 16; ++i) {
    data["agentcore\\data-" + std::to_string(i) + ".dat"] = std::string(64 << 10, static_cast<char>('a' + i));
  }
  const Group backedUpData{"saved agentcore data", Keys(InBackup(data))};
  flows.push_back({"first backup", [data](Machine& m) {
                     m.Install("4.2");
                     m.Put(data);
                   },
                   Backup, {backedUp, backedUpConfig, backedUpData}});

  flows.push_back({"repeated backup",
                   [](Machine& m) {
                     m.Install("4.2");
                     m.Put(InBackup(kOld));
                     Files olderConfig = kGoodConfig;
                     olderConfig["config\\tarvex_agent_schedule_cfg.json"] = "{\"schedules\": [{\"name\": \"older\"}]}\n";
                     m.Put(InBackup(olderConfig));
                   },
                   Backup,
                   {backedUp, backedUpConfig}});

  flows.push_back({"config restore",
                   [](Machine& m) {
                     m.Install("4.2");
                     m.Put(InBackup(kNew));
                     m.Put(InBackup(kGoodConfig));
                     m.Put("config\\tarvex_agent_core_static_cfg.json", "{\"RegisterBrokerPath\": ");
                     // Changed by the agent since the last backup, and intact: it stays as it is.
                     m.Put("config\\tarvex_agent_schedule_cfg.json", "{\"schedules\": [{\"name\": \"newer\"}]}\n");
                   },
                   [](Machine& m) { return RepairComponent(m, "config"); },
                   {config, savedConfig}});

  flows.push_back({"state files",
                   [](Machine& m) {
                     m.Install("4.2");
                     m.Put("plugin\\watchdog\\watchdog_agent_checksum_cfg.json",
                           "{\"Value\": \"0123\", \"LastSnapshotSentAt\": \"2026-12-31T23:00:00Z\"}\n");
                   },
                   [](Machine& m) {
                     m.Fresh();
                     utils::Run().korvalisDirectory = m.Dir();
                     auto ctx = m.Context();
                     ctx->MarkEventTriggered(5111, "error", "tarvex-agent-core.exe does not exists", "HealthCheck");
                     const Status restoreFile = ctx->SaveEventStateToDisk(m.Path("plugin\\watchdog\\watchdog_agent_restore_cfg.json"));
                     model::ChecksumConfig snapshot;
                     snapshot.Value = "4567";
                     const Status snapshotFile = utils::SetChecksumConfig(snapshot);
                     return !restoreFile || !snapshotFile;
                   },
                   {}});

  flows.push_back({"uninstall",
                   [](Machine& m) {
                     m.Install("4.2");
                     m.Put(InBackup(kNew));
                     m.Put(InBackup(kGoodConfig));
                     if (kRestarts) {
                       m.Put(kHeldProgram, HeldProgramBytes());
                       m.StartHolder(kHeldProgram);
                     }
                   },
                   [](Machine& m) {
                     m.Fresh();
                     utils::Run().korvalisDirectory = m.Dir();
                     auto ctx = m.Context();
                     app::watchdogDepFactories factory;
                     (void)factory.GetCleanService()->Clean(*ctx);
                     return Named(*ctx);
                   },
                   {},
                   true});
  return flows;
}

// ---- one run of a flow in a child process

enum class Outcome { kNamed, kUnnamed, kKilled, kCrashed };

int ExitCodeOf(bool named) { return named ? 0 : 1; }

Outcome FromExitCode(int code) {
  switch (code) {
    case 0: return Outcome::kNamed;
    case 1: return Outcome::kUnnamed;
    case platform::kFaultKillExitCode: return Outcome::kKilled;
    default: return Outcome::kCrashed;
  }
}

fs::path PointLogPath(const fs::path& root) { return root.parent_path() / (PathText(root.filename()) + ".points"); }

/// In the child: the flow under the plan, then the end of the process without any clean-up (the
/// parent looks at what it left).
[[noreturn]] void RunChild(Machine& m, const Flow& flow, FaultMode mode, std::size_t point) {
  platform::SetFaultPlanForTesting(platform::FaultPlan{mode, point, {}});
  const bool named = flow.run(m);
  if (mode == FaultMode::kCount) {
    std::ofstream log(PointLogPath(m.Root()), std::ios::binary | std::ios::trunc);
    for (const auto& line : platform::FaultPointLog()) log << line << "\n";
  }
  platform::SetFaultPlanForTesting(std::nullopt);
  std::fflush(nullptr);
  std::_Exit(ExitCodeOf(named));
}

/// Runs the flow in a child process: forked on the host, this program started again on Windows.
Outcome InChild(Machine& m, std::size_t flowIndex, FaultMode mode, std::size_t point) {
  const Flow flow = Flows()[flowIndex];
#ifdef _WIN32
  (void)flow;
  platform::SetEnv(kChildEnv, std::to_string(flowIndex) + " " + std::to_string(static_cast<int>(mode)) + " " +
                                  std::to_string(point) + " " + PathText(m.Root()));
  const std::string self = platform::ExecutablePath();
  // The runtime joins the arguments with blanks as they are: a path with a blank is quoted here.
  const std::string quoted = "\"" + self + "\"";
  const std::string filter = "--gtest_filter=CrashPointChild.RunsOneFlow";
  const char* argv[] = {quoted.c_str(), filter.c_str(), "--gtest_brief=1", nullptr};
  const intptr_t code = ::_spawnv(_P_WAIT, self.c_str(), argv);
  platform::SetEnv(kChildEnv, std::nullopt);
  return code < 0 ? Outcome::kCrashed : FromExitCode(static_cast<int>(code));
#else
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) RunChild(m, flow, mode, point);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return Outcome::kCrashed;
  return FromExitCode(WEXITSTATUS(status));
#endif
}

// ---- the driver

struct PointResult {
  std::size_t point;
  FaultMode mode;
  std::vector<std::string> wrong;
};

struct FlowResult {
  std::string name;
  std::size_t points = 0;
  std::size_t tried[2] = {0, 0};  ///< fail, kill
  std::size_t whole[2] = {0, 0};
  std::vector<std::string> pointLog;
  std::vector<PointResult> broken;
};

std::string Describe(const Snapshot& s) {
  std::string text;
  for (const auto& [path, bytes] : s) {
    if (!text.empty()) text += ", ";
    text += path + "=" + (bytes ? (bytes->size() > 40 ? bytes->substr(0, 40) + "..." : *bytes) : "(missing)");
  }
  return text;
}


std::size_t SampleStep(std::size_t points) {
#ifdef _WIN32
  // A spread sample under Wine: about four points of each flow in each mode (and the uninstall's
  // deletions at the restart, all of them).
  return std::max<std::size_t>(1, (points + 3) / 4);
#else
  (void)points;
  return 1;
#endif
}

fs::path RootFor(const Flow& flow) {
  std::string name = "wd-crash-" + flow.name;
  std::replace(name.begin(), name.end(), ' ', '-');
  return fs::temp_directory_path() / name;
}

FlowResult Drive(std::size_t index) {
  const std::vector<Flow> flows = Flows();
  const Flow& flow = flows[index];
  FlowResult result;
  result.name = flow.name;
  Machine m(RootFor(flow));

  // The states the flow goes from and to, and its points.
  flow.prepare(m);
  std::vector<Snapshot> from;
  for (const auto& g : flow.groups) from.push_back(Take(m, g));
  const Outcome counted = InChild(m, index, FaultMode::kCount, 0);
  EXPECT_NE(counted, Outcome::kCrashed) << flow.name << ": the uninterrupted run";
  std::vector<Snapshot> to;
  for (const auto& g : flow.groups) to.push_back(Take(m, g));
  {
    std::ifstream in(PointLogPath(m.Root()), std::ios::binary);
    for (std::string line; std::getline(in, line);) result.pointLog.push_back(line);
  }
  result.points = result.pointLog.size();
  if (!flow.groups.empty()) {
    EXPECT_NE(from, to) << flow.name << ": the uninterrupted flow changes nothing it is checked on";
  }
  if (flow.uninstall && kRestarts) {
    EXPECT_TRUE(std::any_of(result.pointLog.begin(), result.pointLog.end(), AtRestart))
        << "the uninstall queued nothing for the restart: " << kHeldProgram << " was not held";
    EXPECT_TRUE(m.Restart()) << "the restart after the uninterrupted uninstall";
    std::error_code ec;
    EXPECT_FALSE(fs::exists(m.Home(), ec)) << "the uninterrupted uninstall and a restart left the installation";
  }

  const std::size_t step = SampleStep(result.points);
  for (int modeIndex = 0; modeIndex < 2; ++modeIndex) {
    const FaultMode mode = modeIndex == 0 ? FaultMode::kFail : FaultMode::kKill;
    const std::size_t first = 1 + (step > 1 ? static_cast<std::size_t>(modeIndex) * step / 2 : 0);
    for (std::size_t point = 1; point <= result.points; ++point) {
      // The sample, and on Windows every point of the deletions at the restart, which the host has not.
      const bool sampled = point >= first && (point - first) % step == 0;
      if (!sampled && !(kRestarts && AtRestart(result.pointLog[point - 1]))) continue;
      if (const auto only = platform::GetEnv("WD_CRASH_ONLY");
          only && *only != std::to_string(modeIndex) + ":" + std::to_string(point)) {
        continue;
      }
      m.Reset();
      flow.prepare(m);
      const Outcome outcome = InChild(m, index, mode, point);
      std::vector<std::string> wrong;
      if (outcome == Outcome::kCrashed) wrong.push_back("the cut run crashed");
      if (mode == FaultMode::kKill && outcome != Outcome::kKilled) wrong.push_back("the run was not ended at the point");
      std::vector<Snapshot> cut;
      for (const auto& g : flow.groups) cut.push_back(Take(m, g));
      const std::vector<std::string> leftByCut = OwnNamesLeft(m.Home());
      // A failure that leaves the work undone, or its own files behind, is named.
      if (mode == FaultMode::kFail && outcome == Outcome::kUnnamed && !flow.uninstall) {
        bool done = leftByCut.empty();
        for (std::size_t g = 0; g < flow.groups.size(); ++g) done = done && cut[g] == to[g];
        if (!done) wrong.push_back("the failure left the work undone and the status record names no failure");
      }

      if (flow.uninstall) {
        m.Action("uninstall");
        // What the running program held waits for the restart, and only that.
        if (kRestarts) {
          if (Status restarted = m.Restart(); !restarted) wrong.push_back("the restart failed: " + restarted.error().Message());
        }
        std::error_code ec;
        if (fs::exists(m.Home(), ec)) {
          std::vector<std::string> left;
          for (auto it = fs::recursive_directory_iterator(m.Home(), ec); !ec && it != fs::recursive_directory_iterator();
               it.increment(ec)) {
            left.push_back(PathText(fs::relative(it->path(), m.Root())));
          }
          wrong.push_back(std::string(kRestarts ? "a second uninstall and a restart left" : "a second uninstall left") +
                          " the installation: " + (left.empty() ? std::string("(the folder)") : left.front()) +
                          (left.size() > 1 ? " and " + std::to_string(left.size() - 1) + " more" : ""));
        }
        if (fs::exists(m.SetupLogs() / "watchdog", ec)) wrong.push_back("a second uninstall left the watchdog folder");
      } else {
        m.Action("healthcheckandrestore");
        std::vector<Snapshot> now;
        for (const auto& g : flow.groups) now.push_back(Take(m, g));
        for (std::size_t g = 0; g < flow.groups.size(); ++g) {
          const Group& group = flow.groups[g];
          std::vector<Snapshot> whole{from[g], to[g]};
          if (group.saves >= 0) {
            whole.push_back(Mirrored(from[static_cast<std::size_t>(group.saves)]));
            whole.push_back(Mirrored(to[static_cast<std::size_t>(group.saves)]));
          }
          if (std::find(whole.begin(), whole.end(), now[g]) == whole.end()) {
            wrong.push_back(group.name + " is neither the old nor the new: " + Describe(now[g]));
          }
          if (group.saves < 0) continue;
          // An intact file newer than its saved copy (one the flow leaves as it is) never gets the
          // saved copy back.
          const std::size_t i = static_cast<std::size_t>(group.saves);
          for (const auto& [path, before] : from[i]) {
            const auto savedBefore = from[g].at("plugin\\watchdog\\backup\\" + path);
            if (before && before == to[i].at(path) && before != savedBefore && now[i].at(path) == savedBefore) {
              wrong.push_back(path + " was intact and newer than its saved copy, and was turned back");
            }
          }
        }
        for (const auto& name : OwnNamesLeft(m.Home())) wrong.push_back("left behind: " + name);
        for (const auto& name : UnreadableStateFiles(m)) wrong.push_back("state file not readable as JSON: " + name);
        if (m.Read("plugin\\watchdog\\watchdog_agent_install_journal.json")) wrong.push_back("the install journal is left");
        if (auto state = m.Read("plugin\\watchdog\\watchdog_agent_backup_state.json");
            state && state->find("Incomplete") != std::string::npos && state->find("[]") == std::string::npos) {
          wrong.push_back("a saved copy is left marked incomplete: " + *state);
        }
      }
      ++result.tried[modeIndex];
      if (wrong.empty()) ++result.whole[modeIndex];
      else result.broken.push_back({point, mode, wrong});
    }
  }
  std::error_code ignored;
  if (platform::GetEnv("WD_CRASH_ONLY")) return result;
  fs::remove_all(m.Root(), ignored);
  fs::remove(PointLogPath(m.Root()), ignored);
  return result;
}

std::vector<FlowResult>& Results() {
  static std::vector<FlowResult> results;
  return results;
}

class CrashPointFlowTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CrashPointFlowTest, EveryPointIsWholeAfterOneMoreRun) {
  const FlowResult result = Drive(GetParam());
  EXPECT_GT(result.points, 0u) << result.name << " passes no point";
  for (const auto& broken : result.broken) {
    const std::string call = broken.point <= result.pointLog.size() ? result.pointLog[broken.point - 1] : "?";
    std::string text;
    for (const auto& w : broken.wrong) text += "\n    " + w;
    ADD_FAILURE() << result.name << ", point " << broken.point << " ("
                  << (broken.mode == FaultMode::kFail ? "fails" : "killed") << "): " << call << text;
  }
  Results().push_back(result);
}

INSTANTIATE_TEST_SUITE_P(Flows, CrashPointFlowTest, ::testing::Range<std::size_t>(0, Flows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& p) {
                           std::string name = Flows()[p.param].name;
                           name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                           return name;
                         });

/// The table for the README, after the flows that ran.
class CrashPointTable : public ::testing::Environment {
 public:
  void TearDown() override {
    if (Results().empty()) return;
    std::printf("\n| flow | points | error mode whole | kill mode whole |\n|---|---|---|---|\n");
    for (const auto& r : Results()) {
      std::printf("| %s | %zu | %zu of %zu | %zu of %zu |\n", r.name.c_str(), r.points, r.whole[0], r.tried[0], r.whole[1],
                  r.tried[1]);
    }
  }
};
[[maybe_unused]] const auto* const kTable = ::testing::AddGlobalTestEnvironment(new CrashPointTable);

/// The child's side on Windows: this program started again to run one flow under one plan.
TEST(CrashPointChild, RunsOneFlow) {
  const auto spec = platform::GetEnv(kChildEnv);
  if (!spec) GTEST_SKIP() << "run by the crash-point driver only";
  std::istringstream in(*spec);
  std::size_t flowIndex = 0, point = 0;
  int mode = 0;
  in >> flowIndex >> mode >> point;
  std::string root;
  std::getline(in >> std::ws, root);
  Machine m{fs::path(NativePath(root))};
  RunChild(m, Flows()[flowIndex], static_cast<FaultMode>(mode), point);
}

}  // namespace
}  // namespace wd::reliability
