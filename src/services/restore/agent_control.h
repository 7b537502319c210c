// The agent's fixed stop and start sequences: every way of stopping (or starting) its two
// services in turn, each followed by its pause, since a single request is not always enough.
#pragma once

#include "model/dependencies.h"

namespace wd::services::restore {

/// The service list stopped, the manager's and the core's own stop commands, then `sc stop` for
/// the manager and the core: each followed by a 2-second pause. Results are not examined.
void StopAgent(model::WatchdogServiceDependencies& dep);

/// The service list started twice, then `sc start` for the manager and the core, with a 2-second
/// pause between steps. Results are not examined.
void StartAgent(model::WatchdogServiceDependencies& dep);

}  // namespace wd::services::restore
