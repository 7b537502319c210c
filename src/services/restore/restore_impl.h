// The restore service's implementation: the orchestration (Perform), the package restore of one
// component and, beneath it, the backup-based restore.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "common/runtime/logger/logger.h"
#include "model/dependencies.h"
#include "model/execution_context.h"
#include "model/services.h"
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

  /// Copies the component's saved files (the backup root's folder or file named by the component
  /// key, "plugin\asset" included) back under the Korvalis directory. Of "config" only the files
  /// that are broken are put back: missing, a ".json" file that does not read as JSON, or one whose
  /// health check failed in this run; the others are kept (logged). Fails, recording the failure,
  /// when the component has no backup, the first file or folder cannot be restored, or the signer
  /// rule kept a saved file out; files restored before stay restored.
  Status performBackupRestore(std::string_view transactionID, std::string_view component,
                              model::WatchdogExecutionContext& ctx);
  /// A saved file is restored, a saved folder with everything below it; anything else fails.
  Status ProcessPathToRestore(std::string_view transactionID, std::string_view path, model::WatchdogExecutionContext& ctx);
  /// Every entry of the folder by name, descending into sub-folders; stops at the first failure.
  Status ProcessDirectoryToRestore(std::string_view transactionID, std::string_view folder,
                                   model::WatchdogExecutionContext& ctx);
  /// Copies one saved file over its place under the Korvalis directory, creating missing folders.
  /// An executable or DLL that the signer rule refuses is not restored and the walk goes on; the
  /// component's restore then fails at its end. An intact configuration file is kept.
  Status ProcessFileOprationToRestore(std::string_view transactionID, std::string_view file,
                                      model::WatchdogExecutionContext& ctx);

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies& Dep;
  /// The signer rule of this run's repairs, package and backup alike.
  SignerPins Pins;

 private:
  std::string backupComponent_;  ///< the component whose backup is being restored
  std::optional<Error> refused_;  ///< the first saved file of it that the signer rule kept out
};

std::unique_ptr<model::RestoreService> GetRestoreService(model::WatchdogServiceDependencies& dep);

}  // namespace wd::services::restore
