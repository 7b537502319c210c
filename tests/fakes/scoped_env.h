// Environment variables set for one test and put back afterwards.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace wd::fakes {

/// Clears the proxy and tracing variables, sets `values`, and restores everything at the end.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values = {}) {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
                             "TRACING_ENABLED"}) {
      saved_[name] = platform::GetEnv(name);
      platform::SetEnv(name, std::nullopt);
    }
    for (const auto& [k, v] : values) {
      if (!saved_.count(k)) saved_[k] = platform::GetEnv(k);
      platform::SetEnv(k, v);
    }
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : saved_) platform::SetEnv(k, v);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace wd::fakes
