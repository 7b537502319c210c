// The whole-or-nothing install of a package's files: stage every file, swap them all in, and undo
// the swaps when one fails.
#include "services/restore/package_install.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/links.h"
#include "platform/remove_tree.h"
#include "services/restore/install_journal.h"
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
  std::string aside;   ///< the name the original takes while set aside
  bool original = false;  ///< a file was at the target when the install was planned
  const platform::OpenedFile* checked = nullptr;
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
bool IsStagedName(std::string_view name) {
  return utils::IsUniqueSiblingName(name, ".new") || utils::IsUniqueSiblingName(name, ".new.copy.tmp");
}

/// Removes a file this install made or set aside, read-only or not.
Status RemoveOwnFile(const std::string& path) { return platform::RemoveTreeWithoutFollowingLinks(NativePath(path)); }

/// Whether anything (a link as itself) is at the path, and what.
fs::file_status Look(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(NativePath(path), ec);
}
bool There(const fs::file_status& status) { return fs::exists(status) || fs::is_symlink(status); }

class Install {
 public:
  Install(std::string_view destination, model::WatchdogExecutionContext& ctx, const HeldFiles* held, bool quiet)
      : destination_(destination), ctx_(ctx), held_(held), quietAboutUnheld_(quiet) {}

  Status Run(std::string_view source) {
    // An earlier install of this run or of a stopped one is finished first; none starts over it.
    if (!FinishInstallJournal(ctx_)) {
      return Fail(Error("an earlier install stopped part way is not finished (" + InstallJournalPath() + ")"));
    }
    PlanMissingFolders(source);
    if (Status planned = Plan(source, destination_, ""); !planned) return planned;
    journal_.Component = ComponentOf(destination_);
    journal_.Phase = std::string(kPhaseSwapping);
    for (const FileMove& file : files_) journal_.Files.push_back({file.target, file.aside, file.staged, file.original});
    if (Status written = WriteInstallJournal(journal_); !written) {
      return Fail(JournalFailure("Failed to write the install journal", written.error()));
    }
    for (const auto& [folder, bits] : folders_) {
      if (Status made = MakeFolder(folder, bits); !made) {
        LogAndDisplay(Timestamp(), "Failed to create directory: ", folder, ", error: ", made.error());
        return Abandon(Error("failed to create directory " + folder + ": " + made.error().Message(), made.error()));
      }
    }
    for (const FileMove& file : files_) {
      if (Status staged = StageFile(file); !staged) return Abandon(FileFailure(file, staged.error()));
      LogAndDisplay(Timestamp(), "Copied file: ", fs::path(NativePath(file.target)).filename().string());
    }
    for (const FileMove& file : files_) {
      if (Status swapped = Swap(file); !swapped) return Abandon(FileFailure(file, swapped.error()));
    }
    // Every new file is in: from here on, a stopped install is finished forward.
    journal_.Phase = std::string(kPhaseCommitted);
    if (Status written = WriteInstallJournal(journal_); !written) {
      return Abandon(JournalFailure("Failed to write the install journal", written.error()));
    }
    // The new files are in either way; an original that could not go keeps the journal, and the
    // next run removes it.
    if (RollForward(journal_, ctx_)) {
      if (Status removed = RemoveInstallJournal(); !removed) {
        (void)JournalFailure("Failed to remove the install journal", removed.error());
      }
    }
    return Ok();
  }

