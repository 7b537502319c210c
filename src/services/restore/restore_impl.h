// The restore service's implementation: the orchestration (Perform), the package restore of one
// component and, beneath it, the backup-based restore.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "common/runtime/logger/logger.h"
#include "model/dependencies.h"
#include "model/execution_context.h"
#include "model/services.h"
#include "services/restore/package_install.h"
#include "services/restore/signer_pins.h"

namespace wd::services::restore {

class RestoreImpl final : public model::RestoreService {
 public:
  explicit RestoreImpl(model::WatchdogServiceDependencies& dep) : Logger(logger::Get()), Dep(dep) {}

  Status Perform(std::string_view transactionID, const model::ComponentMap& components,
                 model::WatchdogExecutionContext& ctx) override;
  /// The component's files from its release package, falling back to the backup at any failure;
  /// the result is the package path's success or the backup-based restore's result.
  Status PerformRestore(std::string_view transactionID, std::string_view component, model::WatchdogExecutionContext& ctx);

  /// Puts the component's saved files (the backup root's folder or file named by the component key,
  /// "plugin\asset" included) back under the Korvalis directory, whole or not at all: every saved
  /// file is checked first (the signer rule, each held open from its check to its copy), then they
  /// go in together through the package install and its journal. Of "config" only the files that
  /// are broken are put back: missing, a ".json" file that does not read as JSON, or one whose
  /// health check failed in this run; the others are kept (logged). The program's own working
  /// names in the backup are removed, never restored. Fails, recording the failure, with nothing of
  /// the component changed, when the component has no backup or only one a backup left part way, a
  /// file or folder cannot be read, the signer rule keeps a saved file out, or the install fails.
  Status performBackupRestore(std::string_view transactionID, std::string_view component,
                              model::WatchdogExecutionContext& ctx);
  /// A saved file is planned, a saved folder with everything below it; anything else fails.
  Status ProcessPathToRestore(std::string_view transactionID, std::string_view path, model::WatchdogExecutionContext& ctx);
  /// Every entry of the folder by name, descending into sub-folders; stops at the first failure.
  Status ProcessDirectoryToRestore(std::string_view transactionID, std::string_view folder,
                                   model::WatchdogExecutionContext& ctx);
  /// Plans one saved file's return to its place under the Korvalis directory, held open once the
  /// signer rule passed it. One the rule refuses is noted and the walk goes on, so that every
  /// refusal is named; the component's restore then fails. An intact configuration file is kept.
  Status ProcessFileOprationToRestore(std::string_view transactionID, std::string_view file,
                                      model::WatchdogExecutionContext& ctx);

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies& Dep;
  /// The signer rule of this run's repairs, package and backup alike.
  SignerPins Pins;

 private:
  std::string backupComponent_;  ///< the component whose backup is being restored
  std::optional<Error> refused_;  ///< the first saved file of it that the signer rule kept out
  std::string planRoot_;          ///< the saved folder the files to restore lie below
  HeldFiles plan_;                ///< the saved files to restore, by their path below planRoot_, held
  std::vector<std::pair<std::string, std::string>> planned_;  ///< each one's saved path and target
};

std::unique_ptr<model::RestoreService> GetRestoreService(model::WatchdogServiceDependencies& dep);

}  // namespace wd::services::restore
