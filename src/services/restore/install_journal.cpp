// The install journal and what the next run finishes of a repair stopped part way.
#include "services/restore/install_journal.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "common/json/json.h"
#include "platform/durable_file.h"
#include "platform/remove_tree.h"
#include "services/backup/backup.h"
#include "services/backup/backup_state.h"
#include "utils/files.h"
#include "utils/run.h"

namespace wd::services::restore {
namespace {

namespace fs = std::filesystem;
using utils::LogAndDisplay;
using utils::Timestamp;

std::string WatchdogFolder() { return utils::Run().korvalisDirectory + "\\plugin\\watchdog"; }

/// Whether anything (a link as itself) is at the path.
bool There(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(NativePath(path), ec);
  return fs::exists(status) || fs::is_symlink(status);
}

/// A real folder (not a link to one).
bool IsFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(NativePath(path), ec));
}

Status Rename(const std::string& from, const std::string& to) {
  return platform::RenameWithoutReplacing(NativePath(from), NativePath(to));
}

/// A file of the install's own, read-only or not.
Status Remove(const std::string& path) { return platform::RemoveTreeWithoutFollowingLinks(NativePath(path)); }

/// Logged and named in the status record's errors, so that the server's report says what stays.
Error Failure(model::WatchdogExecutionContext& ctx, const std::string& text, const Error& why) {
  LogAndDisplay(Timestamp(), text, ", error: ", why);
  ctx.SelfhealStatus.LastActionStatusError.push_back(text + ": " + why.Message());
  return Error(text + ": " + why.Message(), why);
}

/// Removes the staged file and what its copy may have left.
void RemoveStaged(const JournalFile& file, model::WatchdogExecutionContext& ctx, std::optional<Error>& first) {
  for (const std::string& path : {file.Staged, file.Staged + ".copy.tmp"}) {
    if (!There(path)) continue;
    if (Status removed = Remove(path); !removed) {
      Error e = Failure(ctx, "Could not remove the staged file " + path, removed.error());
      if (!first) first = std::move(e);
    }
  }
}

/// The journal names only files of the installation, and only names an install gives its own files
/// beside them: a journal that says anything else is not acted on.
Status CheckJournal(const InstallJournal& journal) {
  const std::string inside = utils::Run().korvalisDirectory + "\\";
  auto sibling = [](const std::string& target, const std::string& name, std::string_view suffix) {
    const std::size_t cut = target.find_last_of('\\');
    if (cut == std::string::npos || !name.starts_with(target.substr(0, cut + 1))) return false;
    const std::string base = name.substr(cut + 1);
    const auto original = utils::UniqueSiblingOriginal(base, suffix);
    return original && *original == target.substr(cut + 1) && base.find('\\') == std::string::npos;
  };
  if (journal.Phase != kPhaseSwapping && journal.Phase != kPhaseCommitted) {
    return Fail("the install journal has an unknown phase \"" + journal.Phase + "\"");
  }
  for (const JournalFile& file : journal.Files) {
    if (!HasPrefixFoldASCII(file.Target, inside) || file.Target.find("\\..") != std::string::npos ||
        !sibling(file.Target, file.Aside, ".old") || !sibling(file.Target, file.Staged, ".new")) {
      return Fail("the install journal names a file outside the install's own names: " + file.Target);
    }
  }
  for (const std::string& folder : journal.Folders) {
    if (!HasPrefixFoldASCII(folder, inside) || folder.find("\\..") != std::string::npos) {
      return Fail("the install journal names a folder outside the installation: " + folder);
    }
  }
  return Ok();
}