 private:
  /// The package's folders and files, in order, with the names each file takes on its way in.
  Status Plan(std::string_view source, const std::string& destination, const std::string& below) {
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
        const fs::file_status status = Look(to);
        if (!fs::is_directory(status) || fs::is_symlink(status)) {
          if (fs::exists(status) && !fs::is_symlink(status)) {
            LogAndDisplay(Timestamp(), "Failed to create directory: ", to, ", error: a file of that name is in the way");
            return Fail("failed to create directory " + to + ": a file of that name is in the way");
          }
          folders_.emplace_back(to, PermissionsOf(NativePath(from)));
          journal_.Folders.push_back(to);
        }
        if (Status inner = Plan(from, to, name); !inner) return inner;
        continue;
      }
      const platform::OpenedFile* checked = nullptr;
      if (held_ != nullptr) {
        const auto found = held_->find(name);
        if (found == held_->end()) {
          // It appeared after the check: nothing vouches for it.
          if (!quietAboutUnheld_) LogAndDisplay(Timestamp(), "Not copying file that was not checked: ", entry.name);
          continue;
        }
        checked = &found->second;
      }
      FileMove file{name, from, to, "", "", false, checked};
      const fs::file_status status = Look(to);
      if (fs::is_directory(status) && !fs::is_symlink(status)) {
        return Fail(FileFailure(file, Error("a folder of that name is in the way")));
      }
      file.original = There(status);
      auto staged = utils::UniqueSiblingName(to, ".new");
      if (!staged) return Fail(FileFailure(file, staged.error()));
      auto aside = utils::UniqueSiblingName(to, ".old");
      if (!aside) return Fail(FileFailure(file, aside.error()));
      file.staged = *staged;
      file.aside = *aside;
      files_.push_back(std::move(file));
    }
    return Ok();
  }

  /// The component's folder, and those that lead to it below the Korvalis directory, when missing
  /// (a restore of a component whose folder was deleted): made by the install, and removed again
  /// by its roll-back.
  void PlanMissingFolders(std::string_view source) {
    const std::string& dir = utils::Run().korvalisDirectory;
    std::vector<std::string> missing;
    for (std::string folder = destination_; folder.size() > dir.size() && HasPrefixFoldASCII(folder, dir);) {
      if (There(Look(folder))) break;
      missing.push_back(folder);
      const std::size_t cut = folder.find_last_of('\\');
      if (cut == std::string::npos) break;
      folder.resize(cut);
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
      folders_.emplace_back(*folder, PermissionsOf(NativePath(source)));
      journal_.Folders.push_back(*folder);
    }
  }

  /// The staged and set-aside files of an install that was killed before it kept a journal: the
  /// next install takes the folder as it finds it. A set-aside original whose file is missing is
  /// the only copy of it and goes back; one still in use stays.
  void RemoveLeftovers(const std::string& folder) {
    auto entries = files::ListDirectory(folder);
    if (!entries) return;
    for (const auto& entry : *entries) {
      if (entry.isDirectory) continue;
      const std::string path = folder + "\\" + entry.name;
      if (const auto original = utils::UniqueSiblingOriginal(entry.name, ".old")) {
        const std::string target = folder + "\\" + *original;
        if (!There(Look(target))) {
          if (Status back = Rename(path, target); !back) {
            LogAndDisplay(Timestamp(), "Could not put back a file set aside by an earlier install: ", path,
                          ", error: ", back.error());
            ctx_.SelfhealStatus.LastActionStatusError.push_back(
                "Could not put back the original file " + target + " (kept as " + path + "): " + back.error().Message());
            continue;
          }
          LogAndDisplay(Timestamp(), "Put back a file set aside by an earlier install: ", target);
          continue;
        }
      } else if (!IsStagedName(entry.name)) {
        continue;
      }
      if (RemoveOwnFile(path)) LogAndDisplay(Timestamp(), "Removed a file left by an earlier install: ", path);
    }
  }

  Status MakeFolder(const std::string& to, fs::perms bits) {
    const fs::path native = NativePath(to);
    if (platform::IsLink(native)) {
      // A link where the package has a folder: the folder is made in its place, never through it.
      LogAndDisplay(Timestamp(), "Replacing link instead of writing through it: ", to);
      if (Status removed = platform::RemoveLink(native); !removed) return removed;
    }
    const fs::file_status status = Look(to);
    if (fs::is_directory(status)) return Ok();
    if (fs::exists(status)) return Fail("a file of that name is in the way");
    return files::CreateDirectories(to, bits);
  }

  Status StageFile(const FileMove& file) {
    if (Status hooked = RunHook("stage", file.target); !hooked) return hooked;
    // The file copy's own rule (a temporary file, whole or removed) and its error texts, which name
    // the cause ("Diskfull", ...) for the operator. Flushed: it takes an installed file's place.
    return file.checked != nullptr
               ? utils::CopyFile(*file.checked, file.staged, utils::Destination::kAbsent, platform::CopyFlush::kYes)
               : utils::CopyFile(file.from, file.staged, utils::Destination::kAbsent, platform::CopyFlush::kYes);
  }

  /// Moves the old file aside, when there is one, and the new one into its place.
  Status Swap(const FileMove& file) {
    const fs::file_status status = Look(file.target);
    if (fs::is_directory(status) && !fs::is_symlink(status)) return Fail("a folder of that name is in the way");
    if (There(status)) {
      if (!file.original) return Fail("a file appeared at its place while the install ran");
      if (Status hooked = RunHook("set aside", file.target); !hooked) return hooked;
      if (Status moved = Rename(file.target, file.aside); !moved) return moved;
    }
    if (Status hooked = RunHook("move in", file.target); !hooked) return hooked;
    return Rename(file.staged, file.target);
  }

  Error FileFailure(const FileMove& file, const Error& why) {
    LogAndDisplay(Timestamp(), "Failed to copy file: ", file.name, ", error: ", why);
    ctx_.SelfhealStatus.LastActionStatusError.push_back("Failed to copy file " + file.name + ": " + why.Message());
    return Error("failed to copy file " + file.name + ": " + why.Message(), why);
  }

  Error JournalFailure(const std::string& text, const Error& why) {
    LogAndDisplay(Timestamp(), text, ": ", InstallJournalPath(), ", error: ", why);
    ctx_.SelfhealStatus.LastActionStatusError.push_back(text + " " + InstallJournalPath() + ": " + why.Message());
    return Error(text + ": " + why.Message(), why);
  }

  /// Puts every original back, newest change first, and removes what the install added. When all
  /// is back the journal goes; otherwise it stays, and the next run tries again.
  Status Abandon(Error failure) {
    LogAndDisplay(Timestamp(), "Putting back the files of ", destination_, " as they were");
    if (RollBack(journal_, ctx_)) {
      if (Status removed = RemoveInstallJournal(); !removed) {
        (void)JournalFailure("Failed to remove the install journal", removed.error());
      }
    }
    return Fail(std::move(failure));
  }

  /// The component's folder below the Korvalis directory, as the journal names it.
  static std::string ComponentOf(const std::string& destination) {
    const std::string& dir = utils::Run().korvalisDirectory;
    if (destination.size() > dir.size() + 1 && HasPrefixFoldASCII(destination, dir) && destination[dir.size()] == '\\') {
      return destination.substr(dir.size() + 1);
    }
    return destination;
  }

  std::string destination_;
  model::WatchdogExecutionContext& ctx_;
  const HeldFiles* held_;
  bool quietAboutUnheld_;
  std::vector<FileMove> files_;
  std::vector<std::pair<std::string, fs::perms>> folders_;
  InstallJournal journal_;
};

}  // namespace

Status copyFolderContents(std::string_view source, std::string_view destination, model::WatchdogExecutionContext& ctx,
                          const HeldFiles* held) {
  LogAndDisplay(Timestamp(), "Copying folder contents from: ", source, " to: ", destination);
  return Install(destination, ctx, held, false).Run(source);
}

Status installHeldFiles(std::string_view source, std::string_view destination, const HeldFiles& held,
                        model::WatchdogExecutionContext& ctx) {
  return Install(destination, ctx, &held, true).Run(source);
}

void SetInstallStepHookForTesting(InstallStepHook hook) { Hook() = std::move(hook); }

}  // namespace wd::services::restore
