// Fakes of the smaller facilities: process table, event log, version info, launcher, console,
// identity, HTTP and random bytes. Each behaves as Windows does where the program depends on it
// and records what was asked of it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/event_log.h"
#include "platform/http.h"
#include "platform/identity.h"
#include "platform/launcher.h"
#include "platform/process_table.h"
#include "platform/random.h"
#include "platform/version_info.h"

namespace wd::fakes {

class FakeProcessTable final : public platform::ProcessTable {
 public:
  FakeProcessTable();
  platform::ProcessWalk Snapshot() override;
  Result<std::string> ImageName(std::uint32_t pid) override;
  Status Terminate(std::uint32_t pid, std::uint32_t exitCode) override;
  Status EnablePrivilege(std::string_view name) override;
  std::uint32_t CurrentProcessId() override { return selfPid; }

  /// Adds a running process and returns its pid.
  std::uint32_t Start(const std::string& imageName);
  bool Running(const std::string& imageName) const;

  std::vector<platform::ProcessEntry> processes;  ///< in snapshot order; the caller is one of them
  std::uint32_t selfPid = 0;
  std::optional<Error> snapshotError;  ///< the snapshot itself fails
  /// The walk fails with this error after reading `failAfter` entries (0: the first entry fails).
  std::optional<Error> walkError;
  std::size_t failAfter = 0;
  std::map<std::uint32_t, Error> terminateErrors;  ///< by pid
  std::vector<std::string> privileges;             ///< names enabled, in order
  std::vector<std::uint32_t> terminated;           ///< pids, in order
  int snapshots = 0;
  int imageLookups = 0;  ///< ImageName calls

 private:
  std::uint32_t nextPid_ = 100;
};

struct FakeEvent {
  std::string source;
  std::uint16_t type = 0;
  std::uint16_t category = 0;
  std::uint32_t eventId = 0;
  std::optional<std::vector<std::uint8_t>> userSid;
  std::string message;
};

class FakeEventLog final : public platform::EventLog {
 public:
  Result<std::unique_ptr<platform::EventSource>> Register(std::string_view sourceName) override;

  std::vector<FakeEvent> events;
  std::vector<std::string> registered;  ///< source names, in order
  int deregistered = 0;
  std::optional<Error> registerError;
  std::optional<Error> reportError;
};

/// Version blocks laid out like the real ones as far as the program looks: the fixed root, the
/// translation list and the ProductVersion string of each translation, each at an offset in
/// the block.
class FakeVersionInfo final : public platform::VersionInfo {
 public:
  Result<std::uint32_t> Size(std::string_view path) override;
  Result<std::vector<std::byte>> Block(std::string_view path, std::uint32_t size) override;
  Result<platform::VersionValue> Query(std::span<const std::byte> block, std::string_view subBlock) override;

  /// An executable whose block has these translations (language, code page) and ProductVersion
  /// texts per translation ("" present but empty; absent when the map lacks the key).
  void AddExecutable(const std::string& path, const std::string& productVersion,
                     std::vector<std::pair<std::uint16_t, std::uint16_t>> translations = {{0x0409, 0x04B0}});
  /// Sets the FileVersion of the fixed root of a file added by AddExecutable (0.0.0.0 until then),
  /// from "a.b.c.d".
  void SetFileVersion(const std::string& path, std::string_view version);
  /// A file with exactly this block and no values yet (OverrideValue adds them), for blocks whose
  /// values may point anywhere.
  void AddBlock(const std::string& path, std::vector<std::byte> block);
  /// A file whose version size query fails with this code (1812 no resource, 2 missing).
  void AddFailure(const std::string& path, std::int64_t code);
  /// Makes Query answer `subBlock` of `path` with a value at this offset and length (for the
  /// bounds rule).
  void OverrideValue(const std::string& path, const std::string& subBlock, platform::VersionValue value);

 private:
  struct File {
    std::vector<std::byte> block;
    std::map<std::string, platform::VersionValue> values;  // lower-case sub-block → value
    std::int64_t error = 0;
  };
  std::map<std::string, File> files_;
};

struct FakeLaunch {
  std::string program;
  std::vector<std::string> args;
  platform::TimePoint at;
  bool systemTool = false;  ///< started by StartSystemTool: from the system folder, never searched
};

class FakeLauncher final : public platform::Launcher {
 public:
  explicit FakeLauncher(platform::Clock& clock) : clock_(clock) {}
  Result<std::uint32_t> StartHidden(std::string_view program, const std::vector<std::string>& args) override;
  Result<std::uint32_t> StartSystemTool(std::string_view tool, const std::vector<std::string>& args) override;
  Result<std::unique_ptr<platform::CommandProcess>> CreateCommandProcess() override;
  Result<std::string> SystemFolder() override { return systemFolder; }
  using platform::Launcher::RunCaptured;
  platform::CapturedRun RunCaptured(std::string_view program, const std::vector<std::string>& args,
                                    const platform::CaptureLimits& limits) override;

  std::vector<FakeLaunch> launches;
  std::string systemFolder = "C:\\Windows\\system32";
  /// What RunCaptured gives, by program text; an unknown program cannot be started (code 2).
  std::map<std::string, platform::CapturedRun> runs;
  std::map<std::string, Error> startErrors;  ///< by program text
  std::optional<platform::CaptureLimits> lastLimits;  ///< of the last RunCaptured
  std::optional<Error> pipeError;
  std::optional<Error> commandStartError;
  bool commandStarted = false;
  bool commandClosed = false;
  struct Write {
    std::string text;
    platform::TimePoint at;
  };
  std::vector<Write> commandWrites;

 private:
  platform::Clock& clock_;
};

class FakeConsole final : public platform::Console {
 public:
  bool HideWindow() override {
    ++hideCalls;
    return hasWindow;
  }
  std::string ReadLine() override;
  void WriteOut(std::string_view text) override { out += text; }
  void WriteErr(std::string_view text) override { err += text; }

  bool hasWindow = true;
  int hideCalls = 0;
  std::string input;  ///< what standard input still holds
  int readLines = 0;
  std::string out;
  std::string err;
};

class FakeIdentity final : public platform::Identity {
 public:
  Result<platform::CurrentUser> User() override;
  Result<std::string> HostName() override;
  Result<std::vector<std::string>> MacAddresses() override;
  Result<std::vector<std::uint8_t>> LookupAccountSid(std::string_view accountName) override;

  platform::CurrentUser user{"S-1-5-21-1-2-3-1000", "WORKSTATION\\operator"};
  std::string hostName = "workstation";
  std::vector<std::string> macs{"02:fc:00:00:00:01", "0a:1b:2c:3d:4e:5f"};
  std::map<std::string, std::vector<std::uint8_t>> accounts{
      {"SYSTEM", {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}}};  ///< resolvable names (case-insensitive)
  std::optional<Error> userError, hostError, macError;
};

class FakeHttp final : public platform::Http {
 public:
  using Handler = std::function<Result<platform::HttpResponse>(const platform::HttpRequest&)>;
  Result<platform::HttpResponse> RoundTrip(const platform::HttpRequest& request,
                                           const platform::HttpOptions& options) override;

  /// Answers every request; without one, requests fail as a refused connection would.
  Handler handler;
  std::vector<platform::HttpRequest> requests;
  std::vector<platform::HttpOptions> options;
};

/// Deterministic "random" bytes: 0, 1, 2, ... continuing across calls.
class FakeRandom final : public platform::Random {
 public:
  Status Fill(std::span<std::byte> out) override;
  std::uint8_t next = 0;
};

}  // namespace wd::fakes
