// Process facts, each computed once and kept.
#include "common/runtime/util/util.h"

#include <mutex>
#include <optional>

#include "platform/environment.h"
#include "platform/platform.h"

namespace wd::util {
namespace {

struct Facts {
  std::mutex mutex;
  bool given = false;  // SetCommandLine was called; else the system's command line is used
  std::vector<std::string> args;
  std::optional<std::string> processName;
  std::optional<std::string> invocationPath;
  std::optional<std::string> hostName;
};

Facts& State() {
  static Facts facts;
  return facts;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The first command-line element, split at its last separator as Windows paths are.
std::string BaseOf(std::string_view path) {
  while (path.size() > 1 && IsSeparator(path.back())) path.remove_suffix(1);
  if (path.empty()) return ".";
  std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) {
    // "C:prog.exe" names prog.exe in the current folder of drive C.
    if (path.size() > 2 && path[1] == ':') return std::string(path.substr(2));
    return std::string(path);
  }
  if (cut + 1 == path.size()) return std::string(1, path[cut]);  // the root itself
  return std::string(path.substr(cut + 1));
}

std::string DirOf(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) {
    if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2)) + ".";
    return ".";
  }
  std::string_view dir = path.substr(0, cut);
  // Doubled separators before the name, as in "C:\\dir\\\\prog.exe", belong to no element.
  while (!dir.empty() && IsSeparator(dir.back())) dir.remove_suffix(1);
  if (dir.empty()) return std::string(1, path[0]);                        // "\prog.exe"
  if (dir.size() == 2 && dir[1] == ':') return std::string(dir) + path[cut];  // "C:\prog.exe"
  return std::string(dir);
}

}  // namespace

void SetCommandLine(std::vector<std::string> args) {
  Facts& f = State();
  std::lock_guard lock(f.mutex);
  f.args = std::move(args);
  f.given = true;
  f.processName.reset();
  f.invocationPath.reset();
}

// The command line to derive from: the one given, else the process's own.
static void EnsureArgs(Facts& f) {
  if (!f.given) {
    f.args = platform::CommandLineArguments();
    f.given = true;
  }
}

std::string ProcessName() {
  Facts& f = State();
  std::lock_guard lock(f.mutex);
  EnsureArgs(f);
  if (!f.processName) f.processName = f.args.empty() ? std::string(".") : BaseOf(f.args.front());
  return *f.processName;
}

std::string InvocationPath() {
  Facts& f = State();
  std::lock_guard lock(f.mutex);
  EnsureArgs(f);
  if (!f.invocationPath) f.invocationPath = f.args.empty() ? std::string(".") : DirOf(f.args.front());
  return *f.invocationPath;
}

std::string Hostname(std::string_view fallback) {
  Facts& f = State();
  std::lock_guard lock(f.mutex);
  if (f.hostName) return *f.hostName;
  auto name = platform::Current().identity->HostName();
  if (!name || name->empty()) return std::string(fallback);
  f.hostName = *name;
  return *f.hostName;
}

void ResetForTesting() {
  Facts& f = State();
  std::lock_guard lock(f.mutex);
  f.args.clear();
  f.given = true;  // tests give their own command line
  f.processName.reset();
  f.invocationPath.reset();
  f.hostName.reset();
}

}  // namespace wd::util
