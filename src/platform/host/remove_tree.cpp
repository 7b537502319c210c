// Tree removal on the host build: symlink_status never follows a link, so a link is removed as
// the entry it is.
#include "platform/remove_tree.h"

#include <optional>
#include <system_error>

#include "base/files.h"
#include "base/paths.h"

namespace fs = std::filesystem;

namespace wd::platform {
namespace {

void Keep(std::optional<Error>& first, Error e) {
  if (!first) first = std::move(e);
}

void RemoveEntry(const fs::path& path, std::optional<Error>& first) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (st.type() == fs::file_type::not_found) return;
  if (ec) {
    Keep(first, files::FileError("stat", PathText(path), ec));
    return;
  }
  if (st.type() == fs::file_type::directory) {
    // A folder without write permission keeps its entries; a read-only file inside goes anyway.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    ec.clear();
    fs::directory_iterator it(path, ec);
    if (ec) Keep(first, files::FileError("open", PathText(path), ec));
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) RemoveEntry(it->path(), first);
    if (ec) Keep(first, files::FileError("readdir", PathText(path), ec));
  }
  ec.clear();
  if (!fs::remove(path, ec) && ec) Keep(first, files::FileError("remove", PathText(path), ec));
}

}  // namespace

Status RemoveTreeWithoutFollowingLinks(const fs::path& path) {
  std::optional<Error> first;
  RemoveEntry(path, first);
  if (first) return Fail(*first);
  return Ok();
}

}  // namespace wd::platform
