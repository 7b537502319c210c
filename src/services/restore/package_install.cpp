// The whole-or-nothing install of a package's files: stage every file, swap them all in, and undo
// the swaps when one fails.
#include "services/restore/package_install.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "platform/links.h"
#include "platform/remove_tree.h"
#include "utils/files.h"
#include "utils/run.h"

namespace wd::services::restore {
namespace {

namespace fs = std::filesystem;
using utils::LogAndDisplay;
using utils::Timestamp;

InstallStepHook& Hook() {
  static InstallStepHook hook;
  return hook;
}

Status RunHook(std::string_view step, const std::string& target) {
  if (!Hook()) return Ok();
  return Hook()(step, target);
}

/// One file of the package on its way in.
struct FileMove {
  std::string name;    ///< the file's path below the package folder, for the log
  std::string from;    ///< in the package
  std::string target;  ///< in the component's folder
  std::string staged;  ///< the new file beside the target, until it is moved in
  std::string aside;   ///< the old file's unique name, once it was moved aside
  bool movedIn = false;
};

fs::perms PermissionsOf(const fs::path& path) {
  std::error_code ec;
  const fs::perms perms = fs::status(path, ec).permissions();
  return ec || perms == fs::perms::unknown ? fs::perms(0755) : perms & fs::perms::mask;
}

/// Never over an entry of the new name (a link as itself, never what it points to).
Status Rename(const std::string& from, const std::string& to) {
  return platform::RenameWithoutReplacing(NativePath(from), NativePath(to));
}

/// Whether the name is one an install gives its own files ("~<name>.<16 hex>.new", with the copy's
/// ".copy.tmp" while it is written, or ".old"): what a run killed half way left behind.
bool IsOwnLeftover(std::string_view name) {
  return utils::IsUniqueSiblingName(name, ".new") || utils::IsUniqueSiblingName(name, ".new.copy.tmp") ||
         utils::IsUniqueSiblingName(name, ".old");
}

/// Removes a file this install made or set aside, read-only or not.
Status RemoveOwnFile(const std::string& path) { return platform::RemoveTreeWithoutFollowingLinks(NativePath(path)); }

class Install {
 public:
  Install(std::string_view destination, model::WatchdogExecutionContext& ctx, const HeldFiles* held)
      : destination_(destination), ctx_(ctx), held_(held) {}

  Status Run(std::string_view source) {
    if (Status staged = Stage(source, destination_, ""); !staged) return Abandon(staged);
    for (FileMove& file : files_) {
      if (Status swapped = Swap(file); !swapped) return Abandon(Fail(FileFailure(file, swapped.error())));
    }
    for (const FileMove& file : files_) DropOld(file);
    return Ok();
  }

 private:
  /// Creates the package's folders in the component's and copies its files beside their targets.
  Status Stage(std::string_view source, const std::string& destination, const std::string& below) {
    RemoveLeftovers(destination);
    auto entries = files::ListDirectory(source);
    if (!entries) {
      return Fail(Error("failed to read source folder: " + entries.error().Message(), entries.error()));
    }
    for (const auto& entry : *entries) {
      const std::string from = std::string(source) + "\\" + entry.name;
      const std::string to = destination + "\\" + entry.name;
      const std::string name = below.empty() ? entry.name : below + "\\" + entry.name;
      if (entry.isDirectory) {
        if (Status made = MakeFolder(from, to); !made) {
          LogAndDisplay(Timestamp(), "Failed to create directory: ", to, ", error: ", made.error());
          return Fail(Error("failed to create directory " + to + ": " + made.error().Message(), made.error()));
        }
        if (Status inner = Stage(from, to, name); !inner) return inner;
        continue;
      }
      const platform::OpenedFile* checked = nullptr;
      if (held_ != nullptr) {
        const auto found = held_->find(name);
        if (found == held_->end()) {
          // It appeared after the check: nothing vouches for it.
          LogAndDisplay(Timestamp(), "Not copying file that was not checked: ", entry.name);
          continue;
        }
        checked = &found->second;
      }
      FileMove file{name, from, to, "", "", false};
      if (Status staged = StageFile(file, checked); !staged) return Fail(FileFailure(file, staged.error()));
      LogAndDisplay(Timestamp(), "Copied file: ", entry.name);
    }
    return Ok();
  }

  /// The staged and set-aside files of an install that was killed half way: the next install
  /// takes the folder as it finds it, and nothing else removes them. One still in use stays.
  void RemoveLeftovers(const std::string& folder) {
    auto entries = files::ListDirectory(folder);
    if (!entries) return;
    for (const auto& entry : *entries) {
      if (entry.isDirectory || !IsOwnLeftover(entry.name)) continue;
      const std::string path = folder + "\\" + entry.name;
      if (RemoveOwnFile(path)) LogAndDisplay(Timestamp(), "Removed a file left by an earlier install: ", path);
    }
  }

