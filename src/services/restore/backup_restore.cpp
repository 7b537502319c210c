// The backup-based restore: the mirror of the backup store, descending to any depth.
#include "services/restore/backup_restore.h"

#include <filesystem>
#include <string>

#include "base/files.h"
#include "common/fmt/fmt.h"
#include "utils/files.h"
#include "utils/run.h"

namespace wd::services::restore {

using utils::LogAndDisplay;
using utils::Timestamp;

backup::PathDetails getDetailsFromFullPathToRestore(std::string_view transactionID, std::string_view fullPath,
                                                    model::WatchdogExecutionContext& /*ctx*/) {
  std::string remainder;
  backup::PathDetails details = backup::SplitFullPath(fullPath, backup::BackupRoot(), &remainder);
  LogAndDisplay(Timestamp(), transactionID, "getDetailsFromFullPathToRestore() path :: ", fullPath,
                ", strWithoutFileName :: ", remainder, ", fileName :: ", details.fileName, ", fileLoc :: ",
                details.fileLoc);
  return details;
}

Status RestoreImpl::performBackupRestore(std::string_view transactionID, std::string_view component,
                                         model::WatchdogExecutionContext& ctx) {
  LogAndDisplay(Timestamp(), "Performing backup-based restore for component: ", component);
  const std::string backupPath = utils::Run().korvalisDirectory + "\\plugin\\watchdog\\backup\\" + std::string(component);
  backupComponent_ = component;
  LogAndDisplay(transactionID, "BackupPath :: ", backupPath);
  Status restored = ProcessPathToRestore(transactionID, backupPath, ctx);
  if (restored) return restored;
  LogAndDisplay(transactionID, "Restoration Issue ", restored.error().Message());
  ctx.SelfhealStatus.LastActionStatusError.push_back("Restoration Issue" + restored.error().Message());
  return restored;
}

Status RestoreImpl::ProcessPathToRestore(std::string_view transactionID, std::string_view path,
                                         model::WatchdogExecutionContext& ctx) {
  auto& status = ctx.SelfhealStatus;
  const auto type = utils::CheckFileType(path);
  if (!type) {
    // A component without a backup folder ends here.
    status.LastActionStatusError.push_back("Provided " + std::string(path) + ": is not file or directory : Error : " +
                                           type.error().Message());
    return Fail(Error(fmt::Sprintf("%s | %s | %s: Provided %s is not file or directory : Error : %+v", "FileSystem",
                                   "FileNotFound", "ErrBackupFileTypeError", path, type.error()),
                      type.error()));
  }
  if (*type == utils::kRegular) return ProcessFileOprationToRestore(transactionID, path, ctx);
  if (*type == utils::kDirectory) return ProcessDirectoryToRestore(transactionID, path, ctx);
  status.LastActionStatusError.push_back("Unable to perform backup opration on" + std::string(path) + ": Error : ");
  return Fail(fmt::Sprintf("%s | %s | %s: Unable to perform backup opration on %s : Error : ", "Internal", "Operational",
                           "ErrBackupError", path));
}

Status RestoreImpl::ProcessDirectoryToRestore(std::string_view transactionID, std::string_view folder,
                                              model::WatchdogExecutionContext& ctx) {
  auto& status = ctx.SelfhealStatus;
  const auto entries = files::ListDirectory(folder);
  if (!entries) {
    status.LastActionStatusError.push_back(", failed to read directory " + std::string(folder) + ": error : " +
                                           entries.error().Message());
    return Fail(Error(fmt::Sprintf("%s | %s | %s: failed to read directory %s; error %v", "FileSystem", "AccessDenied",
                                   "ErrBackupReadDirError", folder, entries.error()),
                      entries.error()));
  }
  for (const auto& entry : *entries) {
    if (Status done = ProcessPathToRestore(transactionID, backup::JoinPath({folder, entry.name}), ctx); !done) {
      status.LastActionStatusError.push_back(", failed to read directory " + std::string(folder) + ": error : " +
                                             done.error().Message());
      LogAndDisplay(transactionID, "Error while ProcessDirectoryToRestore Path :: ", folder, ",  Filename :: ",
                    entry.name);
      return done;
    }
  }
  return Ok();
}

Status RestoreImpl::ProcessFileOprationToRestore(std::string_view transactionID, std::string_view file,
                                                 model::WatchdogExecutionContext& ctx) {
  auto& status = ctx.SelfhealStatus;
  const std::string source(file);
  LogAndDisplay(transactionID, "ProcessFileOprationToRestore() Operation Started For ", source);
  const backup::PathDetails details = getDetailsFromFullPathToRestore(transactionID, source, ctx);
  const std::string target = utils::Run().korvalisDirectory + details.fileLoc + "\\" + details.fileName;

  // A saved executable signed by someone else than the file it replaces stays out; the component's
  // other files are still restored.
  if (Status kept = Pins.Check(backupComponent_, source, target, ctx); !kept) return Ok();

  if (!utils::PathExists(target)) {
    LogAndDisplay(Timestamp(), transactionID, "Attempting to create full path to copy file : ", target);
    const std::string parent = backup::DirName(target);
    if (Status made = files::CreateDirectories(parent, std::filesystem::perms(0755)); !made) {
      status.LastActionStatusError.push_back("failed to create path " + parent + ": " + made.error().Message());
      return Fail(Error(fmt::Sprintf("failed to create path %s: %v", parent, made.error()), made.error()));
    }
  }
  // An existing file is overwritten: no digest comparison and no log-file rule on this side.
  if (Status copied = utils::CopyFile(source, target); !copied) {
    status.LastActionStatusError.push_back("failed File copy from " + source + " to " + target + "; error " +
                                           copied.error().Message());
    return Fail(Error(fmt::Sprintf("%s: failed File copy from %s to %s; error %v", "ErrCopyBackupFileError", source,
                                   target, copied.error()),
                      copied.error()));
  }
  status.LastActionStatus.push_back("File restoration from " + source + " to " + target + " is completed.");
  LogAndDisplay(transactionID, "File restoration from ", source, " to ", target, " is completed.");
  return Ok();
}

}  // namespace wd::services::restore
