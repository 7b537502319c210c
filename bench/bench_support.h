// Small helpers of the benchmark programs: their input from the environment, and the memory they used.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace wd::bench {

/// The environment variable's value, or empty.
inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

/// The process's peak resident set in KiB (Linux), or 0 where it cannot be read.
inline double PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
  }
  return 0;
}

}  // namespace wd::bench
