// The backup-based restore: a component's saved files copied from the backup root back to their
// places under the Korvalis directory (the methods are RestoreImpl's, in restore_impl.h).
#pragma once

#include <string_view>

#include "model/execution_context.h"
#include "services/backup/backup.h"
#include "services/restore/restore_impl.h"

namespace wd::services::restore {

/// The file name of a saved file and its folder relative to the backup root (logged).
backup::PathDetails getDetailsFromFullPathToRestore(std::string_view transactionID, std::string_view fullPath,
                                                    model::WatchdogExecutionContext& ctx);

}  // namespace wd::services::restore
