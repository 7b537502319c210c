// The fakes of the smaller facilities.
#include "fakes/fake_system.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "base/text.h"
#include "platform/new_file.h"

namespace wd::fakes {
// ---- process table

FakeProcessTable::FakeProcessTable() {
  // A fresh system: a few system processes and the caller itself.
  Start("System");
  Start("services.exe");
  Start("svchost.exe");
  // The fourth process started: pids begin at 100 and go up by 4, so the caller gets 112.
  selfPid = Start("unit_tests.exe");
}

// The same image name may be started repeatedly; each call adds a separate entry with its own pid,
// and pids are not reused after Terminate.
std::uint32_t FakeProcessTable::Start(const std::string& imageName) {
  std::uint32_t pid = nextPid_;
  nextPid_ += 4;
  processes.push_back({pid, imageName});
  return pid;
}

bool FakeProcessTable::Running(const std::string& imageName) const {
  return std::any_of(processes.begin(), processes.end(),
                     [&](const platform::ProcessEntry& e) { return EqualFoldASCII(e.imageName, imageName); });
}

platform::ProcessWalk FakeProcessTable::Snapshot() {
  ++snapshots;
  platform::ProcessWalk walk;
  // A failed snapshot returns no entries at all, unlike a failed walk, which keeps those read so
  // far.
  if (snapshotError) {
    walk.error = *snapshotError;
    return walk;
  }
  for (std::size_t i = 0; i < processes.size(); ++i) {
    // With failAfter at 2 on a fresh table, the walk returns System and services.exe along with
    // the error. If failAfter is not below the number of processes, this is never met and the walk
    // ends normally.
    if (walkError && i == failAfter) {
      walk.error = *walkError;
      return walk;
    }
    walk.entries.push_back(processes[i]);
  }
  return walk;  // ended with ERROR_NO_MORE_FILES: no error
}

Result<std::string> FakeProcessTable::ImageName(std::uint32_t pid) {
  ++imageLookups;
  auto it = std::find_if(processes.begin(), processes.end(), [&](const auto& e) { return e.pid == pid; });
  if (it == processes.end()) return Fail("The parameter is incorrect.", 87);
  return it->imageName;
}

Status FakeProcessTable::Terminate(std::uint32_t pid, std::uint32_t) {
  // A scripted error comes before the lookup and leaves the process running, so it also works for
  // a pid that is not in the table.
  if (auto it = terminateErrors.find(pid); it != terminateErrors.end()) return Fail(it->second);
  auto it = std::find_if(processes.begin(), processes.end(), [&](const auto& e) { return e.pid == pid; });
  if (it == processes.end()) return Fail("The parameter is incorrect.", 87);
  // Recorded only for a process that was really removed; refused attempts leave no trace here. The
  // exit code is ignored.
  terminated.push_back(pid);
  processes.erase(it);
  return Ok();
}

Status FakeProcessTable::EnablePrivilege(std::string_view name) {
  // Recorded before the name is checked, so a refused privilege appears in the list as well.
  privileges.emplace_back(name);
  if (name != "SeDebugPrivilege" && name != "SeShutdownPrivilege" && name != "SeBackupPrivilege") {
    return Fail("A specified privilege does not exist.", 1313);
  }
  return Ok();
}

// ---- event log

namespace {

// Writes its events into the log that registered it, under its own source name. It holds a
// reference to that log, which must outlive it.
class FakeSource final : public platform::EventSource {
 public:
  FakeSource(FakeEventLog& log, std::string name) : log_(log), name_(std::move(name)) {}
  ~FakeSource() override { (void)Deregister(); }
  FakeSource(const FakeSource&) = delete;
  FakeSource& operator=(const FakeSource&) = delete;

  Status Report(std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                const std::optional<std::vector<std::uint8_t>>& sid, std::string_view message) override {
    // A scripted failure returns before the event is stored, so events holds successful reports
    // only.
    if (log_.reportError) return Fail(*log_.reportError);
    log_.events.push_back({name_, type, category, eventId, sid, std::string(message)});
    return Ok();
  }
  Status Deregister() override {
    // The destructor calls this too; the flag keeps an explicit call followed by destruction from
    // counting twice in deregistered.
    if (done_) return Ok();
    done_ = true;
    ++log_.deregistered;
    return Ok();
  }

