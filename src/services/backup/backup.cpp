// The backup store, and the Windows path-text rules that it and the backup-based restore share.
#include "services/backup/backup.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/remove_tree.h"
#include "common/fmt/fmt.h"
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

// The fewest entries of a folder whose comparisons are shared with the other thread.
constexpr std::size_t kFilesWorthAHelper = 8;

bool SkippedAsLog(std::string_view fileName) { return fileName.find(".log") != std::string_view::npos; }

/// The comparisons of a folder's files with their saved copies, shared by two threads. One takes
/// the files in the folder's order (Take) and compares each itself unless it was compared already;
/// the other compares from the folder's end back (CompareFromTheEnd), those the first has not
/// reached, so that the two finish the folder together. Neither waits for the other but for the
/// one file both reach last.
class ComparisonsAhead {
 public:
  /// The folder's entries and the path of each. Both outlive this.
  ComparisonsAhead(const std::vector<files::DirEntry>& entries, const std::vector<std::string>& files)
      : entries_(entries), files_(files), compared_(files.size()), state_(files.size()) {}

  void CompareFromTheEnd(utils::ComparisonBlocks& blocks) {
    try {
      for (std::size_t j = files_.size(); j-- > 0 && !stopping_.load(std::memory_order_relaxed);) {
        // Only a regular file that is not a log has a comparison; the taker does the rest.
        if (!entries_[j].isRegular) continue;
        const PathDetails details = SplitFullPath(files_[j], utils::Run().korvalisDirectory, nullptr);
        if (SkippedAsLog(details.fileName)) continue;
        const std::string saved = SavedCopyPath(details);
        {
          std::lock_guard lock(mutex_);
          if (j < taken_) return;
          state_[j] = State::kComparing;
        }
        utils::ContentComparison compared = utils::CompareContents(files_[j], saved, blocks);
        std::lock_guard lock(mutex_);
        compared_[j] = std::move(compared);
        state_[j] = State::kCompared;
        changed_.notify_one();
      }
    } catch (...) {
      // Out of memory: what was under way counts as not begun, and the taker compares it.
      std::lock_guard lock(mutex_);
      for (State& state : state_) {
        if (state == State::kComparing) state = State::kUntouched;
      }
      changed_.notify_one();
    }
  }

  /// Entry `i`'s comparison when the other thread made it (waited for while under way); none when
  /// the caller is to make it.
  std::optional<utils::ContentComparison> Take(std::size_t i) {
    std::unique_lock lock(mutex_);
    taken_ = i + 1;  // from here the other thread begins no entry up to this one
    changed_.wait(lock, [&] { return state_[i] != State::kComparing; });
    if (state_[i] != State::kCompared) return std::nullopt;
    return std::move(compared_[i]);
  }

  /// The other thread ends after the entry at hand.
  void Stop() { stopping_.store(true, std::memory_order_relaxed); }

 private:
  enum class State : unsigned char { kUntouched, kComparing, kCompared };

  const std::vector<files::DirEntry>& entries_;
  const std::vector<std::string>& files_;
  std::vector<std::optional<utils::ContentComparison>> compared_;
  std::vector<State> state_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t taken_ = 0;  // entries the taker has reached
  std::atomic<bool> stopping_{false};
};

/// The copies of a folder of which nothing is saved yet (a first backup), shared by two threads.
/// One takes the files in the folder's order and does everything but the copying ahead: the run
/// log's lines, the status record, the saved folder, the backup state, every failure, in the order
/// of one file after the other. The other copies from the folder's end back the files the first has
/// not reached, and tells nothing. It is used only once the location is marked incomplete, and
/// begins once the saved folder is made. A copy it could not make is made again in its turn by the
/// taker, so that what is reported is what the taker's own copy meets. After a failure the taker
/// first takes back the copies made of later files: the saved folder then holds what a backup of
/// one file after the other holds there, and a copy that failed for want of the space they took is
/// tried once more.
class CopiesAhead {
 public:
  /// The folder's entries and the path of each; both outlive this. Made on the taker's thread.
  CopiesAhead(const std::vector<files::DirEntry>& entries, const std::vector<std::string>& files)
      : entries_(entries), files_(files), made_(files.size()), state_(files.size()), taker_(std::this_thread::get_id()) {}

