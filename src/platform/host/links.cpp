// Links on POSIX systems: symbolic links, seen without following them.
#include "platform/links.h"

#include <system_error>

namespace wd::platform {

bool IsLink(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

Status RemoveLink(const std::filesystem::path& path) {
  std::error_code ec;
  // remove() unlinks a symbolic link; it never descends into its target.
  if (!std::filesystem::remove(path, ec) && ec) return Fail(Error("remove " + path.string() + ": " + ec.message(), ec.value()));
  return Ok();
}

}  // namespace wd::platform
