// The backup store, and the Windows path-text rules that it and the backup-based restore share.
#include "services/backup/backup.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "common/fmt/fmt.h"
#include "common/json/json.h"
#include "platform/remove_tree.h"
#include "services/backup/backup_state.h"
#include "utils/files.h"
#include "utils/run.h"
#include "utils/versioninfo.h"

namespace wd::services::backup {
namespace {

using utils::LogAndDisplay;
using utils::Timestamp;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/// The length of the leading drive ("C:") or UNC share ("\\host\share", also "\\?\C:").
std::size_t VolumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && IsLetter(path[0])) return 2;
  if (path.size() >= 5 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
    std::size_t n = 3;
    while (n < path.size() && !IsSeparator(path[n])) ++n;
    if (n + 1 < path.size() && !IsSeparator(path[n + 1])) {
      for (++n; n < path.size() && !IsSeparator(path[n]);) ++n;
      return n;
    }
  }
  return 0;
}

std::string WithBackslashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace

bool InsideInstallation(std::string_view entry) {
  if (entry.find(':') != std::string_view::npos) return false;
  if (!entry.empty() && IsSeparator(entry[0])) return false;
  for (std::size_t i = 0; i <= entry.size();) {
    std::size_t end = i;
    while (end < entry.size() && !IsSeparator(entry[end])) ++end;
    if (entry.substr(i, end - i) == "..") return false;
    i = end + 1;
  }
  return true;
}

namespace {

/// Where the backup keeps its copy of an installed file.
std::string SavedCopyPath(const PathDetails& details) {
  return JoinPath(
      {utils::Run().korvalisDirectory, "\\plugin\\watchdog\\backup\\", details.fileLoc, "\\", details.fileName});
}

bool SkippedAsLog(std::string_view fileName) { return fileName.find(".log") != std::string_view::npos; }

/// The saved copies of a folder's files, read in the folder's order by one thread (ReadAll) and
/// taken one by one by another (Take). Neither waits for the other where it can work instead: a
/// taker that finds a saved copy not yet begun reads it itself, and one that finds it being read
/// reads the installed file meanwhile. Having read the saved copies, the reader goes on with the
/// installed files from the folder's end, those the taker has not reached, so that the two threads
/// finish the folder together.
class SavedCopiesAhead {
 public:
  /// The folder's entries and the path of each; folders among them are not read. Both outlive this.
  SavedCopiesAhead(const std::vector<files::DirEntry>& entries, const std::vector<std::string>& files)
      : entries_(entries), files_(files), read_(files.size()), fileRead_(files.size()),
        savedState_(files.size()), fileState_(files.size()) {}

  void ReadAll() {
    try {
      for (std::size_t i = 0; i < files_.size() && !stopping_.load(std::memory_order_relaxed); ++i) {
        {
          std::lock_guard lock(mutex_);
          if (savedState_[i] != State::kUntouched) continue;  // the taker took it
          savedState_[i] = State::kReading;
        }
        std::optional<utils::SavedCopy> read;
        if (!entries_[i].isDirectory) {
          const PathDetails details = SplitFullPath(files_[i], utils::Run().korvalisDirectory, nullptr);
          if (!SkippedAsLog(details.fileName)) read = utils::ReadSavedCopy(SavedCopyPath(details), SizeOf(files_[i]));
        }
        std::lock_guard lock(mutex_);
        read_[i] = std::move(read);
        savedState_[i] = State::kRead;
        changed_.notify_one();
      }
    } catch (...) {
      // Out of memory: the taker reads what is left itself.
      Reset(savedState_);
    }
    try {
      ReadFilesFromTheEnd();
    } catch (...) {
      Reset(fileState_);
    }
  }