/// A state file whose replacement was cut short: the temporary file goes, or takes the place of a
/// state file that is gone when it is whole JSON (the replacement kept it as the only copy).
void FinishStateWrites(model::WatchdogExecutionContext& ctx) {
  const std::string folder = WatchdogFolder();
  auto entries = files::ListDirectory(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    const std::string original = platform::ReplacementTemporaryOriginal(entry.name);
    if (entry.isDirectory || original.empty()) continue;
    const std::string temporary = folder + "\\" + entry.name;
    const std::string target = folder + "\\" + original;
    if (!There(target)) {
      auto bytes = json::ReadAllBytes(temporary);
      if (bytes && json::ParseFirst(*bytes) && Rename(temporary, target)) {
        LogAndDisplay(Timestamp(), "Finished a state file's replacement stopped part way: ", target);
        continue;
      }
    }
    if (Status removed = Remove(temporary); !removed) {
      (void)Failure(ctx, "Could not remove the temporary file of a state write stopped part way " + temporary,
                    removed.error());
      continue;
    }
    LogAndDisplay(Timestamp(), "Removed the temporary file of a state write stopped part way: ", temporary);
  }
}

/// A copy that a stopped backup left in a saved folder it marked incomplete: removed, so that
/// neither the backup nor the installation ever holds it.
void ClearIncompleteBackups(model::WatchdogExecutionContext& ctx) {
  if (!utils::PathExists(backup::BackupStatePath())) return;
  auto incomplete = backup::IncompleteLocations();
  if (!incomplete) return;
  for (const std::string& location : *incomplete) backup::RemoveOwnWorkingFiles(backup::BackupRoot() + "\\" + location, ctx);
}

/// A package's download or extraction folder, left by a run stopped while it downloaded, extracted
/// or installed: a download under its temporary name is never reused.
void RemoveDownloadLeftovers(model::WatchdogExecutionContext& ctx) {
  const std::string tmp = utils::Run().korvalisDirectory + "\\tmp";
  auto entries = files::ListDirectory(tmp);
  if (!entries) return;
  for (const auto& entry : *entries) {
    const char* what = nullptr;
    if (!entry.isDirectory && utils::IsUniqueSiblingName(entry.name, ".part")) what = "the download";
    if (entry.isDirectory && entry.name.starts_with("extract_")) what = "the extraction folder";
    if (what == nullptr) continue;
    const std::string path = tmp + "\\" + entry.name;
    const std::string text = std::string(what) + " of a repair stopped part way";
    if (Status removed = Remove(path); !removed) {
      (void)Failure(ctx, "Could not remove " + text + " " + path, removed.error());
      continue;
    }
    LogAndDisplay(Timestamp(), "Removed " + text + ": ", path);
  }
}

}  // namespace

std::string InstallJournalPath() { return WatchdogFolder() + "\\watchdog_agent_install_journal.json"; }

Status WriteInstallJournal(const InstallJournal& journal) { return json::WriteFileAtomic(InstallJournalPath(), journal); }

Status RemoveInstallJournal() { return platform::RemoveEntryWithoutFollowingLinks(NativePath(InstallJournalPath())); }

Status RollBack(const InstallJournal& journal, model::WatchdogExecutionContext& ctx) {
  std::optional<Error> first;
  auto note = [&first](Error e) {
    if (!first) first = std::move(e);
  };
  for (auto file = journal.Files.rbegin(); file != journal.Files.rend(); ++file) {
    const bool aside = There(file->Aside);
    const bool target = There(file->Target);
    if (aside) {
      // The original was set aside: whatever file stands at the target is the new one. A folder
      // there is nobody's file of the install, and stays.
      if (target && IsFolder(file->Target)) {
        note(Failure(ctx, "Could not put back the original file " + file->Target + " (kept as " + file->Aside + ")",
                     Error("a folder of that name is in the way")));
        continue;
      }
      if (target) {
        if (Status removed = Remove(file->Target); !removed) {
          // The original stays aside rather than be lost under the new file.
          note(Failure(ctx, "Could not take back the new file " + file->Target + " (the original is kept as " +
                                file->Aside + ")",
                       removed.error()));
          continue;
        }
      }
      if (Status back = Rename(file->Aside, file->Target); !back) {
        note(Failure(ctx, "Could not put back the original file " + file->Target + " (kept as " + file->Aside + ")",
                     back.error()));
        continue;
      }
    } else if (!file->Original && target && !There(file->Staged)) {
      // A file the package added, moved in already.
      if (Status removed = Remove(file->Target); !removed) {
        note(Failure(ctx, "Could not take back the new file " + file->Target, removed.error()));
        continue;
      }
    }
    RemoveStaged(*file, ctx, first);
  }
  for (auto folder = journal.Folders.rbegin(); folder != journal.Folders.rend(); ++folder) {
    // Only when empty: nothing but the install's own went into it.
    if (There(*folder)) (void)platform::RemoveEntryWithoutFollowingLinks(NativePath(*folder));
  }
  if (first) return Fail(*first);
  return Ok();
}

