// Tree removal on POSIX systems by descriptor: openat with O_NOFOLLOW never enters a link, and
// unlinkat removes an entry of the folder that was listed, whatever took the name in between.
#include "platform/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <cerrno>
#include <optional>
#include <string>

#include "base/errors.h"
#include "base/paths.h"
#include "platform/fault_plan.h"

namespace fs = std::filesystem;

namespace wd::platform {
namespace {

RemoveTreeHook g_hook = nullptr;

// A program's image or a mount point: the system keeps the entry while it is used.
bool InUse(int err) { return err == EBUSY || err == ETXTBSY; }

struct Removal {
  std::optional<Error> first;
  std::vector<LeftEntry>* leftBehind;

  /// Records the failure; gives whether the entry was left because it is in use.
  bool Failed(const fs::path& path, std::string_view op, int err, bool folder, bool inUse) {
    Error error = ErrnoError(std::string(op) + " " + PathText(path), err);
    if (leftBehind != nullptr) leftBehind->push_back({path, folder, inUse, error.Message()});
    if (!first) first = std::move(error);
    return inUse;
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

/// Removes the entry; gives whether it was left because it, or something in it, is in use.
bool RemoveAt(int parent, const std::string& name, const fs::path& path, Removal& removal) {
  if (g_hook != nullptr) g_hook(path);
  Fd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) {
    const int err = errno;
    if (err == ENOENT) return false;
    if (err != ENOTDIR && err != ELOOP) return removal.Failed(path, "open", err, false, InUse(err));
    // A file or a link (O_NOFOLLOW refuses to open a link as a folder): the entry itself goes.
    if (FaultInjected("remove", PathText(path))) return removal.Failed(path, "remove", EIO, false, false);
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
      return removal.Failed(path, "remove", errno, false, InUse(errno));
    }
    return false;
  }
  // A folder without write permission keeps its entries; its owner may always change that.
  struct stat st {};
  if (::fstat(folder.get(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU &&
      !FaultInjected("chmod", PathText(path))) {
    (void)::fchmod(folder.get(), (st.st_mode & 07777) | S_IRWXU);
  }
  int err = 0;
  const std::vector<std::string> names = ListNames(folder.get(), err);
  if (err != 0) removal.Failed(path, "readdir", err, true, false);
  bool holdsInUse = false;
  for (const auto& child : names) holdsInUse = RemoveAt(folder.get(), child, path / child, removal) || holdsInUse;
  if (FaultInjected("rmdir", PathText(path))) return removal.Failed(path, "remove", EIO, true, holdsInUse);
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return false;
  // The folder's name now holds something else (a link put there after the folder was opened):
  // that entry goes as it is, never entered.
  if (errno == ENOTDIR && ::unlinkat(parent, name.c_str(), 0) == 0) return false;
  return removal.Failed(path, "remove", errno, true, holdsInUse || InUse(errno));
}

}  // namespace

void SetRemoveTreeHookForTesting(RemoveTreeHook hook) { g_hook = hook; }

Status RemoveTreeWithoutFollowingLinks(const fs::path& path, std::vector<LeftEntry>* leftBehind) {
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
  (void)RemoveAt(parent.get(), name, target, removal);
  if (removal.first) return Fail(*removal.first);
  return Ok();
}

Status RemoveEntryWithoutFollowingLinks(const fs::path& path) {
  // unlink takes a file or a link as itself and refuses a folder, which rmdir takes only empty.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return Ok();
  if (FaultInjected("remove", PathText(path))) return Fail(ErrnoError("remove " + PathText(path), EIO));
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Ok();
  if (errno != EISDIR && errno != EPERM) return Fail(ErrnoError("remove " + PathText(path), errno));
  if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return Ok();
  return Fail(ErrnoError("remove " + PathText(path), errno));
}

Status RenameWithoutReplacing(const fs::path& from, const fs::path& to) {
  if (FaultInjected("rename", PathText(from) + " to " + PathText(to))) {
    return Fail(ErrnoError("rename " + PathText(from) + " to " + PathText(to), EIO));
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return Fail(ErrnoError("rename " + PathText(from) + " to " + PathText(to), errno));
  }
  return Ok();
}

Status DeleteAtRestart(const fs::path& path) {
  if (FaultInjected("delete at restart", PathText(path))) {
    return Fail(ErrnoError("delete " + PathText(path) + " at restart", EIO));
  }
  return Fail(Error("delete " + PathText(path) + " at restart: this system has no deletion at restart", ENOTSUP));
}

}  // namespace wd::platform
