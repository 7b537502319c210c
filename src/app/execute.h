// The process entry and the action run: special first words, the single-instance check, run
// preparation, option parsing, the scheduled-run gate, the dispatch table and the on-exit steps.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "model/dependencies.h"

namespace wd::app {

/// The process-wide dependency factory of the program.
model::WatchdogServiceDependencies& Factory();

/// Performs one action run for the whole command line (program path first).
Status ExecuteAction(model::WatchdogServiceDependencies& factory, const std::vector<std::string>& args);

/// The process entry: "Version", "createselfhealtask" and "deleteselfhealtask" as the first
/// argument are handled at once; anything else is an action run. Failures end as text only.
void ProcessEntry(model::WatchdogServiceDependencies& factory, const std::vector<std::string>& args);

}  // namespace wd::app
