// The folders the uninstall refuses to delete, compared in one normalised form.
#include "services/clean/protected_folders.h"

#include <vector>

#include "base/text.h"
#include "platform/environment.h"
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
  return normalised.empty();
}

std::string ParentOf(std::string_view normalised) {
  const auto slash = normalised.rfind('\\');
  if (slash == std::string_view::npos) return {};
  std::string parent(normalised.substr(0, slash));
  if (parent.size() == 2 && parent[1] == ':') parent += '\\';
  return parent;
}

std::optional<std::string> Variable(std::string_view name) {
  auto value = platform::GetEnv(name);
  if (!value || value->empty()) return std::nullopt;
  return NormalisedFolder(*value);
}

}  // namespace

std::string NormalisedFolder(std::string_view path) {
  std::string text = platform::ExpandEnvironmentText(path);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  std::string_view rest = text;
  if (rest.starts_with("\\\\?\\") || rest.starts_with("\\\\.\\")) rest.remove_prefix(4);
  const bool unc = rest.starts_with("\\\\");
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
  const std::string target = NormalisedFolder(folder);
  if (IsDriveRoot(target)) return "a drive root";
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
  for (const auto& named : kFolders) {
    if (auto value = Variable(named.variable); value && *value == target) return std::string(named.kind);
  }
  // The profiles folder, and each profile in it: the system's own list says where it is, else
  // the folder that holds the public profile.
  std::string profiles;
  if (auto listed = platform::Current().registry->ReadString(kProfileListKey, "ProfilesDirectory",
                                                              platform::RegistryView::k64)) {
    profiles = NormalisedFolder(*listed);
  } else if (auto pub = Variable("PUBLIC")) {
    profiles = ParentOf(*pub);
  }
  if (!profiles.empty() && !IsDriveRoot(profiles)) {
    if (target == profiles) return "the user profiles folder";
    if (ParentOf(target) == profiles) return "a user's profile folder";
  }
  return std::nullopt;
}

}  // namespace wd::services::clean