  void CopyFromTheEnd() {
    {
      // Run by the taker itself before its own work (no thread to be had), this copies nothing.
      std::unique_lock lock(mutex_);
      if (std::this_thread::get_id() == taker_) return;
      changed_.wait(lock, [&] { return folderMade_ || ending_; });
      if (ending_) return;
    }
    std::size_t j = files_.size();
    try {
      while (j-- > 0) {
        // Only a regular file that the backup saves; the taker does the rest, and logs the skipped.
        if (!entries_[j].isRegular) continue;
        const PathDetails details = SplitFullPath(files_[j], utils::Run().korvalisDirectory, nullptr);
        if (SkippedAsLog(details.fileName) || utils::IsOwnWorkingName(details.fileName)) continue;
        std::string target = SavedCopyPath(details);
        {
          std::lock_guard lock(mutex_);
          if (j < taken_ || ending_) return;
          state_[j] = State::kCopying;
          made_[j].target = std::move(target);
        }
        Made& made = made_[j];
        const Status copied =
            utils::CopyFileWithoutLogging(files_[j], made.target, utils::Destination::kAbsent, made.sourceCloseFailure);
        std::lock_guard lock(mutex_);
        state_[j] = copied ? State::kCopied : State::kUntouched;
        changed_.notify_all();
      }
    } catch (...) {
      // Out of memory: what was under way counts as not begun (a copy that failed removed what it
      // wrote), and the taker copies it.
      std::lock_guard lock(mutex_);
      for (State& state : state_) {
        if (state == State::kCopying) state = State::kUntouched;
      }
      changed_.notify_all();
    }
  }

  /// The saved folder is there: the other thread may write its copies under their working names.
  void FolderMade() { Set(folderMade_); }

  /// Entry `i`'s copy from `source` to `target`: the one the other thread made whole (waited for
  /// while under way), else one made now.
  Status Copy(std::size_t i, const std::string& source, const std::string& target) {
    std::optional<Error> madeCloseFailure;
    bool made = false;
    {
      std::unique_lock lock(mutex_);
      taken_ = std::max(taken_, i + 1);  // from here the other thread begins no entry up to this one
      changed_.wait(lock, [&] { return state_[i] != State::kCopying; });
      if (state_[i] == State::kCopied && made_[i].target == target) {
        state_[i] = State::kTaken;
        made = true;
        madeCloseFailure = std::move(made_[i].sourceCloseFailure);
      }
    }
    if (made) {
      if (madeCloseFailure) utils::LogSourceCloseFailure(source, *madeCloseFailure);
      return Ok();
    }
    std::optional<Error> sourceCloseFailure;
    Status copied = utils::CopyFileWithoutLogging(source, target, utils::Destination::kAbsent, sourceCloseFailure);
    if (!copied && TakeBackLaterCopies(i)) return utils::CopyFile(source, target, utils::Destination::kAbsent);
    if (sourceCloseFailure) utils::LogSourceCloseFailure(source, *sourceCloseFailure);
    return copied;
  }

  /// After entry `i` failed: the other thread ends, and the copies it made of later entries are
  /// removed (one that cannot be, a whole copy, stays and is used); true when any was removed.
  bool TakeBackLaterCopies(std::size_t i) {
    std::unique_lock lock(mutex_);
    ending_ = true;
    taken_ = files_.size();
    changed_.notify_all();
    changed_.wait(lock, [&] { return std::none_of(state_.begin(), state_.end(), [](State s) { return s == State::kCopying; }); });
    if (tookBack_) return false;
    tookBack_ = true;
    bool removed = false;
    for (std::size_t j = i + 1; j < files_.size(); ++j) {
      if (state_[j] != State::kCopied) continue;
      if (platform::RemoveEntryWithoutFollowingLinks(NativePath(made_[j].target))) {
        state_[j] = State::kUntouched;
        removed = true;
      }
    }
    return removed;
  }

  /// The taker is done: the other thread ends after the entry at hand.
  void Stop() { Set(ending_); }

 private:
  enum class State : unsigned char { kUntouched, kCopying, kCopied, kTaken };
  struct Made {
    std::string target;
    std::optional<Error> sourceCloseFailure;
  };

  void Set(bool& flag) {
    std::lock_guard lock(mutex_);
    flag = true;
    changed_.notify_all();
  }

  const std::vector<files::DirEntry>& entries_;
  const std::vector<std::string>& files_;
  std::vector<Made> made_;
  std::vector<State> state_;
  const std::thread::id taker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t taken_ = 0;    // entries the taker has reached
  bool folderMade_ = false;  // the saved folder is there
  bool ending_ = false;      // the taker is done or failed: nothing more is begun
  bool tookBack_ = false;
};

/// Ends the work ahead when the taker is done, also when it stops early or throws.
template <class Ahead>
class StopAtEnd {
 public:
  explicit StopAtEnd(Ahead& ahead) : ahead_(ahead) {}
  ~StopAtEnd() { ahead_.Stop(); }
  StopAtEnd(const StopAtEnd&) = delete;
  StopAtEnd& operator=(const StopAtEnd&) = delete;

 private:
  Ahead& ahead_;
};

}  // namespace

std::string BackupRoot() { return utils::Run().korvalisDirectory + "\\plugin\\watchdog\\backup"; }

