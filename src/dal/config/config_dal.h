// The watchdog's configuration, restore and snapshot files on disk.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "common/runtime/logger/logger.h"
#include "model/dependencies.h"

namespace wd::dal::config {

/// The files' paths: the service-init record's config path when it is set (the other two derived
/// from it), otherwise the Korvalis directory's plugin\watchdog folder, looked up afresh.
std::string ConfigPath(model::ConfigDalDependencies& factory);
std::string RestorePath(model::ConfigDalDependencies& factory);
std::string ChecksumPath(model::ConfigDalDependencies& factory);

class configDalImpl final : public model::ConfigDal {
 public:
  explicit configDalImpl(model::ConfigDalDependencies& factory);

  model::ChecksumConfig GetCheckSumConfig() override;
  Result<model::RestoreConfig> GetRestoreConfig() override;
  Result<model::WatchdogPluginConfig> GetWatchdogPluginConf() override;
  Result<std::map<std::string, json::Any>> GetWatchdogPluginConfMap() override;
  Status SetChecksumConfig(const model::ChecksumConfig& config) override;
  Status SetRestoreConfig(const model::RestoreConfig& config) override;
  Status SetWatchdogPluginMap(const std::map<std::string, json::Any>& config) override;
  Status UpdateLastExecutionTime(std::string_view time, const model::WatchdogExecutionContext& ctx) override;
  Status UpdateRestoreCountInCfg(std::string_view value, std::string_view key, std::string_view unused) override;

 private:
  Status setRestoreConfigInternal(const model::RestoreConfig& config);
  template <class T>
  Status readFile(const std::string& path, T* target);

  model::ConfigDalDependencies& factory;
  std::shared_ptr<logger::Log> log;
  std::mutex restoreMux;
};

std::unique_ptr<model::ConfigDal> GetConfigDal(model::ConfigDalDependencies& factory);

}  // namespace wd::dal::config
