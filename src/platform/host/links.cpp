// Links on POSIX systems: symbolic links, seen without following them.
#include "platform/links.h"

#include <system_error>

#include "base/paths.h"
#include "platform/fault_plan.h"

namespace wd::platform {

bool IsLink(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

Status RemoveLink(const std::filesystem::path& path) {
  std::error_code ec;
  if (FaultInjected("remove link", PathText(path))) {
    ec = std::make_error_code(std::errc::io_error);
    return Fail(Error("remove " + path.string() + ": " + ec.message(), ec.value()));
  }
  // remove() unlinks a symbolic link; it never descends into its target.
  if (!std::filesystem::remove(path, ec) && ec) return Fail(Error("remove " + path.string() + ": " + ec.message(), ec.value()));
  return Ok();
}

Result<std::filesystem::path> FinalPath(const std::filesystem::path& path) {
  std::error_code ec;
  auto final = std::filesystem::canonical(path, ec);
  if (ec) return Fail(Error("resolve " + path.string() + ": " + ec.message(), ec.value()));
  return final;
}

}  // namespace wd::platform
