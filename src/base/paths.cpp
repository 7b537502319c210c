// Windows path texts to native paths.
#include "base/paths.h"

namespace wd {
namespace {

constexpr char kSep = static_cast<char>(std::filesystem::path::preferred_separator);

}  // namespace

std::filesystem::path NativePath(std::string_view windowsPath) {
  std::u8string text;
  text.reserve(windowsPath.size());
  std::size_t i = 0;
  // Keep the two leading separators of a UNC name (\\server\share, \\?\C:\...).
  if (windowsPath.size() >= 2 && (windowsPath[0] == '\\' || windowsPath[0] == '/') &&
      (windowsPath[1] == '\\' || windowsPath[1] == '/')) {
    text.push_back(static_cast<char8_t>(kSep));
    text.push_back(static_cast<char8_t>(kSep));
    i = 2;
  }
  bool lastWasSep = false;
  for (; i < windowsPath.size(); ++i) {
    char c = windowsPath[i];
    if (c == '\\' || c == '/') {
      if (!lastWasSep) text.push_back(static_cast<char8_t>(kSep));
      lastWasSep = true;
      continue;
    }
    lastWasSep = false;
    text.push_back(static_cast<char8_t>(c));
  }
  return std::filesystem::path(text);
}

bool IsAbsoluteWindowsPath(std::string_view p) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
      separator(p[2])) {
    return true;
  }
  if (p.size() >= 3 && separator(p[0]) && separator(p[1]) && !separator(p[2])) return true;
  // The host build's own paths are POSIX ones, which its tests write as "\\tmp\\..." too.
  return kSep == '/' && !p.empty() && separator(p[0]) && (p.size() == 1 || !separator(p[1]));
}

std::string PathText(const std::filesystem::path& path) {
  std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace wd
