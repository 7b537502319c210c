// Version info facility: the version resource of an executable, as version.dll reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wd::platform {

/// Where a queried value lies, relative to the start of the block it was queried in. The offset is
/// what the system returned and may lie outside the block; callers check the bounds themselves.
/// `length` is as VerQueryValueW reports it: characters (with the NUL) for strings, else bytes.
struct VersionValue {
  std::ptrdiff_t offset = 0;
  std::uint32_t length = 0;
};

class VersionInfo {
 public:
  virtual ~VersionInfo() = default;
  /// GetFileVersionInfoSizeW. A size of 0 is an error with the system code (1812 no resource,
  /// 2 missing file).
  virtual Result<std::uint32_t> Size(std::string_view path) = 0;
  /// GetFileVersionInfoW into a block of `size` bytes.
  virtual Result<std::vector<std::byte>> Block(std::string_view path, std::uint32_t size) = 0;
  /// VerQueryValueW on a block read by Block() ("\\", "\\VarFileInfo\\Translation",
  /// "\\StringFileInfo\\040904b0\\ProductVersion"). A missing value gives code 1813.
  virtual Result<VersionValue> Query(std::span<const std::byte> block, std::string_view subBlock) = 0;
};

}  // namespace wd::platform
