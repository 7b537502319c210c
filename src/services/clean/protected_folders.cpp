// The folders the uninstall refuses to delete, compared by what they are: each folder as the
// system resolves it, in one normalised form.
#include "services/clean/protected_folders.h"

#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "platform/environment.h"
#include "platform/links.h"
#include "platform/platform.h"

namespace wd::services::clean {
namespace {

constexpr std::string_view kProfileListKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

bool IsDriveRoot(std::string_view normalised) {
  if (normalised.size() == 3 && normalised[1] == ':' && normalised[2] == '\\') return true;
  // A share's root ("\\server\share") is as much a root as a drive's.
  if (normalised.starts_with("\\\\")) {
    const std::string_view rest = normalised.substr(2);
    const auto slash = rest.find('\\');
    return slash == std::string_view::npos || rest.find('\\', slash + 1) == std::string_view::npos;
  }
  // A volume named by its GUID ("\\?\Volume{...}\"), with or without a drive letter.
  if (normalised.starts_with("volume{")) return normalised.find('\\') == std::string_view::npos;
  return normalised.empty();
}

std::string ParentOf(std::string_view normalised) {
  const auto slash = normalised.rfind('\\');
  if (slash == std::string_view::npos) return {};
  std::string parent(normalised.substr(0, slash));
  if (parent.size() == 2 && parent[1] == ':') parent += '\\';
  return parent;
}

// Whether `inner` lies below `folder` (both normalised).
bool Inside(std::string_view inner, std::string_view folder) {
  if (folder.empty() || inner.size() <= folder.size() || !inner.starts_with(folder)) return false;
  return folder.back() == '\\' || inner[folder.size()] == '\\';
}

// The folder as the system resolves it (short names, links and every prefix spelling taken to the
// one final path), normalised. A folder that does not exist is its nearest existing parent's final
// path with the rest of its spelling; one with no parent that can be opened is its spelling alone.
std::string Resolved(std::string_view path) {
  const std::string spelt = NormalisedFolder(path);
  // A root stays a root whatever it resolves to; the walk up never goes past one.
  if (IsDriveRoot(spelt)) return spelt;
  std::string parent = platform::ExpandEnvironmentText(path);
  std::string rest;
  for (int level = 0; level < 64; ++level) {
    if (auto final = platform::FinalPath(NativePath(parent))) {
      std::string resolved = NormalisedFolder(PathText(*final));
      if (!rest.empty()) resolved = NormalisedFolder(resolved + "\\" + rest);
      return resolved;
    }
    if (IsDriveRoot(NormalisedFolder(parent))) break;
    while (!parent.empty() && (parent.back() == '\\' || parent.back() == '/')) parent.pop_back();
    const auto cut = parent.find_last_of("\\/");
    if (cut == std::string::npos || cut == 0) break;
    rest = parent.substr(cut + 1) + (rest.empty() ? "" : "\\" + rest);
    parent.resize(cut + 1);  // "C:\" keeps its separator
  }
  return spelt;
}

struct Protected {
  std::string folder;  ///< resolved and normalised
  std::string kind;
};

// The system's folders, each resolved as the candidate is.
std::vector<Protected> ProtectedSet(std::string& windows, std::string& profiles) {
  struct Named {
    std::string_view variable;
    std::string_view kind;
  };
  constexpr Named kFolders[] = {
      {"SystemRoot", "the Windows folder"},           {"windir", "the Windows folder"},
      {"ProgramFiles", "a Program Files folder"},     {"ProgramFiles(x86)", "a Program Files folder"},
      {"ProgramW6432", "a Program Files folder"},     {"ProgramData", "the ProgramData folder"},
      {"ALLUSERSPROFILE", "the ProgramData folder"},  {"USERPROFILE", "a user's profile folder"},
      {"PUBLIC", "a user's profile folder"},
  };
  std::vector<Protected> set;
  for (const auto& named : kFolders) {
    auto value = platform::GetEnv(named.variable);
    if (!value || value->empty()) continue;
    set.push_back({Resolved(*value), std::string(named.kind)});
    if (named.kind == "the Windows folder" && windows.empty()) windows = set.back().folder;
  }
  // The profiles folder and its Default and Public profiles: the system's own list says where they
  // are, else the folder that holds the public profile.
  platform::Registry& registry = *platform::Current().registry;
  auto listed = [&](std::string_view value) -> std::string {
    auto text = registry.ReadString(kProfileListKey, value, platform::RegistryView::k64);
    return text && !text->empty() ? Resolved(*text) : std::string();
  };
  profiles = listed("ProfilesDirectory");
  if (profiles.empty()) {
    if (auto pub = platform::GetEnv("PUBLIC"); pub && !pub->empty()) profiles = ParentOf(Resolved(*pub));
  }
  if (!profiles.empty()) set.push_back({profiles, "the user profiles folder"});
  for (std::string_view value : {"Default", "Public"}) {
    if (std::string folder = listed(value); !folder.empty()) set.push_back({folder, "a user's profile folder"});
  }
  return set;
}

}  // namespace

std::string NormalisedFolder(std::string_view path) {
  std::string text = platform::ExpandEnvironmentText(path);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  std::string_view rest = text;
  // The device and object-manager prefixes name the same folders as the plain spelling; a share
  // behind one ("\\?\UNC\server\share") is the share.
  bool unc = false;
  if (rest.starts_with("\\\\?\\") || rest.starts_with("\\\\.\\") || rest.starts_with("\\??\\")) {
    rest.remove_prefix(4);
    if (rest.size() >= 4 && EqualFoldASCII(rest.substr(0, 4), "UNC\\")) {
      rest.remove_prefix(4);
      unc = true;
    }
  }
  unc = unc || rest.starts_with("\\\\");
  std::vector<std::string> kept;
  std::size_t at = 0;
  while (at <= rest.size()) {
    std::size_t end = rest.find('\\', at);
    if (end == std::string_view::npos) end = rest.size();
    std::string element(rest.substr(at, end - at));
    at = end + 1;
    if (element == "..") {
      if (kept.size() > (unc ? 2u : 1u)) kept.pop_back();
      continue;
    }
    while (!element.empty() && (element.back() == ' ' || element.back() == '.')) element.pop_back();
    if (element.empty()) continue;
    kept.push_back(ToLowerASCII(element));
  }
  std::string out = unc ? "\\\\" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\\';
    out += kept[i];
  }
  if (out.size() == 2 && out[1] == ':') out += '\\';
  return out;
}

std::optional<std::string> ProtectedFolderKind(std::string_view folder) {
  const std::string target = Resolved(folder);
  if (IsDriveRoot(target)) return "a drive root";
  std::string windows;
  std::string profiles;
  const std::vector<Protected> set = ProtectedSet(windows, profiles);
  for (const auto& p : set) {
    if (!p.folder.empty() && p.folder == target) return p.kind;
  }
  if (Inside(target, windows)) return "a folder inside the Windows folder";
  if (!profiles.empty() && ParentOf(target) == profiles) return "a user's profile folder";
  for (const auto& p : set) {
    if (Inside(p.folder, target)) return "a folder that holds " + p.kind;
  }
  return std::nullopt;
}

}  // namespace wd::services::clean
