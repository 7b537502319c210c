// The configuration repair: brings an installation back to a working baseline in one sweep (the
// endpoint identity, the default configuration files, stop, clean, replace, start), without
// looking at health-check findings.
#pragma once

#include <memory>
#include <vector>

#include "common/runtime/logger/logger.h"
#include "model/dependencies.h"

namespace wd::services::restoreoperation {

/// The built-in regional list, default region first. The host names are placeholders: a
/// deployment names its own under "RegionURLs" in the watchdog configuration.
const std::vector<model::RegionURLS>& DefaultRegionURLs();

/// The regions to try: the configured list when it holds at least one usable entry (all three
/// URLs given, each an https:// URL; others are refused with a line in the run log), otherwise
/// the built-in list.
std::vector<model::RegionURLS> RegionURLList(const model::WatchdogPluginConfig& config);

class RestoreOperationImpl final : public model::RestoreOperationService {
 public:
  explicit RestoreOperationImpl(model::WatchdogServiceDependencies& dep);
  void Restore() override;

  std::shared_ptr<logger::Log> Logger;
  model::WatchdogServiceDependencies& Dep;
};

std::unique_ptr<model::RestoreOperationService> GetRestoreOperationService(model::WatchdogServiceDependencies& dep);

}  // namespace wd::services::restoreoperation