bool SamePath(std::string_view a, std::string_view b) { return EqualFoldASCII(CleanPath(a), CleanPath(b)); }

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
  locationSaved_ = false;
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
    if (Status written = MarkOnlyIncomplete(config.value.BackupLocation); !written) {
      status.LastActionStatusError.push_back("Backup state could not be written: " + written.error().Message());
      return Fail(written.error());
    }
    incomplete = config.value.BackupLocation;
  }
  auto markedIn = [](const std::vector<std::string>& list, std::string_view location) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& marked) { return SamePath(marked, location); });
  };
  // Each location with nothing saved yet will change: they are marked in one durable write now,
  // instead of one each before its first file. Each is whole again once saved; the marks of the
  // whole ones go in the next write the backup makes anyway, or at its end: until then a stop
  // leaves them marked, and the next backup finds them whole and says so.
  whole_.clear();
  const auto& locations = config.value.BackupLocation;
  std::vector<std::string> markedAhead;
  // Whether each location's saved copy was there at the start: one that was stays (the backup
  // removes no saved folder), so its folder's backup need not look again.
  std::vector<bool> savedAtStart(locations.size(), false);
  for (std::size_t index = 0; index < locations.size(); ++index) {
    const std::string& entry = locations[index];
    if (!InsideInstallation(entry)) continue;
    savedAtStart[index] = utils::PathExists(BackupRoot() + "\\" + entry);
    if (!savedAtStart[index] && !markedIn(*incomplete, entry) && !markedIn(markedAhead, entry)) markedAhead.push_back(entry);
  }
  // One that cannot be written here is met again, and named, at the location's first file.
  if (!markedAhead.empty() && UpdateMarks(markedAhead, {})) {
    incomplete->insert(incomplete->end(), markedAhead.begin(), markedAhead.end());
  } else {
    markedAhead.clear();
  }
  const LocationScope scope(location_);
  for (std::size_t index = 0; index < locations.size(); ++index) {
    const std::string& entry = locations[index];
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
      // Nothing of it was saved, nor changed.
      if (markedIn(markedAhead, entry)) whole_.push_back(entry);
      continue;
    }
    location_ = entry;
    locationMarked_ = markedIn(*incomplete, entry);
    // A copy a stopped backup left, or a name an earlier version saved, is never kept as the
    // agent's: one listing of the saved folder, which holds few files.
    RemoveOwnWorkingFiles(BackupRoot() + "\\" + entry, ctx);
    locationSaved_ = savedAtStart[index];
    const Status done = ProcessPath(transactionID, path, false, ctx);
    locationSaved_ = false;
    if (!done) {
      LogAndDisplay(Timestamp(), transactionID, "Backup Issue ", done.error());
      status.LastActionStatusError.push_back("Backup Issue");
      // This location stays marked; those marked ahead and not begun have not changed.
      for (std::size_t later = index + 1; later < locations.size(); ++later) {
        if (markedIn(markedAhead, locations[later]) && !SamePath(locations[later], entry)) whole_.push_back(locations[later]);
      }
      (void)WriteWholeMarks(transactionID, ctx);
      return done;
    }
    if (locationMarked_) whole_.push_back(entry);
  }
  return WriteWholeMarks(transactionID, ctx);
}

Status BackupImpl::WriteWholeMarks(std::string_view transactionID, model::WatchdogExecutionContext& ctx) {
  if (whole_.empty()) return Ok();
  const Status written = UpdateMarks({}, whole_);
  whole_.clear();
  if (!written) {
    LogAndDisplay(Timestamp(), transactionID, "Backup state could not be written : ", written.error());
    ctx.SelfhealStatus.LastActionStatusError.push_back("Backup state could not be written: " + written.error().Message());
  }
  return written;
}

