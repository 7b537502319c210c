// The watchdog configuration store as the other services reach it: every operation goes to a
// data-access object fetched at the moment of the call; the configuration record is read once
// per process and kept.
#pragma once

#include <memory>

#include "common/runtime/logger/logger.h"
#include "model/dependencies.h"

namespace wd::services::config {

inline constexpr const char* kErrWatchdogPluginConfig = "ErrWatchdogPluginConfig";

class configServiceImpl final : public model::ConfigService {
 public:
  explicit configServiceImpl(model::ConfigServiceDependencies& factory);

  model::ChecksumConfig GetCheckSumConfig() override;
  Result<model::RestoreConfig> GetRestoreConfig() override;
  Result<std::map<std::string, json::Any>> GetWatchdogPluginConfMap() override;
  ValueWithError<model::WatchdogPluginConfig> GetWatchdogPluginConfig() override;
  Status SetChecksumConfig(const model::ChecksumConfig& config) override;
  Status SetRestoreConfig(const model::RestoreConfig& config) override;
  Status SetWatchdogPluginMap(const std::map<std::string, json::Any>& config) override;
  Status UpdateLastExecutionTime(std::string_view time, const model::WatchdogExecutionContext& ctx) override;
  Status UpdateRestoreCountInCfg(std::string_view value, std::string_view key, std::string_view unused) override;

 private:
  model::ConfigServiceDependencies& factory;
  std::shared_ptr<logger::Log> logger;
};

std::unique_ptr<model::ConfigService> GetConfigService(model::ConfigServiceDependencies& factory);

/// Forgets the kept configuration record (tests read several configurations in one process).
void ResetConfigCacheForTesting();

}  // namespace wd::services::config
