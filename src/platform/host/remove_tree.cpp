// Tree removal on POSIX systems by descriptor: openat with O_NOFOLLOW never enters a link, and
// unlinkat removes an entry of the folder that was listed, whatever took the name in between.
#include "platform/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "base/errors.h"
#include "base/paths.h"

namespace fs = std::filesystem;

namespace wd::platform {
namespace {

RemoveTreeHook g_hook = nullptr;

struct Removal {
  std::optional<Error> first;
  std::vector<fs::path>* leftBehind;

  void Failed(const fs::path& path, std::string_view op, int err) {
    if (!first) first = ErrnoError(std::string(op) + " " + PathText(path), err);
    if (leftBehind != nullptr) leftBehind->push_back(path);
  }
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::vector<std::string> ListNames(int folder, int& err) {
  std::vector<std::string> names;
  err = 0;
  const int dup = ::dup(folder);
  if (dup < 0) {
    err = errno;
    return names;
  }
  DIR* dir = ::fdopendir(dup);
  if (dir == nullptr) {
    err = errno;
    ::close(dup);
    return names;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  err = errno;
  ::closedir(dir);
  return names;
}

void RemoveAt(int parent, const std::string& name, const fs::path& path, Removal& removal) {
  if (g_hook != nullptr) g_hook(path);
  Fd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    const int err = errno;
    if (err == ENOENT) return;
    if (err != ENOTDIR && err != ELOOP) {
      removal.Failed(path, "open", err);
      return;
    }
    // A file or a link (O_NOFOLLOW refuses to open a link as a folder): the entry itself goes.
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) removal.Failed(path, "remove", errno);
    return;
  }
  // A folder without write permission keeps its entries; its owner may always change that.
  struct stat st {};
  if (::fstat(folder.get(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
    (void)::fchmod(folder.get(), (st.st_mode & 07777) | S_IRWXU);
  }
  int err = 0;
  const std::vector<std::string> names = ListNames(folder.get(), err);
  if (err != 0) removal.Failed(path, "readdir", err);
  for (const auto& child : names) RemoveAt(folder.get(), child, path / child, removal);
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return;
  // The folder's name now holds something else (a link put there after the folder was opened):
  // that entry goes as it is, never entered.
  if (errno == ENOTDIR && ::unlinkat(parent, name.c_str(), 0) == 0) return;
  removal.Failed(path, "remove", errno);
}

}  // namespace

void SetRemoveTreeHookForTesting(RemoveTreeHook hook) { g_hook = hook; }

Status RemoveTreeWithoutFollowingLinks(const fs::path& path, std::vector<fs::path>* leftBehind) {
  fs::path target = path;
  while (target.has_relative_path() && target.filename().empty()) target = target.parent_path();  // "a/b/" -> "a/b"
  Removal removal{std::nullopt, leftBehind};
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return Fail(Error("remove " + PathText(path) + ": not a removable entry", EINVAL));
  }
  const fs::path parentPath = target.has_parent_path() ? target.parent_path() : fs::path(".");
  Fd parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) {
    if (errno == ENOENT) return Ok();
    return Fail(ErrnoError("open " + PathText(parentPath), errno));
  }
  RemoveAt(parent.get(), name, target, removal);
  if (removal.first) return Fail(*removal.first);
  return Ok();
}

Status DeleteAtRestart(const fs::path& path) {
  return Fail(Error("delete " + PathText(path) + " at restart: this system has no deletion at restart", ENOTSUP));
}

}  // namespace wd::platform