  Status MakeFolder(const std::string& from, const std::string& to) {
    const fs::path native = NativePath(to);
    if (platform::IsLink(native)) {
      // A link where the package has a folder: the folder is made in its place, never through it.
      LogAndDisplay(Timestamp(), "Replacing link instead of writing through it: ", to);
      if (Status removed = platform::RemoveLink(native); !removed) return removed;
    }
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(native, ec);
    if (fs::is_directory(status)) return Ok();
    if (fs::exists(status)) return Fail("a file of that name is in the way");
    if (Status made = files::CreateDirectories(to, PermissionsOf(NativePath(from))); !made) return made;
    madeFolders_.push_back(to);
    return Ok();
  }

  Status StageFile(FileMove& file, const platform::OpenedFile* checked) {
    auto staged = utils::UniqueSiblingName(file.target, ".new");
    if (!staged) return Fail(staged.error());
    if (Status hooked = RunHook("stage", file.target); !hooked) return hooked;
    // The file copy's own rule (a temporary file, whole or removed) and its error texts, which name
    // the cause ("Diskfull", ...) for the operator.
    Status copied = checked != nullptr ? utils::CopyFile(*checked, *staged, utils::Destination::kAbsent)
                                       : utils::CopyFile(file.from, *staged, utils::Destination::kAbsent);
    if (!copied) return copied;
    file.staged = *staged;
    files_.push_back(file);
    return Ok();
  }

  /// Moves the old file aside, when there is one, and the new one into its place.
  Status Swap(FileMove& file) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(NativePath(file.target), ec);
    if (fs::is_directory(status)) return Fail("a folder of that name is in the way");
    if (fs::exists(status) || fs::is_symlink(status)) {
      auto aside = utils::UniqueSiblingName(file.target, ".old");
      if (!aside) return Fail(aside.error());
      if (Status hooked = RunHook("set aside", file.target); !hooked) return hooked;
      if (Status moved = Rename(file.target, *aside); !moved) return moved;
      file.aside = *aside;
    }
    if (Status hooked = RunHook("move in", file.target); !hooked) return hooked;
    if (Status moved = Rename(file.staged, file.target); !moved) return moved;
    file.movedIn = true;
    return Ok();
  }

  /// The old file goes now, or at the next start of the system when it is still in use.
  void DropOld(const FileMove& file) {
    if (file.aside.empty()) return;
    if (RemoveOwnFile(file.aside)) return;
    if (Status queued = platform::DeleteAtRestart(NativePath(file.aside)); !queued) {
      LogAndDisplay(Timestamp(), "Could not remove the old file, and could not queue it for deletion at restart: ",
                    file.aside, ", error: ", queued.error());
      return;
    }
    LogAndDisplay(Timestamp(), "Old file in use, set aside and queued for deletion at restart: ", file.aside);
  }

  Error FileFailure(const FileMove& file, const Error& why) {
    LogAndDisplay(Timestamp(), "Failed to copy file: ", file.name, ", error: ", why);
    ctx_.SelfhealStatus.LastActionStatusError.push_back("Failed to copy file " + file.name + ": " + why.Message());
    return Error("failed to copy file " + file.name + ": " + why.Message(), why);
  }

  /// Puts every original back, newest change first, and removes what the install added.
  Status Abandon(Status failure) {
    LogAndDisplay(Timestamp(), "Putting back the files of ", destination_, " as they were");
    for (auto file = files_.rbegin(); file != files_.rend(); ++file) {
      if (file->movedIn) {
        if (Status back = Rename(file->target, file->staged); !back) {
          LogAndDisplay(Timestamp(), "Could not take back the new file: ", file->target, ", error: ", back.error());
          continue;  // the original stays aside rather than be lost under the new file
        }
      }
      if (!file->aside.empty()) {
        if (Status back = Rename(file->aside, file->target); !back) {
          LogAndDisplay(Timestamp(), "Could not put back the old file: ", file->target, " (kept as ", file->aside,
                        "), error: ", back.error());
        }
      }
      if (Status removed = RemoveOwnFile(file->staged); !removed) {
        LogAndDisplay(Timestamp(), "Could not remove the staged file: ", file->staged, ", error: ", removed.error());
      }
    }
    for (auto folder = madeFolders_.rbegin(); folder != madeFolders_.rend(); ++folder) {
      std::error_code ignored;
      fs::remove(NativePath(*folder), ignored);  // only when empty: nothing but the install's own
    }
    return failure;
  }

  std::string destination_;
  model::WatchdogExecutionContext& ctx_;
  const HeldFiles* held_;
  std::vector<FileMove> files_;
  std::vector<std::string> madeFolders_;
};

}  // namespace

Status copyFolderContents(std::string_view source, std::string_view destination, model::WatchdogExecutionContext& ctx,
                          const HeldFiles* held) {
  LogAndDisplay(Timestamp(), "Copying folder contents from: ", source, " to: ", destination);
  return Install(destination, ctx, held).Run(source);
}

void SetInstallStepHookForTesting(InstallStepHook hook) { Hook() = std::move(hook); }

}  // namespace wd::services::restore