 private:
  FakeEventLog& log_;
  std::string name_;
  bool done_ = false;
};

}  // namespace

Result<std::unique_ptr<platform::EventSource>> FakeEventLog::Register(std::string_view sourceName) {
  // Kept even when registration fails below, so a test can see which names were tried.
  registered.emplace_back(sourceName);
  if (registerError) return Fail(*registerError);
  return std::unique_ptr<platform::EventSource>(new FakeSource(*this, std::string(sourceName)));
}

// ---- version info

void FakeVersionInfo::AddExecutable(const std::string& path, const std::string& productVersion,
                                    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations) {
  // Builds the block front to back: the 52-byte root, the translation list, then one string for
  // each translation. With the default translation and "1.2", the list sits at 52 with length 4
  // and the string at 56 with length 4, and the block ends at 64.
  File f;
  // Appends a 16-bit value low byte first, as Windows stores version data.
  auto put16 = [&](std::uint16_t v) {
    f.block.push_back(static_cast<std::byte>(v & 0xFF));
    f.block.push_back(static_cast<std::byte>(v >> 8));
  };
  // Fixed root record: the signature first, the rest zero.
  f.block.resize(52);
  const std::uint32_t sig = 0xFEEF04BD;
  std::memcpy(f.block.data(), &sig, 4);
  f.values["\\"] = {0, 52};
  // The offset is the block's size before the data is appended, so the entry must be made before
  // the loop that writes it; the same holds for the strings below.
  f.values["\\varfileinfo\\translation"] = {static_cast<std::ptrdiff_t>(f.block.size()),
                                            static_cast<std::uint32_t>(4 * translations.size())};
  for (auto [lang, cp] : translations) {
    put16(lang);
    put16(cp);
  }
  for (auto [lang, cp] : translations) {
    char key[16];
    // Lower-case digits, because Query lowers the sub-block name before it looks it up: 0x0409 and
    // 0x04B0 give 040904b0.
    std::snprintf(key, sizeof key, "%04x%04x", lang, cp);
    // A string's length counts characters with the terminator, while the root and the translation
    // list count bytes. The string takes twice that many bytes in the block.
    f.values[std::string("\\stringfileinfo\\") + key + "\\productversion"] = {
        static_cast<std::ptrdiff_t>(f.block.size()), static_cast<std::uint32_t>(productVersion.size() + 1)};
    // Each byte becomes one 16-bit unit. Going through unsigned char keeps a byte above 0x7F from
    // being sign-extended to 0xFFxx.
    for (char c : productVersion) put16(static_cast<unsigned char>(c));
    put16(0);
  }
  // Paths are stored in lower case so that lookups ignore case. Adding a path again replaces the
  // earlier file with all its values.
  files_[ToLowerASCII(path)] = std::move(f);
}

void FakeVersionInfo::SetFileVersion(const std::string& path, std::string_view version) {
  std::uint32_t parts[4] = {};
  std::size_t part = 0;
  for (char c : version) {
    if (c == '.') {
      ++part;
    } else if (part < 4) {
      // Expects digits between the dots. Parts past the fourth are dropped, and missing ones stay
      // 0.
      parts[part] = parts[part] * 10 + static_cast<std::uint32_t>(c - '0');
    }
  }
  // Two parts share 32 bits, so each must stay within 65535 or it spills into its neighbour.
  // "10.0.19041.5" gives 0x000A0000 here and 0x4A610005 below.
  const std::uint32_t high = parts[0] << 16 | parts[1];
  const std::uint32_t low = parts[2] << 16 | parts[3];
  // Throws if the path was never added. The block must hold at least 16 bytes for the two copies,
  // which the root of AddExecutable provides.
  File& f = files_.at(ToLowerASCII(path));
  std::memcpy(f.block.data() + 8, &high, 4);  // dwFileVersionMS
  std::memcpy(f.block.data() + 12, &low, 4);  // dwFileVersionLS
}

void FakeVersionInfo::AddBlock(const std::string& path, std::vector<std::byte> block) {
  File f;
  f.block = std::move(block);
  files_[ToLowerASCII(path)] = std::move(f);
}

void FakeVersionInfo::AddFailure(const std::string& path, std::int64_t code) {
  File f;
  // The code must not be 0, since Size and Block read 0 as no failure.
  f.error = code;
  files_[ToLowerASCII(path)] = std::move(f);
}

void FakeVersionInfo::OverrideValue(const std::string& path, const std::string& subBlock,
                                    platform::VersionValue value) {
  // Keeps the file's other values and its block. An unknown path gets a new entry with an empty
  // block.
  files_[ToLowerASCII(path)].values[ToLowerASCII(subBlock)] = value;
}

namespace {

/// Windows' answer for a file that has no version block here: a file that exists has no version
/// resource (1812), one that does not is not found (2).
Error NoBlock(std::string_view path) {
  std::error_code ec;
  if (std::filesystem::exists(NativePath(path), ec)) {
    return Error("The specified resource type cannot be found in the image file.", 1812);
  }
  return Error("The system cannot find the file specified.", 2);
}

}  // namespace

Result<std::uint32_t> FakeVersionInfo::Size(std::string_view path) {
  auto it = files_.find(ToLowerASCII(path));
  if (it == files_.end()) return Fail(NoBlock(path));
  if (it->second.error != 0) return Fail("The specified resource type cannot be found in the image file.", it->second.error);
  return static_cast<std::uint32_t>(it->second.block.size());
}

Result<std::vector<std::byte>> FakeVersionInfo::Block(std::string_view path, std::uint32_t size) {
  auto it = files_.find(ToLowerASCII(path));
  if (it == files_.end()) return Fail(NoBlock(path));
  if (it->second.error != 0) return Fail("The specified resource type cannot be found in the image file.", it->second.error);
  std::vector<std::byte> block = it->second.block;
  block.resize(size);
  return block;
}

Result<platform::VersionValue> FakeVersionInfo::Query(std::span<const std::byte> block, std::string_view subBlock) {
  // The block does not say which file it came from; find the file whose block it is.
  for (const auto& [path, f] : files_) {
    // Files with identical blocks cannot be told apart: the first path in map order answers, and a
    // value overridden on a later one is not seen. Give such files different contents, for
    // instance through SetFileVersion.
    if (f.block.size() != block.size() || !std::equal(f.block.begin(), f.block.end(), block.begin())) continue;
    auto v = f.values.find(ToLowerASCII(subBlock));
    if (v == f.values.end()) return Fail("The specified resource name cannot be found in the image file.", 1813);
    return v->second;
  }
  return Fail("The specified resource name cannot be found in the image file.", 1813);
}

// ---- launcher

namespace {

// Keeps its state in the launcher rather than in itself, so tests can read it after the process
// object is gone. Command processes of one launcher therefore share the started and closed flags
// and the list of writes.
class FakeCommandProcess final : public platform::CommandProcess {
 public:
  FakeCommandProcess(FakeLauncher& l, platform::Clock& clock) : l_(l), clock_(clock) {}
  Status Start() override {
    if (l_.commandStartError) return Fail(*l_.commandStartError);
    l_.commandStarted = true;
    return Ok();
  }
  Status Write(std::string_view text) override {
    // Text is accepted only between a successful Start and Close; refused text is not recorded.
    if (!l_.commandStarted || l_.commandClosed) return Fail("The pipe is being closed.", 232);
    l_.commandWrites.push_back({std::string(text), clock_.Now()});
    return Ok();
  }
  Status Close() override {
    l_.commandClosed = true;
    return Ok();
  }

