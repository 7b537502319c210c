// Files kept beside the unit tests (golden outputs), found from the source folder the build names.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace wd::testing {

/// The path text of a file under tests/unit. On Windows (under Wine) the Linux source folder is
/// reached through drive Z:.
inline std::string TestDataPath(const std::string& relative) {
  std::string path = std::string(WD_UNIT_TEST_DIR) + "/" + relative;
  if (std::filesystem::path::preferred_separator == '\\' && !path.empty() && path[0] == '/') path = "Z:" + path;
  return path;
}

/// The whole file, bytes unchanged.
inline std::string ReadTestData(const std::string& relative) {
  std::ifstream in(std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(TestDataPath(relative).c_str()))),
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace wd::testing
