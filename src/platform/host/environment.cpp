// The environment on the host build.
#include "platform/environment.h"

#include <cstdlib>

namespace wd::platform {

std::optional<std::string> GetEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void SetEnv(std::string_view name, const std::optional<std::string>& value) {
  if (value) ::setenv(std::string(name).c_str(), value->c_str(), 1);
  else ::unsetenv(std::string(name).c_str());
}

}  // namespace wd::platform
