// What several fuzz targets share: a private scratch folder for the parsers that read files, and
// the input split into a selector byte and the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace wd::fuzz {

/// A folder of this process's own, made on first use and removed when the process ends normally,
/// in memory where the system offers a shared memory folder (the stores sync every file they
/// replace, which on a disk costs more than the parsing), else below the temporary folder. The
/// targets that read files rewrite the same few names in it for every input.
inline const std::filesystem::path& ScratchFolder() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      std::error_code ec;
      const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                             ? std::filesystem::path("/dev/shm")
                                             : std::filesystem::temp_directory_path();
      std::string pattern = (base / "wd-fuzz-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) std::abort();
      path = pattern;
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

/// A target that covers several record kinds takes the first byte as the choice: one of the
/// letters in `letters` picks that kind (so seed files stay readable), any other byte picks by
/// its value modulo the count. The rest of the input is the file's content.
struct Choice {
  std::size_t kind;
  std::string_view content;
};

inline Choice Choose(const std::uint8_t* data, std::size_t size, std::string_view letters) {
  if (size == 0) return {0, {}};
  const auto first = static_cast<char>(data[0]);
  const std::size_t at = letters.find(first);
  const std::size_t kind = at != std::string_view::npos ? at : data[0] % letters.size();
  return {kind, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)};
}

}  // namespace wd::fuzz
