// The environment on the host build.
#include "platform/environment.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <fstream>
#include <iterator>

namespace wd::platform {

// Reads and sets environment variables, expands %NAME% text through GetEnv, and takes the command
// line and the program's path from /proc. An unset variable gives nullopt, which differs from one
// set to an empty string.
std::optional<std::string> GetEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::vector<std::string> CommandLineArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // Each argument ends with a NUL, so "a", NUL, NUL, "b", NUL gives "a", an empty argument and
  // "b". An unreadable file gives an empty list.
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

// Values are inserted as they are and not expanded again. With X=1 and no variable named by a
// single space, "100% %X%" first tries the space between the first two signs, keeps the first '%',
// then finds X and gives "100% 1".
std::string ExpandEnvironmentText(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('%', i);
    const std::size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    // A '%' with no partner ends the search, and the rest is copied unchanged after the loop.
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (auto value = name.empty() ? std::nullopt : GetEnv(name)) {
      out += *value;
      i = close + 1;
    } else {
      // Not a variable: the first '%' stays, and the second may open the next name.
      out += '%';
      i = open + 1;
    }
  }
  out.append(text.substr(i));
  return out;
}

// No value removes the variable; an empty string keeps it, set to nothing.
void SetEnv(std::string_view name, const std::optional<std::string>& value) {
  if (value) ::setenv(std::string(name).c_str(), value->c_str(), 1);
  else ::unsetenv(std::string(name).c_str());
}

}  // namespace wd::platform
