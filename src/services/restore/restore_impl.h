// The restore service's implementation. The restore orchestration (its Perform) comes later; until
// then the class offers the backup-based restore and does not yet derive from RestoreService.
#pragma once

#include <memory>
#include <string_view>

#include "common/base/error.h"
#include "common/runtime/logger/logger.h"
#include "model/dependencies.h"
#include "model/execution_context.h"

namespace wd::services::restore {

class RestoreImpl {
 public:
  explicit RestoreImpl(model::WatchdogServiceDependencies& dep) : Logger(logger::Get()), Dep(dep) {}

  /// Copies the component's saved files (the backup root's folder or file named by the component
  /// key, "plugin\asset" included) back under the Korvalis directory. Fails, recording the failure,
  /// when the component has no backup or the first file or folder cannot be restored; files
  /// restored before stay restored.
  Status performBackupRestore(std::string_view transactionID, std::string_view component,
                              model::WatchdogExecutionContext& ctx);
  /// A saved file is restored, a saved folder with everything below it; anything else fails.
  Status ProcessPathToRestore(std::string_view transactionID, std::string_view path, model::WatchdogExecutionContext& ctx);
  /// Every entry of the folder by name, descending into sub-folders; stops at the first failure.
  Status ProcessDirectoryToRestore(std::string_view transactionID, std::string_view folder,
                                   model::WatchdogExecutionContext& ctx);
  /// Copies one saved file over its place under the Korvalis directory, creating missing folders.
  Status ProcessFileOprationToRestore(std::string_view transactionID, std::string_view file,
                                      model::WatchdogExecutionContext& ctx);

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies& Dep;
};

}  // namespace wd::services::restore
