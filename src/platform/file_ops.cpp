// The portable file changes over std::filesystem, each behind its fault point.
#include "platform/file_ops.h"

#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "platform/fault_plan.h"

namespace fs = std::filesystem;

namespace wd::platform {
namespace {

const std::error_code kInjected = std::make_error_code(std::errc::io_error);

Status Failed(std::string_view op, const fs::path& path, const std::error_code& ec) {
  return Fail(files::FileError(op, PathText(path), ec));
}

bool ExistsNoFollow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

Status CreateFolder(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return Ok();
  if (FaultInjected("mkdir", PathText(path))) return Failed("mkdir", path, kInjected);
  if (!fs::create_directory(path, ec) && ec) return Failed("mkdir", path, ec);
  return Ok();
}

Status CreateFolders(const fs::path& path, fs::perms perms) {
  std::error_code statEc;
  if (fs::is_directory(path, statEc)) return Ok();  // the usual case: one look and done
  // The missing folders, outermost first; only they get the requested bits.
  std::vector<fs::path> missing;
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(p, ec) || ec) break;
    missing.insert(missing.begin(), p);
    if (p == p.parent_path()) break;
  }
  for (const fs::path& p : missing) {
    if (p.filename().empty()) continue;  // "a/b/" names "a/b" once more
    if (FaultInjected("mkdir", PathText(p))) return Failed("mkdir", path, kInjected);
    std::error_code ec;
    if (!fs::create_directory(p, ec) && ec) return Failed("mkdir", path, ec);
    std::error_code permEc;
    fs::permissions(p, perms, fs::perm_options::replace, permEc);  // best effort, as on Windows
  }
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return Failed("mkdir", path, ec ? ec : std::make_error_code(std::errc::not_a_directory));
  return Ok();
}

Status RemoveFile(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (!fs::exists(status)) return Ok();
  if (fs::is_directory(status)) return Failed("remove", path, std::make_error_code(std::errc::is_a_directory));
  if (FaultInjected("remove", PathText(path))) return Failed("remove", path, kInjected);
  if (!fs::remove(path, ec) && ec) return Failed("remove", path, ec);
  return Ok();
}

Status RemoveEmptyFolder(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (!fs::exists(status)) return Ok();
  if (!fs::is_directory(status)) return Failed("remove", path, std::make_error_code(std::errc::not_a_directory));
  if (!fs::is_empty(path, ec)) return Failed("remove", path, ec ? ec : std::make_error_code(std::errc::directory_not_empty));
  if (FaultInjected("rmdir", PathText(path))) return Failed("remove", path, kInjected);
  if (!fs::remove(path, ec) && ec) return Failed("remove", path, ec);
  return Ok();
}

Status RenameReplacing(const fs::path& from, const fs::path& to) {
  const std::string what = PathText(from) + " to " + PathText(to);
  if (FaultInjected("rename", what)) return Fail(files::FileError("rename", what, kInjected));
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return Fail(files::FileError("rename", what, ec));
  return Ok();
}

Status SetWritable(const fs::path& path, bool writable) {
  if (!ExistsNoFollow(path)) return Failed("chmod", path, std::make_error_code(std::errc::no_such_file_or_directory));
  if (FaultInjected("chmod", PathText(path))) return Failed("chmod", path, kInjected);
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_write, writable ? fs::perm_options::add : fs::perm_options::remove, ec);
  if (ec) return Failed("chmod", path, ec);
  return Ok();
}

Status SetPermissions(const fs::path& path, fs::perms perms) {
  if (FaultInjected("chmod", PathText(path))) return Failed("chmod", path, kInjected);
  std::error_code ec;
  fs::permissions(path, perms, fs::perm_options::replace, ec);
  if (ec) return Failed("chmod", path, ec);
  return Ok();
}

}  // namespace wd::platform