Status RollForward(const InstallJournal& journal, model::WatchdogExecutionContext& ctx) {
  std::optional<Error> first;
  auto note = [&first](Error e) {
    if (!first) first = std::move(e);
  };
  for (const JournalFile& file : journal.Files) {
    if (!There(file.Target)) {
      if (There(file.Staged)) {
        if (Status moved = Rename(file.Staged, file.Target); !moved) {
          note(Failure(ctx, "Could not move the new file into place " + file.Target + " (kept as " + file.Staged + ")",
                       moved.error()));
          continue;
        }
      } else if (There(file.Aside)) {
        // Neither the new file nor a staged one: the original is better than nothing.
        if (Status back = Rename(file.Aside, file.Target); !back) {
          note(Failure(ctx, "Could not put back the original file " + file.Target + " (kept as " + file.Aside + ")",
                       back.error()));
          continue;
        }
        LogAndDisplay(Timestamp(), "The new file is gone, the original is put back: ", file.Target);
        continue;
      }
    }
    if (There(file.Aside)) {
      std::vector<platform::LeftEntry> left;
      if (Status removed = platform::RemoveTreeWithoutFollowingLinks(NativePath(file.Aside), &left); !removed) {
        const bool inUse = !left.empty() && left.front().inUse;
        if (!inUse) {
          // Another failure than a file in use may pass: the journal stays, and the next run tries
          // again rather than leave the name until a restart.
          note(Failure(ctx, "Could not remove the old file " + file.Aside, removed.error()));
          continue;
        }
        // Still in use (a program or DLL that runs): it goes at the next start of the system.
        if (Status queued = platform::DeleteAtRestart(NativePath(file.Aside)); !queued) {
          // The new file is in place; the journal stays, so that the next run removes the old one.
          note(Failure(ctx, "Could not remove the old file, and could not queue it for deletion at restart " + file.Aside,
                       queued.error()));
          continue;
        }
        LogAndDisplay(Timestamp(), "Old file in use, set aside and queued for deletion at restart: ", file.Aside);
      }
    }
    RemoveStaged(file, ctx, first);
  }
  if (first) return Fail(*first);
  return Ok();
}

Status FinishInstallJournal(model::WatchdogExecutionContext& ctx) {
  const std::string path = InstallJournalPath();
  if (!There(path)) return Ok();
  InstallJournal journal;
  Status read = json::ReadFile(&journal, path);
  if (read) read = CheckJournal(journal);
  if (!read) {
    return Fail(Failure(ctx, "An install stopped part way cannot be finished, its journal " + path + " is not usable",
                        read.error()));
  }
  const bool back = journal.Phase == kPhaseSwapping;
  LogAndDisplay(Timestamp(), "Found an install of " + journal.Component + " stopped part way (" + journal.Phase + "), " +
                                 (back ? "rolling it back" : "rolling it forward"));
  Status finished = back ? RollBack(journal, ctx) : RollForward(journal, ctx);
  if (finished) finished = RemoveInstallJournal();
  if (!finished) {
    return Fail(Failure(ctx, "The install of " + journal.Component + " stopped part way is not finished yet",
                        finished.error()));
  }
  const std::string text = "Finished the install of " + journal.Component + " stopped part way: " +
                           (back ? "the original files are back" : "the new files are in place");
  LogAndDisplay(Timestamp(), text);
  ctx.SelfhealStatus.LastActionStatus.push_back(text);
  return Ok();
}

void FinishInterruptedRepair(model::WatchdogExecutionContext& ctx) {
  FinishStateWrites(ctx);
  (void)FinishInstallJournal(ctx);  // what it could not finish it names itself
  ClearIncompleteBackups(ctx);
  RemoveDownloadLeftovers(ctx);
}

}  // namespace wd::services::restore