 private:
  FakeLauncher& l_;
  platform::Clock& clock_;
};

}  // namespace

Result<std::uint32_t> FakeLauncher::StartHidden(std::string_view program, const std::vector<std::string>& args) {
  // Recorded before the error lookup, so launches also lists programs that failed to start.
  launches.push_back({std::string(program), args, clock_.Now()});
  if (auto it = startErrors.find(std::string(program)); it != startErrors.end()) return Fail(it->second);
  // Derived from the number of launches so far, captured runs included: a StartHidden after one
  // RunCaptured returns 9002.
  return static_cast<std::uint32_t>(9000 + launches.size());
}

Result<std::uint32_t> FakeLauncher::StartSystemTool(std::string_view tool, const std::vector<std::string>& args) {
  auto pid = StartHidden(tool, args);
  // StartHidden has just added the last entry, even on failure, so this marks the right launch.
  launches.back().systemTool = true;
  return pid;
}

platform::CapturedRun FakeLauncher::RunCaptured(std::string_view program, const std::vector<std::string>& args,
                                                const platform::CaptureLimits& limits) {
  launches.push_back({std::string(program), args, clock_.Now()});
  // The limits are only noted for the test; a prepared run is returned as it stands, not cut to
  // them.
  lastLimits = limits;
  if (auto it = runs.find(std::string(program)); it != runs.end()) return it->second;
  platform::CapturedRun run;
  // A program that cannot start is reported inside the run, since this method has no separate
  // error result.
  run.runError = Error("exec: \"" + std::string(program) + "\": executable file not found in %PATH%", 2);
  return run;
}

Result<std::unique_ptr<platform::CommandProcess>> FakeLauncher::CreateCommandProcess() {
  if (pipeError) return Fail(*pipeError);
  return std::unique_ptr<platform::CommandProcess>(new FakeCommandProcess(*this, clock_));
}

// ---- console

std::string FakeConsole::ReadLine() {
  ++readLines;
  auto nl = input.find('\n');
  // The newline stays on the line. Input "yes\nno" gives "yes\n", then "no", then an empty string
  // for the end of input.
  std::string line = nl == std::string::npos ? input : input.substr(0, nl + 1);
  input.erase(0, line.size());
  return line;
}

// ---- identity

Result<platform::CurrentUser> FakeIdentity::User() {
  if (userError) return Fail(*userError);
  return user;
}
Result<std::string> FakeIdentity::HostName() {
  if (hostError) return Fail(*hostError);
  return hostName;
}
Result<std::vector<std::string>> FakeIdentity::MacAddresses() {
  if (macError) return Fail(*macError);
  return macs;
}
Result<std::vector<std::uint8_t>> FakeIdentity::LookupAccountSid(std::string_view accountName) {
  // A scan rather than a map lookup, because the map's keys are case-sensitive and account names
  // must match in any case.
  for (const auto& [name, sid] : accounts) {
    if (EqualFoldASCII(name, accountName)) return sid;
  }
  return Fail("No mapping between account names and security IDs was done.", 1332);
}

// ---- http

Result<platform::HttpResponse> FakeHttp::RoundTrip(const platform::HttpRequest& request,
                                                   const platform::HttpOptions& opts) {
  // Request and options are stored before anything can fail, so entries at the same index in the
  // two lists belong together.
  requests.push_back(request);
  options.push_back(opts);
  if (!handler) {
    return Fail("dial tcp: connectex: No connection could be made because the target machine actively refused it.",
                12029);
  }
  auto response = handler(request);
  // A response meant for a file goes there as the real client streams it: only a 200 answer's,
  // into a file made new, refused past the limit (by its length before a byte is written).
  if (response && !opts.bodyFile.empty()) {
    if (response->status != 200) {
      // The caller still gets the status and headers as a success, but no body, and no file is
      // created.
      response->body.clear();
      return response;
    }
    const std::uint64_t limit = opts.bodyFileLimit;
    const std::string body = std::move(response->body);
    response->body.clear();
    auto length = response->Header("Content-Length");
    // Refused before the file is created. A limit of 0 means none, and the header must be numeric
    // or the conversion throws.
    if (limit != 0 && length && std::stoull(*length) > limit) return Fail(platform::BodyTooLarge(limit));
    auto file = platform::NewFile::Create(NativePath(opts.bodyFile));
    if (!file) return Fail(file.error());
    // Without a usable length the excess shows only while writing, so one byte past the limit
    // still goes out: with a limit of 10 and a body of 25, 11 bytes are written before the refusal
    // below.
    const std::string_view kept = limit != 0 && body.size() > limit ? std::string_view(body).substr(0, limit + 1) : body;
    if (Status put = file->Write(kept); !put) return Fail(put.error());
    if (Status closed = file->Close(); !closed) return Fail(closed.error());
    // Comes after the write and the close, so their errors win over this one and the file is
    // already closed when it is returned.
    if (limit != 0 && body.size() > limit) return Fail(platform::BodyTooLarge(limit));
  }
  // As the transport does: a body kept in memory stops at the request's limit.
  if (response && opts.bodyFile.empty() && request.bodyLimit != 0 && response->body.size() > request.bodyLimit) {
    // The body is cut without an error, unlike a body meant for a file, which is refused when too
    // large.
    response->body.resize(request.bodyLimit);
  }
  return response;
}

// ---- random

Status FakeRandom::Fill(std::span<std::byte> out) {
  // The counter is one byte wide, so 255 is followed by 0 and the sequence repeats after 256
  // bytes. Tests may set next to choose where it starts.
  for (auto& b : out) b = static_cast<std::byte>(next++);
  return Ok();
}

}  // namespace wd::fakes