Status BackupImpl::ProcessPath(std::string_view transactionID, std::string_view path, bool skipFolders,
                               model::WatchdogExecutionContext& ctx, const SavedCopyAhead& ahead,
                               const CopyAhead& copyAhead) {
  auto& status = ctx.SelfhealStatus;
  const auto type = utils::CheckFileType(path);
  if (!type) {
    status.LastActionStatusError.push_back("Provided " + std::string(path) + " is not file or directory");
    return Fail(Error(fmt::Sprintf("%s | %s | %s: Provided %s is not file or directory : Error : %+v", "FileSystem",
                                   "FileNotFound", "ErrBackupFileTypeError", path, type.error()),
                      type.error()));
  }
  if (*type == utils::kRegular) return ProcessFileOpration(transactionID, path, ctx, ahead, copyAhead);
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
  CopiesAhead* copies = nullptr;  // while a first backup's files are copied on two threads
  auto processInOrder = [&](const std::function<SavedCopyAhead(std::size_t)>& aheadOf) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      const CopyAhead copyAhead =
          copies == nullptr ? CopyAhead()
                            : CopyAhead([copies, i](const std::string& source, const std::string& target) {
                                return copies->Copy(i, source, target);
                              });
      // Folders inside are passed over: the backup takes one level only. A regular file, as the
      // listing said, needs no look of its own at its kind.
      done = (*entries)[i].isRegular ? ProcessFileOpration(transactionID, files[i], ctx, aheadOf(i), copyAhead)
                                     : ProcessPath(transactionID, files[i], true, ctx, aheadOf(i), copyAhead);
      if (!done) {
        if (copies != nullptr) (void)copies->TakeBackLaterCopies(i);
        status.LastActionStatusError.push_back("Error while ProcessDirectory Path ::  " + std::string(folder));
        LogAndDisplay(Timestamp(), transactionID, "Error while ProcessDirectory Path :: ", folder, ",  Filename :: ",
                      (*entries)[i].name, ", Error :: ", done.error());
        return;
      }
    }
  };
  auto none = [](std::size_t) { return SavedCopyAhead(); };
  // Nothing saved of this folder yet (a first backup): nothing to compare. With enough files to
  // share, and the location marked incomplete already (as the backup's start marks every location
  // with nothing saved), the other thread copies from the folder's end while this one goes on in
  // order: no saved file may change before the mark.
  if (!locationSaved_ && !utils::PathExists(SavedCopyPath(SplitFullPath(folder, utils::Run().korvalisDirectory, nullptr)))) {
    nothingSaved_ = true;
    if (files.size() < kFilesWorthAHelper || (!location_.empty() && !locationMarked_)) {
      processInOrder(none);
    } else {
      CopiesAhead ahead(*entries, files);
      copies = &ahead;
      folderMade_ = [&ahead] { ahead.FolderMade(); };
      struct Forget {
        std::function<void()>& folderMade;
        ~Forget() { folderMade = nullptr; }
      } const forget{folderMade_};
      helper_.RunBeside([&] { ahead.CopyFromTheEnd(); },
                        [&] {
                          const StopAtEnd stop(ahead);
                          processInOrder(none);
                        });
      copies = nullptr;
    }
    nothingSaved_ = false;
    return done;
  }
  // A folder of a few files is compared on this thread alone: handing work to the other thread
  // and waiting for it to finish would cost more than the few comparisons it could take over.
  if (files.size() < kFilesWorthAHelper) {
    processInOrder(none);
    return done;
  }
  // The other thread compares from the folder's end while this one takes the files in order,
  // comparing those not yet compared and doing the rest: no hand-over per file.
  ComparisonsAhead comparisons(*entries, files);
  helper_.RunBeside([&] { comparisons.CompareFromTheEnd(helperBlocks_); },
                    [&] {
                      const StopAtEnd stop(comparisons);
                      processInOrder([&comparisons](std::size_t i) {
                        return SavedCopyAhead([&comparisons, i] { return comparisons.Take(i); });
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

utils::ContentComparison BackupImpl::CompareWithSavedCopy(std::string_view file, std::string_view saved,
                                                           const SavedCopyAhead& ahead) {
  if (ahead) {
    if (auto compared = ahead()) return std::move(*compared);
  }
  return utils::CompareContents(file, saved, blocks_);
}

Status BackupImpl::ProcessFileOpration(std::string_view transactionID, std::string_view file,
                                       model::WatchdogExecutionContext& ctx, const SavedCopyAhead& ahead,
                                       const CopyAhead& copyAhead) {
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
  std::optional<utils::ContentComparison> compared;
  if (!nothingSaved_) compared = CompareWithSavedCopy(source, target, ahead);
  // A saved copy that the comparison opened is there: no look of its own.
  const bool existed = compared && (!compared->savedUnopened || utils::PathExists(target));
  if (existed) {
    LogAndDisplay(transactionID, "File already exists : ", details.fileName);
    const auto [savedReadable, same] = utils::CompareWithSavedCopy(source, target, *compared);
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
    if (folderMade_) folderMade_();
  }

  if (!location_.empty() && !locationMarked_) {
    // The marks of the locations saved whole so far go in the same write.
    if (Status marked = UpdateMarks({location_}, whole_); !marked) {
      status.LastActionStatusError.push_back("Backup state could not be written: " + marked.error().Message());
      return Fail(Error("the backup state could not be written, so the saved copy is left as it is: " +
                            marked.error().Message(),
                        marked.error()));
    }
    locationMarked_ = true;
    whole_.clear();
  }
  // A file with no saved copy may have been copied by the other thread already.
  if (Status copied = copyAhead && !existed
                          ? copyAhead(source, target)
                          : utils::CopyFile(source, target, existed ? utils::Destination::kLookUp : utils::Destination::kAbsent);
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