  /// Entry `i`'s saved copy once read (none when this thread is to read it), and the installed
  /// file's read when it was read ahead.
  BackupImpl::ReadAhead Take(std::size_t i) {
    std::unique_lock lock(mutex_);
    taken_ = i + 1;  // from here the reader leaves this entry's file alone
    for (;;) {
      if (savedState_[i] == State::kUntouched) {
        // Not begun: read here rather than wait (the caller reads it).
        savedState_[i] = State::kRead;
        changed_.wait(lock, [&] { return fileState_[i] != State::kReading; });
        return {std::nullopt, Taken(i)};
      }
      if (savedState_[i] == State::kRead && fileState_[i] != State::kReading) {
        return {std::move(read_[i]), Taken(i)};
      }
      if (savedState_[i] == State::kReading && fileState_[i] == State::kUntouched) {
        // Being read: the installed file meanwhile, given the saved copy's size.
        fileState_[i] = State::kReading;
        lock.unlock();
        ReadInstalled(i, SizeOf(SavedCopyPath(SplitFullPath(files_[i], utils::Run().korvalisDirectory, nullptr))));
        lock.lock();
        continue;
      }
      changed_.wait(lock);
    }
  }

  /// The reader ends after the entry at hand.
  void Stop() { stopping_.store(true, std::memory_order_relaxed); }

 private:
  enum class State : unsigned char { kUntouched, kReading, kRead };

  /// The installed file's read, when there is one (the lock held).
  std::optional<utils::SavedCopy> Taken(std::size_t i) {
    if (fileState_[i] != State::kRead) return std::nullopt;
    return std::move(fileRead_[i]);
  }

  /// After a failure: what was being read counts as not begun, so that the taker reads it.
  void Reset(std::vector<State>& states) {
    std::lock_guard lock(mutex_);
    for (State& state : states) {
      if (state == State::kReading) state = State::kUntouched;
    }
    changed_.notify_one();
  }

  /// The installed files whose comparison needs their digest (a saved copy read, of the same
  /// size), from the last one back, until the taker reaches the one at hand.
  void ReadFilesFromTheEnd() {
    for (std::size_t j = files_.size(); j-- > 0 && !stopping_.load(std::memory_order_relaxed);) {
      std::optional<std::streamoff> savedSize;
      {
        std::lock_guard lock(mutex_);
        if (j < taken_) return;
        const std::optional<utils::SavedCopy>& saved = read_[j];
        if (fileState_[j] != State::kUntouched || !saved || saved->unopened || !saved->sum) continue;
        savedSize = saved->size;
        fileState_[j] = State::kReading;
      }
      ReadInstalled(j, savedSize);
    }
  }

  /// Reads entry `i`'s installed file, which the caller marked as being read (the lock not held),
  /// and hands the read over.
  void ReadInstalled(std::size_t i, std::optional<std::streamoff> savedSize) {
    utils::SavedCopy file = utils::ReadSavedCopy(files_[i], savedSize);
    std::lock_guard lock(mutex_);
    fileRead_[i] = std::move(file);
    fileState_[i] = State::kRead;
    changed_.notify_one();
  }

  static std::optional<std::streamoff> SizeOf(const std::string& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(NativePath(file), error);
    if (error) return std::nullopt;
    return static_cast<std::streamoff>(size);
  }

  const std::vector<files::DirEntry>& entries_;
  const std::vector<std::string>& files_;
  std::vector<std::optional<utils::SavedCopy>> read_;
  std::vector<std::optional<utils::SavedCopy>> fileRead_;
  std::vector<State> savedState_;
  std::vector<State> fileState_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t taken_ = 0;  // entries the taker has reached
  std::atomic<bool> stopping_{false};
};

/// Ends the reading ahead when the taker is done, also when it stops early or throws.
class StopAtEnd {
 public:
  explicit StopAtEnd(SavedCopiesAhead& copies) : copies_(copies) {}
  ~StopAtEnd() { copies_.Stop(); }
  StopAtEnd(const StopAtEnd&) = delete;
  StopAtEnd& operator=(const StopAtEnd&) = delete;

 private:
  SavedCopiesAhead& copies_;
};

}  // namespace

