#include "dal/config/config_dal.h"

#include <chrono>
#include <optional>
#include <system_error>

#include "base/files.h"
#include "base/text.h"
#include "common/fmt/fmt.h"
#include "common/json/json.h"
#include "platform/platform.h"
#include "utils/discovery.h"
#include "utils/run.h"

namespace wd::dal::config {
namespace {

std::string WatchdogFolderFile(std::string_view fileName) {
  std::string dir;
  if (auto found = utils::KorvalisInstallationDir()) dir = *found;
  while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  std::string path = dir.empty() ? std::string() : dir + "\\";
  path += "plugin\\watchdog\\";
  path += fileName;
  return path;
}

std::string DerivedPath(model::ConfigDalDependencies& factory, std::string_view fileName) {
  std::string configPath = factory.GetServiceInit().GetConfigPath();
  if (configPath.empty()) return WatchdogFolderFile(fileName);
  if (auto at = configPath.find(model::kWatchdogConfigFileName); at != std::string::npos) {
    configPath.replace(at, model::kWatchdogConfigFileName.size(), fileName);
  }
  return configPath;
}

bool OwnedRestoreKey(std::string_view key) {
  for (std::string_view owned : {"Value", "LastExecutionTime", "TimeWindowInHours"}) {
    if (EqualFoldASCII(key, owned)) return true;
  }
  return false;
}

bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

/// The restore file's bytes, or nothing when there is no file. A file that is there but cannot be
/// read just now (in use, access denied) is an error: it must not be taken for a missing one and
/// replaced, which would cost the event state it holds.
Result<std::optional<std::string>> ReadRestoreBytes(const std::string& path) {
  auto bytes = files::ReadFile(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().Code() == static_cast<int>(std::errc::no_such_file_or_directory)) return std::optional<std::string>();
  return Fail(fmt::Errorf("Unable to read restore file %s: %v", path, bytes.error()));
}

}  // namespace

std::string ConfigPath(model::ConfigDalDependencies& factory) {
  const std::string& configPath = factory.GetServiceInit().GetConfigPath();
  return configPath.empty() ? WatchdogFolderFile(model::kWatchdogConfigFileName) : configPath;
}
std::string RestorePath(model::ConfigDalDependencies& factory) { return DerivedPath(factory, model::kRestoreFileName); }
std::string ChecksumPath(model::ConfigDalDependencies& factory) { return DerivedPath(factory, model::kChecksumFileName); }

configDalImpl::configDalImpl(model::ConfigDalDependencies& f) : factory(f), log(logger::Get()) {}

std::unique_ptr<model::ConfigDal> GetConfigDal(model::ConfigDalDependencies& factory) {
  return std::make_unique<configDalImpl>(factory);
}

template <class T>
Status configDalImpl::readFile(const std::string& path, T* target) {
  if (factory.GetDeserializerJSON().ReadFile(target, path)) return Ok();
  // The reader's own error codes say little; read the bytes directly to report the system's
  // reason, or the parser's.
  auto bytes = files::ReadFile(path);
  if (!bytes) {
    Error open(fmt::Sprintf("Fail to open file : %+v. Cause : %+v", path, bytes.error()));
    return Fail(fmt::Sprintf("Fail to ReadAll file : %+v. Cause : %+v", path, open));
  }
  auto value = json::ParseFirst(*bytes);
  if (!value) return Fail(value.error().Inner() != nullptr ? *value.error().Inner() : value.error());
  *target = T{};
  return json::Decode(*value, *target, "");
}

Result<model::WatchdogPluginConfig> configDalImpl::GetWatchdogPluginConf() {
  model::WatchdogPluginConfig config;
  if (auto read = readFile(ConfigPath(factory), &config); !read) return Fail(read.error());
  return config;
}

Result<std::map<std::string, json::Any>> configDalImpl::GetWatchdogPluginConfMap() {
  std::map<std::string, json::Any> config;
  if (auto read = readFile(ConfigPath(factory), &config); !read) return Fail(read.error());
  return config;
}

Status configDalImpl::SetWatchdogPluginMap(const std::map<std::string, json::Any>& config) {
  return factory.GetSerializerJSON().WriteFile(ConfigPath(factory), config);
}

Result<model::RestoreConfig> configDalImpl::GetRestoreConfig() {
  std::lock_guard lock(restoreMux);
  model::RestoreConfig config;
  const std::string path = RestorePath(factory);
  if (readFile(path, &config)) return config;
  // The defaults replace only a file that is missing or does not parse.
  if (auto bytes = ReadRestoreBytes(path); !bytes) return Fail(bytes.error());
  config = model::RestoreConfig{"0", "", "6"};
  (void)setRestoreConfigInternal(config);
  return config;
}

Status configDalImpl::SetRestoreConfig(const model::RestoreConfig& config) {
  std::lock_guard lock(restoreMux);
  return setRestoreConfigInternal(config);
}

Status configDalImpl::setRestoreConfigInternal(const model::RestoreConfig& config) {
  const std::string path = RestorePath(factory);
  if (Blank(path)) return Fail("Unable to locate restore file");

  auto bytes = ReadRestoreBytes(path);
  if (!bytes) return Fail(bytes.error());
  std::optional<json::Value> existing;
  if (*bytes) {
    if (auto value = json::ParseFirst(**bytes); value && value->is_object()) existing = std::move(*value);
  }
  auto serializer = factory.GetSerializerJSON();
  if (!existing) {
    utils::LogAndDisplay(utils::Timestamp(),
                         "SetRestoreConfig: Writing new RestoreConfig (file doesn't exist or parse failed)");
    return serializer.WriteFile(path, config);
  }
  utils::LogAndDisplay(utils::Timestamp(), "SetRestoreConfig: Preserving existing data including eventStateHistory");
  std::map<std::string, json::Any> object;
  for (const auto& [key, value] : existing->items()) {
    // A key that differs from one of the record's only in case reads as that field as well, so it
    // is the record's own and gives way to the record's value; kept, a stale one of another type
    // would fail every later read and leave the defaults in force for good.
    if (OwnedRestoreKey(key)) continue;
    object[key] = value;
  }
  object["Value"] = config.Value;
  object["LastExecutionTime"] = config.LastExecutionTime;
  object["TimeWindowInHours"] = config.TimeWindowInHours;
  return serializer.WriteFile(path, object);
}

Status configDalImpl::UpdateLastExecutionTime(std::string_view time, const model::WatchdogExecutionContext& ctx) {
  std::lock_guard lock(restoreMux);
  model::RestoreConfig config;
  if (auto read = readFile(RestorePath(factory), &config); !read) {
    utils::LogAndDisplay(utils::Timestamp(), "Error while reading restore config file. Error: ", read.error().Message());
    return Fail(fmt::Errorf("Error while reading restore config: %v", read.error()));
  }
  // A run that did not count (undetermined, installation manager running) keeps the stored count.
  if (!ctx.SelfhealStatus.RestoreCount.empty()) config.Value = ctx.SelfhealStatus.RestoreCount;
  config.LastExecutionTime = std::string(time);
  if (auto written = setRestoreConfigInternal(config); !written) {
    utils::LogAndDisplay(utils::Timestamp(), "Error while updating last execution time. Error: ",
                         written.error().Message());
    return Fail(fmt::Errorf("Error while updating last execution time: %v", written.error()));
  }
  utils::LogAndDisplay(utils::Timestamp(), "Last execution time updated to ", std::string(time),
                       " in restore config file successfully");
  return Ok();
}

model::ChecksumConfig configDalImpl::GetCheckSumConfig() {
  model::ChecksumConfig config;
  if (readFile(ChecksumPath(factory), &config)) return config;
  config = model::ChecksumConfig{};
  (void)SetChecksumConfig(config);
  return config;
}

Status configDalImpl::SetChecksumConfig(const model::ChecksumConfig& config) {
  const std::string path = ChecksumPath(factory);
  if (Blank(path)) return Fail("Unable to locate checksum file");
  return factory.GetSerializerJSON().WriteFile(path, config);
}

Status configDalImpl::UpdateRestoreCountInCfg(std::string_view value, std::string_view key, std::string_view) {
  auto config = GetWatchdogPluginConfMap();
  if (!config) {
    utils::LogAndDisplay(utils::Timestamp(),
                         "Error while reading watchdog_agent_plugin_cfg.json file. Retrying to read file after two seconds :: ",
                         config.error().Message());
    platform::Current().clock->Sleep(std::chrono::seconds(2));
    config = GetWatchdogPluginConfMap();
    // Without the file's keys there is nothing to add the count to: writing a map with only the
    // count would wipe the whole configuration, so the count is not stored.
    if (!config) return Fail(fmt::Errorf("Error while reading watchdog_agent_plugin_cfg.json file: %v", config.error()));
  }
  // Keys that differ only in case and name one field of the record: the last one read is in
  // force, but the map comes out in byte order, which could put another in force. Each such
  // group is written as one key holding the value in force.
  if (auto record = GetWatchdogPluginConf()) json::SettleRecordKeys(*config, *record);
  (*config)[std::string(key)] = std::string(value);
  if (auto written = SetWatchdogPluginMap(*config); !written) {
    return Fail(fmt::Errorf("Error while writing restoreCount : %v", written.error()));
  }
  utils::LogAndDisplay(utils::Timestamp(), "RestoreCount updated to ", std::string(value),
                       " in watchdog_agent_plugin_cfg.json file successfully");
  return Ok();
}

}  // namespace wd::dal::config
