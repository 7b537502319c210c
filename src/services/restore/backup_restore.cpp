// The backup-based restore: the mirror of the backup store, descending to any depth.
#include "services/restore/backup_restore.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "common/fmt/fmt.h"
#include "common/json/json.h"
#include "model/agent.h"
#include "platform/opened_file.h"
#include "platform/remove_tree.h"
#include "services/backup/backup_state.h"
#include "services/restore/package_install.h"
#include "utils/eventlog.h"
#include "utils/files.h"
#include "utils/run.h"

namespace wd::services::restore {

using utils::LogAndDisplay;
using utils::Timestamp;

namespace {

constexpr std::string_view kConfigComponent = "config";

// The configuration files the health check judges, with the problems that name each of them.
struct JudgedConfig {
  std::string_view suffix;
  std::uint32_t problems[2];  ///< 0: none
};
constexpr JudgedConfig kJudgedConfigs[] = {
    {model::agent::kCoreConfig, {utils::event::kEndpointIDMissing, utils::event::kCommunicationURLMissing}},
    {model::agent::kStaticConfig, {utils::event::kStaticConfigIncomplete, 0}},
    {model::agent::kPluginConfig, {utils::event::kPluginConfigIncomplete, 0}},
    {model::agent::kScheduleConfig, {utils::event::kScheduleConfigIncomplete, 0}},
};

// Whether this run's health check recorded the problem. The context also holds the problems loaded
// from the restore file, which only their times would tell apart, and a clock set back during
// the run's start-up delay makes a problem found now look older than the run.
bool FailedInThisRun(const model::WatchdogExecutionContext& ctx, std::uint32_t problem) {
  return ctx.RecordedInThisRun(problem);
}

// Why a live configuration file is put back from its saved copy, or nothing when it is intact. The
// backup is as old as the last healthy check: an intact file is the same or newer (the agent
// changes its manifest and settings as it runs), and putting the saved one over it turns those
// changes back.
std::optional<std::string> WhyRestoreConfig(const std::string& target, const model::WatchdogExecutionContext& ctx) {
  if (!utils::PathExists(target)) return "missing";
  if (HasSuffixFoldASCII(target, ".json")) {
    auto bytes = json::ReadAllBytes(target);
    if (!bytes || !json::ParseFirst(*bytes)) return "not readable as JSON";
  }
  for (const auto& judged : kJudgedConfigs) {
    if (!EqualFoldASCII(target, utils::Run().korvalisDirectory + std::string(judged.suffix))) continue;
    for (std::uint32_t problem : judged.problems) {
      if (problem != 0 && FailedInThisRun(ctx, problem)) return "its health check failed";
    }
  }
  return std::nullopt;
}

}  // namespace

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
  refused_.reset();
  plan_.clear();
  planned_.clear();
  LogAndDisplay(transactionID, "BackupPath :: ", backupPath);
  auto failed = [&](const Error& why) {
    LogAndDisplay(transactionID, "Restoration Issue ", why.Message());
    ctx.SelfhealStatus.LastActionStatusError.push_back("Restoration Issue" + why.Message());
    return Fail(why);
  };
  // A saved copy that a backup left part way is a mix of two states of the component.
  if (const auto why = backup::IncompleteCovering(component)) {
    return failed(Error("the backup of " + std::string(component) + " is not used: " + *why));
  }
  // Every saved file is checked first, each held open from its check to its copy; then the
  // component goes in whole through the install, or nothing of it changes.
  const auto type = utils::CheckFileType(backupPath);
  planRoot_ = type && *type == utils::kRegular ? backup::DirName(backupPath) : backupPath;
  Status restored = ProcessPathToRestore(transactionID, backupPath, ctx);
  // A saved file kept out leaves the component without it: nothing of it is restored.
  if (restored && refused_) restored = Fail(*refused_);
  if (restored && !plan_.empty()) {
    const std::string destination =
        utils::Run().korvalisDirectory + planRoot_.substr(backup::BackupRoot().size());
    if (Status installed = installHeldFiles(planRoot_, destination, plan_, ctx); !installed) {
      ctx.SelfhealStatus.LastActionStatusError.push_back("failed File copy from " + planRoot_ + " to " + destination +
                                                         "; error " + installed.error().Message());
      restored = Fail(Error(fmt::Sprintf("%s: failed File copy from %s to %s; error %v", "ErrCopyBackupFileError",
                                         planRoot_, destination, installed.error()),
                            installed.error()));
    }
  }
  plan_.clear();  // closed: the files are the backup's again
  if (!restored) return failed(restored.error());
  for (const auto& [source, target] : planned_) {
    ctx.SelfhealStatus.LastActionStatus.push_back("File restoration from " + source + " to " + target + " is completed.");
    LogAndDisplay(transactionID, "File restoration from ", source, " to ", target, " is completed.");
  }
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
  if (utils::IsOwnWorkingName(details.fileName)) {
    // A copy a backup left part way, a file an install staged or set aside: never an agent file,
    // and never put into the installation.
    if (platform::RemoveTreeWithoutFollowingLinks(NativePath(source))) {
      LogAndDisplay(Timestamp(), transactionID, "Removed the watchdog's own working file from the backup : ", source);
    }
    return Ok();
  }

  if (backupComponent_ == kConfigComponent) {
    const auto why = WhyRestoreConfig(target, ctx);
    if (!why) {
      const std::string kept = "Kept " + target + ": intact, newer than the backup";
      LogAndDisplay(Timestamp(), transactionID, kept);
      status.LastActionStatus.push_back(kept);
      return Ok();
    }
    LogAndDisplay(Timestamp(), transactionID, "Restoring " + target + ": " + *why);
  }

  // Every saved file is judged, so that each refusal is named; one refusal keeps the whole
  // component out.
  auto held = platform::OpenedFile::Open(source);
  if (!held) {
    status.LastActionStatusError.push_back("failed File copy from " + source + " to " + target + "; error " +
                                           held.error().Message());
    return Fail(Error(fmt::Sprintf("%s: failed File copy from %s to %s; error %v", "ErrCopyBackupFileError", source,
                                   target, held.error()),
                      held.error()));
  }
  if (Status allowed = Pins.Check(backupComponent_, *held, target, ctx); !allowed) {
    if (!refused_) refused_ = allowed.error();
    return Ok();
  }
  if (!utils::PathExists(backup::DirName(target))) {
    LogAndDisplay(Timestamp(), transactionID, "Attempting to create full path to copy file : ", target);
  }
  // Its path below the folder the install walks, as the install names it.
  const std::string root = backup::CleanPath(planRoot_) + "\\";
  const std::string saved = backup::CleanPath(source);
  plan_.insert_or_assign(HasPrefixFoldASCII(saved, root) ? saved.substr(root.size()) : details.fileName, std::move(*held));
  planned_.emplace_back(source, target);
  return Ok();
}

}  // namespace wd::services::restore