std::string BackupRoot() { return utils::Run().korvalisDirectory + "\\plugin\\watchdog\\backup"; }

std::string CleanPath(std::string_view path) {
  const std::size_t volumeLength = VolumeLength(path);
  std::string out = WithBackslashes(path.substr(0, volumeLength));
  const std::string_view rest = path.substr(volumeLength);
  if (rest.empty()) {
    // A bare UNC share stays as it is; a bare drive means its current folder.
    if (volumeLength > 1 && IsSeparator(path[0]) && IsSeparator(path[1])) return out;
    return out + ".";
  }
  const bool rooted = IsSeparator(rest[0]);
  std::vector<std::string_view> kept;
  std::size_t unresolved = 0;  // leading ".." of a relative path, which nothing can cancel
  for (std::size_t i = 0; i < rest.size();) {
    if (IsSeparator(rest[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view element = rest.substr(i, end - i);
    i = end;
    if (element == ".") continue;
    if (element == "..") {
      if (kept.size() > unresolved) {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
        ++unresolved;
      }
      continue;
    }
    kept.push_back(element);
  }
  if (rooted) out += '\\';
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\\';
    out += kept[i];
  }
  if (!rooted && kept.empty()) out += '.';
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '\\';
    joined += element;
  }
  return joined.empty() ? joined : CleanPath(joined);
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(VolumeLength(path));
  std::size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  return path.empty() ? std::string("\\") : std::string(path);
}

std::string DirName(std::string_view path) {
  const std::size_t volumeLength = VolumeLength(path);
  std::size_t i = path.size();
  while (i > volumeLength && !IsSeparator(path[i - 1])) --i;
  const std::string volume = WithBackslashes(path.substr(0, volumeLength));
  const std::string dir = CleanPath(path.substr(volumeLength, i - volumeLength));
  if (dir == "." && volumeLength > 2) return volume;
  return volume + dir;
}

PathDetails SplitFullPath(std::string_view fullPath, std::string_view prefix, std::string* remainder) {
  PathDetails details;
  details.fileName = BaseName(fullPath);
  std::string_view rest = fullPath;
  if (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
  const std::string suffix = "\\" + details.fileName;
  details.fileLoc = rest.ends_with(suffix) ? std::string(rest.substr(0, rest.size() - suffix.size())) : std::string(rest);
  if (remainder != nullptr) *remainder = std::string(rest);
  return details;
}

namespace {

/// Clears the location being backed up however the backup ends.
class LocationScope {
 public:
  explicit LocationScope(std::string& location) : location_(location) {}
  ~LocationScope() { location_.clear(); }
  LocationScope(const LocationScope&) = delete;
  LocationScope& operator=(const LocationScope&) = delete;

 private:
  std::string& location_;
};

/// What a backup stopped part way left in a saved folder under the program's own names (a copy
/// being written), or an earlier version saved there (a set-aside file): removed before the folder
/// is saved again.
void RemoveOwnWorkingFiles(std::string_view transactionID, const std::string& savedFolder) {
  auto entries = files::ListDirectory(savedFolder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.isDirectory || !utils::IsOwnWorkingName(entry.name)) continue;
    const std::string path = savedFolder + "\\" + entry.name;
    if (platform::RemoveEntryWithoutFollowingLinks(NativePath(path))) {
      LogAndDisplay(Timestamp(), transactionID, "Removed a file left by a backup stopped part way : ", path);
    }
  }
}

}  // namespace

BackupImpl::BackupImpl(model::WatchdogServiceDependencies& dep) : Logger(logger::Get()), Dep(dep) {}

std::unique_ptr<model::BackupService> GetBackupService(model::WatchdogServiceDependencies& dep) {
  return std::make_unique<BackupImpl>(dep);
}

Status BackupImpl::Perform(std::string_view transactionID, model::WatchdogExecutionContext& ctx) {
  auto& status = ctx.SelfhealStatus;
  // Several lines per file and nothing else in between: the run log takes them in blocks.
  const model::RunLog::Batch batch(utils::Run().runLog.get());
  madeFolder_.clear();
  nothingSaved_ = false;
  const auto config = Dep.GetConfigService()->GetWatchdogPluginConfig();
  if (config.error) {
    LogAndDisplay(Timestamp(), transactionID, "Error Reading Configuration :: ", *config.error);
    status.LastActionStatusError.push_back("Error Reading Configuration");
    return Fail(*config.error);
  }
  status.LastActionStatus.push_back("Configuration Read Successfully");

  auto incomplete = IncompleteLocations();
  if (!incomplete) {
    // It cannot say which saved copies are whole: none is, until each location is saved again.
    LogAndDisplay(Timestamp(), transactionID, "Backup state cannot be read, every location is saved again : ",
                  incomplete.error());
    BackupState doubtful{config.value.BackupLocation};
    if (Status written = json::WriteFileAtomic(BackupStatePath(), doubtful); !written) {
      status.LastActionStatusError.push_back("Backup state could not be written: " + written.error().Message());
      return Fail(written.error());
    }
    incomplete = doubtful.Incomplete;
  }
  const LocationScope scope(location_);
  for (const std::string& entry : config.value.BackupLocation) {
    if (!InsideInstallation(entry)) {
      const std::string text = "BackupLocation entry " + entry + " is not a relative path inside the installation folder; skipped";
      LogAndDisplay(Timestamp(), transactionID, "ErrBackupLocationError", text);
      status.LastActionStatusError.push_back(text);
      continue;
    }
    const std::string path = utils::Run().korvalisDirectory + "\\" + entry;
    LogAndDisplay(Timestamp(), transactionID, "configPath :: ", path);
    if (!utils::PathExists(path)) {
      LogAndDisplay(Timestamp(), transactionID, "ErrBackupFileTypeError", " Path ", path, " does not exist");
      status.LastActionStatusError.push_back("Path " + path + " does not exist");
      continue;
    }
    location_ = entry;
    locationMarked_ = std::any_of(incomplete->begin(), incomplete->end(),
                                  [&](const std::string& marked) { return EqualFoldASCII(marked, entry); });
    // A copy a stopped backup left, or a name an earlier version saved, is never kept as the
    // agent's: one listing of the saved folder, which holds few files.
    RemoveOwnWorkingFiles(transactionID, BackupRoot() + "\\" + entry);
    if (Status done = ProcessPath(transactionID, path, false, ctx); !done) {
      LogAndDisplay(Timestamp(), transactionID, "Backup Issue ", done.error());
      status.LastActionStatusError.push_back("Backup Issue");
      return done;
    }
    if (locationMarked_) {
      if (Status whole = MarkComplete(entry); !whole) {
        LogAndDisplay(Timestamp(), transactionID, "Backup state could not be written : ", whole.error());
        status.LastActionStatusError.push_back("Backup state could not be written: " + whole.error().Message());
        return whole;
      }
    }
  }
  return Ok();
}

Status BackupImpl::ProcessPath(std::string_view transactionID, std::string_view path, bool skipFolders,
                               model::WatchdogExecutionContext& ctx, const SavedCopyAhead& ahead) {
  auto& status = ctx.SelfhealStatus;
  const auto type = utils::CheckFileType(path);
  if (!type) {
    status.LastActionStatusError.push_back("Provided " + std::string(path) + " is not file or directory");
    return Fail(Error(fmt::Sprintf("%s | %s | %s: Provided %s is not file or directory : Error : %+v", "FileSystem",
                                   "FileNotFound", "ErrBackupFileTypeError", path, type.error()),
                      type.error()));
  }
  if (*type == utils::kRegular) return ProcessFileOpration(transactionID, path, ctx, ahead);
  if (*type == utils::kDirectory) {
    if (skipFolders) return Ok();
    return ProcessDirectory(transactionID, path, ctx);
  }
  status.LastActionStatusError.push_back("Unable to perform backup opration on " + std::string(path));
  return Fail(fmt::Sprintf("%s | %s | %s: Unable to perform backup opration on %s : Error : ", "Internal", "Operational",
                           "ErrBackupError", path));
}

Status BackupImpl::ProcessDirectory(std::string_view transactionID, std::string_view folder,
                                    model::WatchdogExecutionContext& ctx) {
  auto& status = ctx.SelfhealStatus;
  const auto entries = files::ListDirectory(folder);
  if (!entries) {
    status.LastActionStatusError.push_back("failed to read directory " + std::string(folder));
    return Fail(Error(fmt::Sprintf("%s | %s | %s: failed to read directory %s; error %v", "FileSystem", "AccessDenied",
                                   "ErrBackupReadDirError", folder, entries.error()),
                      entries.error()));
  }
  std::vector<std::string> files;
  files.reserve(entries->size());
  for (const auto& entry : *entries) files.push_back(JoinPath({folder, entry.name}));
  Status done = Ok();
  auto processInOrder = [&](const std::function<SavedCopyAhead(std::size_t)>& aheadOf) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Folders inside are passed over: the backup takes one level only. A regular file, as the
      // listing said, needs no look of its own at its kind.
      done = (*entries)[i].isRegular ? ProcessFileOpration(transactionID, files[i], ctx, aheadOf(i))
                                     : ProcessPath(transactionID, files[i], true, ctx, aheadOf(i));
      if (!done) {
        status.LastActionStatusError.push_back("Error while ProcessDirectory Path ::  " + std::string(folder));
        LogAndDisplay(Timestamp(), transactionID, "Error while ProcessDirectory Path :: ", folder, ",  Filename :: ",
                      (*entries)[i].name, ", Error :: ", done.error());
        return;
      }
    }
  };
  // Nothing saved of this folder yet (a first backup): nothing to read ahead, and no thread to start.
  if (!utils::PathExists(SavedCopyPath(SplitFullPath(folder, utils::Run().korvalisDirectory, nullptr)))) {
    nothingSaved_ = true;
    processInOrder([](std::size_t) { return SavedCopyAhead(); });
    nothingSaved_ = false;
    return done;
  }
  // The saved copies are read ahead on the helper thread while this thread reads the installed
  // files and does the rest in order: the two digests of each pair are taken at the same time,
  // without a hand-over per file.
  SavedCopiesAhead savedCopies(*entries, files);
  digests_.RunBeside([&] { savedCopies.ReadAll(); },
                     [&] {
                       const StopAtEnd stop(savedCopies);
                       processInOrder([&savedCopies](std::size_t i) {
                         return SavedCopyAhead([&savedCopies, i] { return savedCopies.Take(i); });
                       });
                     });
  return done;
}

