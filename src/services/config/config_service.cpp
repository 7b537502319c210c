/*
 * Forwards configuration requests to the data-access object that the factory hands out, except
 * that the plugin configuration is served from a record shared by the whole process. The first
 * request for that record reads it, fills in default paths and keeps the result. The setters and
 * updates leave the kept record as it is.
 */
#include "services/config/config_service.h"

#include <optional>

#include "common/exception/exception.h"

namespace wd::services::config {
namespace {

// Filled on the main thread before any concurrent use; lives until the process ends.
std::optional<model::WatchdogPluginConfig>& Cache() {
  // An empty optional means that no read was tried yet; a failed read leaves a default record here
  // instead.
  static std::optional<model::WatchdogPluginConfig> cache;
  return cache;
}

}  // namespace

// The factory is held by reference, so it must outlive the service.
configServiceImpl::configServiceImpl(model::ConfigServiceDependencies& f) : factory(f), logger(logger::Get()) {}

std::unique_ptr<model::ConfigService> GetConfigService(model::ConfigServiceDependencies& factory) {
  return std::make_unique<configServiceImpl>(factory);
}

void ResetConfigCacheForTesting() { Cache().reset(); }

ValueWithError<model::WatchdogPluginConfig> configServiceImpl::GetWatchdogPluginConfig() {
  auto& cache = Cache();
  // Later calls get a copy without an error, even if the first read failed: only the call that did
  // the read reports the failure.
  if (cache) return {*cache, std::nullopt};

  std::optional<Error> failure;
  auto read = factory.GetConfigDal()->GetWatchdogPluginConf();
  if (read) {
    cache = std::move(*read);
  } else {
    failure = exception::New(kErrWatchdogPluginConfig, read.error());
    cache = model::WatchdogPluginConfig{};
  }
  // A reference into the cache, so the defaults set below are kept for later calls and also
  // complete the record left by a failed read.
  auto& c = *cache;
  if (c.PluginPath.WatchdogHealthCheckAndRestore.empty()) c.PluginPath.WatchdogHealthCheckAndRestore = "/watchdog/healthCheckAndRestore";
  if (c.PluginPath.Configuration.empty()) c.PluginPath.Configuration = "/watchdog/configuration";
  if (auto& suffix = c.URLSuffix["watchdogHealthcheckandrestore"]; suffix.empty()) suffix = "/healthCheckAndRestore";
  return {c, failure};
}

model::ChecksumConfig configServiceImpl::GetCheckSumConfig() { return factory.GetConfigDal()->GetCheckSumConfig(); }
Result<model::RestoreConfig> configServiceImpl::GetRestoreConfig() { return factory.GetConfigDal()->GetRestoreConfig(); }
Result<std::map<std::string, json::Any>> configServiceImpl::GetWatchdogPluginConfMap() {
  return factory.GetConfigDal()->GetWatchdogPluginConfMap();
}
Status configServiceImpl::SetChecksumConfig(const model::ChecksumConfig& config) {
  return factory.GetConfigDal()->SetChecksumConfig(config);
}
Status configServiceImpl::SetRestoreConfig(const model::RestoreConfig& config) {
  return factory.GetConfigDal()->SetRestoreConfig(config);
}
Status configServiceImpl::SetWatchdogPluginMap(const std::map<std::string, json::Any>& config) {
  return factory.GetConfigDal()->SetWatchdogPluginMap(config);
}
Status configServiceImpl::UpdateLastExecutionTime(std::string_view time, const model::WatchdogExecutionContext& ctx) {
  return factory.GetConfigDal()->UpdateLastExecutionTime(time, ctx);
}
// The value comes before the key; both are string views, so swapped arguments would still compile.
Status configServiceImpl::UpdateRestoreCountInCfg(std::string_view value, std::string_view key, std::string_view unused) {
  return factory.GetConfigDal()->UpdateRestoreCountInCfg(value, key, unused);
}

}  // namespace wd::services::config
