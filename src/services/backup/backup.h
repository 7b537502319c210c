// The backup store: the agent files of the configured locations, copied into the backup root in
// the watchdog's plugin folder at the same paths relative to the Korvalis directory.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/helper_thread.h"
#include "common/runtime/logger/logger.h"
#include "model/dependencies.h"
#include "utils/versioninfo.h"

namespace wd::services::backup {

/// The Korvalis directory followed by "\plugin\watchdog\backup".
std::string BackupRoot();

// Windows path texts as the program forms them: both slashes separate, a drive ("C:") or a UNC
// share ("\\host\share") leads. The restore side uses the same rules.

/// The shortest equivalent text: runs of separators collapsed, "." and ".." resolved, no trailing
/// separator (except at the root); "." for an empty result. Separators become backslashes.
std::string CleanPath(std::string_view path);
/// Whether two path texts name the same place as Windows compares names: equal once cleaned,
/// ignoring ASCII case.
bool SamePath(std::string_view a, std::string_view b);
/// The non-empty elements joined with backslashes, then cleaned; empty when all are empty.
std::string JoinPath(std::initializer_list<std::string_view> elements);
/// The last element, trailing separators ignored ("." for an empty text, "\" for only separators).
std::string BaseName(std::string_view path);
/// Everything but the last element, cleaned.
std::string DirName(std::string_view path);

/// Whether a BackupLocation entry stays inside the installation folder: a relative path with no
/// drive, share or stream name (no ":"), not rooted, and no ".." element.
bool InsideInstallation(std::string_view entry);

/// Where a file lies: its name and its folder relative to a prefix (the Korvalis directory when
/// backing up, the backup root when restoring).
struct PathDetails {
  std::string fileName;
  std::string fileLoc;
};

/// The file name of `fullPath`, and its folder with `prefix` removed from the front when the path
/// starts with it (exact, case-sensitive); `remainder` receives the path without the prefix.
PathDetails SplitFullPath(std::string_view fullPath, std::string_view prefix, std::string* remainder);

class BackupImpl final : public model::BackupService {
 public:
  explicit BackupImpl(model::WatchdogServiceDependencies& dep);

  Status Perform(std::string_view transactionID, model::WatchdogExecutionContext& ctx) override;
  /// The comparison of the file at hand with its saved copy, when another thread made it ahead
  /// (none: it is made when needed).
  using SavedCopyAhead = std::function<std::optional<utils::ContentComparison>()>;
  /// The copy of a file that has no saved copy yet (source, then target), when another thread may
  /// have made it ahead: gives the outcome of the copy, the other thread's or one made now (none:
  /// the copy is made now).
  using CopyAhead = std::function<Status(const std::string&, const std::string&)>;

  /// A file is backed up; a folder's files (one level deep) unless `skipFolders`, which makes a
  /// folder a no-op. Anything else fails.
  Status ProcessPath(std::string_view transactionID, std::string_view path, bool skipFolders,
                     model::WatchdogExecutionContext& ctx, const SavedCopyAhead& ahead = {},
                     const CopyAhead& copyAhead = {});
  /// The files directly inside the folder, by name; sub-folders are not descended into. Stops at
  /// the first failure.
  Status ProcessDirectory(std::string_view transactionID, std::string_view folder, model::WatchdogExecutionContext& ctx);
  /// Copies one file to its place under the backup root unless its name holds ".log" or the saved
  /// copy holds the same bytes (one of another size differs without a read; one that cannot be
  /// read is copied again). The lines logged are those of comparing by MD5 digests.
  Status ProcessFileOpration(std::string_view transactionID, std::string_view file, model::WatchdogExecutionContext& ctx,
                             const SavedCopyAhead& ahead = {}, const CopyAhead& copyAhead = {});
  /// The file name and its folder relative to the Korvalis directory (logged).
  PathDetails getDetailsFromFullPath(std::string_view transactionID, std::string_view fullPath);

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies& Dep;

 private:
  /// The comparison made ahead, when it was; otherwise made now.
  utils::ContentComparison CompareWithSavedCopy(std::string_view file, std::string_view saved,
                                                const SavedCopyAhead& ahead);
  /// Clears the marks of the locations saved whole (whole_) in one write; a failure is named.
  Status WriteWholeMarks(std::string_view transactionID, model::WatchdogExecutionContext& ctx);

  // Compares a folder's files from its end, or copies them when none is saved yet, while the
  // calling thread takes them in order.
  HelperThread helper_;
  // The blocks each thread compares in.
  utils::ComparisonBlocks blocks_;
  utils::ComparisonBlocks helperBlocks_;
  // The saved-copy folder this backup last made or found, so its files do not look for it again.
  std::string madeFolder_;
  // Set while a folder with nothing saved yet is backed up: none of its files has a saved copy.
  bool nothingSaved_ = false;
  // While a first backup's folder is copied on two threads: told when its saved folder is made.
  std::function<void()> folderMade_;
  // The configured location being backed up, and whether it is marked incomplete: it is marked
  // before the first of its saved files changes, and whole again when all were saved.
  std::string location_;
  bool locationMarked_ = false;
  // The location's saved copy was found at the backup's start (its folder is not looked up again).
  bool locationSaved_ = false;
  // Locations saved whole whose marks are still to be cleared.
  std::vector<std::string> whole_;
};

std::unique_ptr<model::BackupService> GetBackupService(model::WatchdogServiceDependencies& dep);

}  // namespace wd::services::backup