PathDetails BackupImpl::getDetailsFromFullPath(std::string_view transactionID, std::string_view fullPath) {
  std::string remainder;
  PathDetails details = SplitFullPath(fullPath, utils::Run().korvalisDirectory, &remainder);
  LogAndDisplay(Timestamp(), transactionID, "getDetailsFromFullPath() path :: ", fullPath, ", strWithoutFileName :: ",
                remainder, ", fileName :: ", details.fileName, ", fileLoc :: ", details.fileLoc);
  return details;
}

utils::SavedCopyComparison BackupImpl::CompareWithSavedCopy(std::string_view file, std::string_view saved,
                                                             const std::optional<ReadAhead>& ahead) {
  if (!ahead) return utils::CompareWithSavedCopy(file, saved, digests_);
  const ReadAhead& read = *ahead;
  if (read.saved && read.file) return utils::CompareWithSavedCopy(file, saved, *read.saved, *read.file);
  if (read.saved) return utils::CompareWithSavedCopy(file, saved, *read.saved);
  // Not read ahead; the helper thread is busy with the reading, so this is done in turn.
  return utils::CompareWithSavedCopy(file, saved, utils::ReadSavedCopy(saved, std::nullopt));
}

Status BackupImpl::ProcessFileOpration(std::string_view transactionID, std::string_view file,
                                       model::WatchdogExecutionContext& ctx, const SavedCopyAhead& ahead) {
  auto& status = ctx.SelfhealStatus;
  const std::string source(file);
  LogAndDisplay(Timestamp(), transactionID, "ProcessFileOpration() operation started for : ", source);
  const PathDetails details = getDetailsFromFullPath(transactionID, source);
  if (SkippedAsLog(details.fileName)) {
    LogAndDisplay(Timestamp(), transactionID, "Skipping backup for log file : ", details.fileName);
    return Ok();
  }
  if (utils::IsOwnWorkingName(details.fileName)) {
    // A copy being written, a file an install staged or set aside: never an agent file.
    LogAndDisplay(Timestamp(), transactionID, "Skipping the watchdog's own working file : ", details.fileName);
    return Ok();
  }

  const std::string target = SavedCopyPath(details);
  std::optional<ReadAhead> read;
  if (ahead && !nothingSaved_) read = ahead();
  // A saved copy that the reading ahead opened is there: no look of its own.
  const bool opened = read && read->saved && !read->saved->unopened;
  const bool existed = !nothingSaved_ && (opened || utils::PathExists(target));
  if (existed) {
    LogAndDisplay(transactionID, "File already exists : ", details.fileName);
    const auto [savedReadable, same] = CompareWithSavedCopy(source, target, read);
    // A saved copy that cannot be read (an empty digest, which every source would match) counts as
    // changed: it is copied again instead of being kept for ever.
    if (!savedReadable) {
      status.LastActionStatusError.push_back("Issue observed while calculating checksum for " + target);
      LogAndDisplay(Timestamp(), transactionID, "Saved copy cannot be read, copying again : ", target);
    } else if (same.error) {
      // A changed file lands here too: a mismatch comes back as an error.
      status.LastActionStatusError.push_back("Issue observed while calculating checksum for " + source);
      LogAndDisplay(Timestamp(), transactionID, "Issue observed while calculating checksum for ", source, ":: due to ",
                    *same.error);
    } else if (same.value) {
      LogAndDisplay(Timestamp(), transactionID, "Skipping file as checksum matches ", source);
      return Ok();
    }
  } else {
    LogAndDisplay(Timestamp(), transactionID, "Attempting to create full path to copy file : ", target);
    std::string parent = DirName(target);
    if (parent != madeFolder_) {
      if (Status made = files::CreateDirectories(parent, std::filesystem::perms(0755)); !made) {
        status.LastActionStatusError.push_back("failed to create path " + parent);
        return Fail(Error(fmt::Sprintf("failed to create path %s: %v", parent, made.error()), made.error()));
      }
      madeFolder_ = std::move(parent);
    }
  }

  if (!location_.empty() && !locationMarked_) {
    if (Status marked = MarkIncomplete(location_); !marked) {
      status.LastActionStatusError.push_back("Backup state could not be written: " + marked.error().Message());
      return Fail(Error("the backup state could not be written, so the saved copy is left as it is: " +
                            marked.error().Message(),
                        marked.error()));
    }
    locationMarked_ = true;
  }
  if (Status copied = utils::CopyFile(source, target, existed ? utils::Destination::kLookUp : utils::Destination::kAbsent);
      !copied) {
    status.LastActionStatusError.push_back("Failed File copy from " + source + " to " + target);
    return Fail(Error(fmt::Sprintf("%s: failed File copy from %s to %s; error %v", "ErrCopyBackupFileError", source,
                                   target, copied.error()),
                      copied.error()));
  }
  status.LastActionStatus.push_back("File backup from " + source + " to " + target + " is completed.");
  LogAndDisplay(Timestamp(), transactionID, "File backup from ", source, " to ", target, " is completed.");
  return Ok();
}

}  // namespace wd::services::backup
