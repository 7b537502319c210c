// The records of the agent's configuration files and manifest, and their built-in defaults.
//
// Fields the agent writes without omitting them (lists, maps, records that may be null) are
// optionals where the agent's own files can hold null, so that a rewrite keeps null as null and
// an empty list as an empty list.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/checksum/checksum.h"
#include "common/json/record.h"
#include "common/runtime/logger/level.h"
#include "common/webclient/webclient.h"

namespace wd::model {

using json::F;
using json::kOmitEmpty;

// ---- the core configuration: identity and server addresses

/// The agent's explicit proxy, the same record the HTTP client service takes.
using ProxySetting = webclient::ProxySetting;

struct VirtualHostDetails {
  std::string EndpointID;
  std::string IPAddress;
  static constexpr auto JsonFields() {
    return std::tuple{F("EndpointID", &VirtualHostDetails::EndpointID), F("IPAddress", &VirtualHostDetails::IPAddress)};
  }
};

struct VirtualHosts {
  std::optional<std::map<std::string, VirtualHostDetails>> VirtualHostDetailsMap;
  static constexpr auto JsonFields() {
    return std::tuple{F("VirtualHostDetailsMap", &VirtualHosts::VirtualHostDetailsMap)};
  }
};

struct SNMPDeviceDetails {
  std::string EndpointID;
  static constexpr auto JsonFields() { return std::tuple{F("EndpointID", &SNMPDeviceDetails::EndpointID)}; }
};

struct SNMPDevices {
  std::optional<std::map<std::string, SNMPDeviceDetails>> SNMPDeviceDetailsMap;
  static constexpr auto JsonFields() { return std::tuple{F("DeviceDetailsMap", &SNMPDevices::SNMPDeviceDetailsMap)}; }
};

struct OtherFileLocation {
  std::string ScheduleConfig, EventScheduleConfig, ThirdPartyConfig, GlobalManifest, AgentPluginConfig,
      AgentCoreStaticConfig, InstallationManager, OfflineMessageDBName, TempFolder;
  static constexpr auto JsonFields() {
    return std::tuple{F("ScheduleConfig", &OtherFileLocation::ScheduleConfig),
                      F("EventScheduleConfig", &OtherFileLocation::EventScheduleConfig),
                      F("ThirdPartyConfig", &OtherFileLocation::ThirdPartyConfig),
                      F("GlobalManifest", &OtherFileLocation::GlobalManifest),
                      F("AgentPluginConfig", &OtherFileLocation::AgentPluginConfig),
                      F("AgentCoreStaticConfig", &OtherFileLocation::AgentCoreStaticConfig),
                      F("InstallationManager", &OtherFileLocation::InstallationManager),
                      F("OfflineMessageDBName", &OtherFileLocation::OfflineMessageDBName),
                      F("TempFolder", &OtherFileLocation::TempFolder)};
  }
};

struct CoreConfig {
  std::string HeartbeatServiceURL;
  std::string HeartbeatServiceSecureURL;
  std::string AgentServiceURL;
  std::string EndpointID;
  ProxySetting ProxySetting_;
  std::string RegistrationToken;
  std::string RegistrationHash;
  std::optional<std::map<std::string, VirtualHosts>> VirtualHosts_;
  std::optional<SNMPDevices> SNMPDevices_;
  std::string UninstallFlag;
  std::string SelfID;
  std::optional<OtherFileLocation> OtherFileLocation_;
  std::string PrivateKey;
  std::string AgentInstallationMode;
  std::string DCRegID;
  std::string HeartbeatBrokerPath;
  static constexpr auto JsonFields() {
    return std::tuple{F("HeartbeatServiceURL", &CoreConfig::HeartbeatServiceURL),
                      F("HeartbeatServiceSecureURL", &CoreConfig::HeartbeatServiceSecureURL),
                      F("AgentServiceURL", &CoreConfig::AgentServiceURL),
                      F("EndpointID", &CoreConfig::EndpointID),
                      F("ProxySetting", &CoreConfig::ProxySetting_),
                      F("RegistrationToken", &CoreConfig::RegistrationToken),
                      F("RegistrationHash", &CoreConfig::RegistrationHash),
                      F("VirtualHosts", &CoreConfig::VirtualHosts_),
                      F("SNMPDevices", &CoreConfig::SNMPDevices_),
                      F("UninstallFlag", &CoreConfig::UninstallFlag),
                      F("SelfID", &CoreConfig::SelfID),
                      F("OtherFileLocation", &CoreConfig::OtherFileLocation_),
                      F("PrivateKey", &CoreConfig::PrivateKey),
                      F("AgentInstallationMode", &CoreConfig::AgentInstallationMode),
                      F("DCRegID", &CoreConfig::DCRegID),
                      F("HeartbeatBrokerPath", &CoreConfig::HeartbeatBrokerPath)};
  }
};

// ---- the static core configuration: the agent's fixed tunables

struct APIs {
  std::string Path, Version, Mode;
  static constexpr auto JsonFields() {
    return std::tuple{F("Path", &APIs::Path), F("Version", &APIs::Version), F("Mode", &APIs::Mode)};
  }
};

struct Heartbeat {
  std::int64_t IntervalInSeconds = 0;  // a duration, written as a plain number
  std::int64_t HTTPFailCounter = 0;
  std::int64_t HTTPSFallbackCounter = 0;
  bool SecureHeartbeatEnabled = false;
  std::string BrokerPath;
  static constexpr auto JsonFields() {
    return std::tuple{F("IntervalInSeconds", &Heartbeat::IntervalInSeconds), F("HTTPFailCounter", &Heartbeat::HTTPFailCounter),
                      F("HTTPSFallbackCounter", &Heartbeat::HTTPSFallbackCounter),
                      F("SecureHeartbeatEnabled", &Heartbeat::SecureHeartbeatEnabled),
                      F("BrokerPath", &Heartbeat::BrokerPath)};
  }
};

struct Logging {
  logger::LogLevel LogLevel;
  int MaxLogFileSizeInMB = 0;
  int OldLogFileToKeep = 0;
  static constexpr auto JsonFields() {
    return std::tuple{F("LogLevel", &Logging::LogLevel), F("MaxLogFileSizeInMB", &Logging::MaxLogFileSizeInMB),
                      F("OldLogFileToKeep", &Logging::OldLogFileToKeep)};
  }
};

struct DecipherService {
  std::string Name, Handshake, Data;
  static constexpr auto JsonFields() {
    return std::tuple{F("Name", &DecipherService::Name), F("Handshake", &DecipherService::Handshake),
                      F("Data", &DecipherService::Data)};
  }
};

struct GatewaySettings {
  std::string DownloadPath;
  int DownloadRetryCount = 0;
  std::int64_t DownloadRetryDelayInSeconds = 0;  // a duration
  std::string DefaultHashAlgorithm;
  static constexpr auto JsonFields() {
    return std::tuple{F("downloadPath", &GatewaySettings::DownloadPath),
                      F("downloadRetryCount", &GatewaySettings::DownloadRetryCount),
                      F("downloadRetryDelayInSeconds", &GatewaySettings::DownloadRetryDelayInSeconds),
                      F("defaultHashAlgorithm", &GatewaySettings::DefaultHashAlgorithm)};
  }
};

struct HealtherSettings {
  std::string BaseFolder;
  int ScheduleInSeconds = 0;
  static constexpr auto JsonFields() {
    return std::tuple{F("BaseFolder", &HealtherSettings::BaseFolder),
                      F("ScheduleInSeconds", &HealtherSettings::ScheduleInSeconds)};
  }
};

struct CoreStaticConfig {
  std::optional<std::map<std::string, APIs>> PathDetails;
  std::optional<model::Heartbeat> Heartbeat;
  std::string ErrorMessageBrokerPath;
  std::string RegisterBrokerPath;
  std::string ManifestPath;
  std::string DownloadBrokerPath;
  std::string AgentErrorAPI;
  int CacheRowsCountToProcess = 0;
  int CacheSizeLimit = 0;
  int OfflineMessagePostDelayInSeconds = 0;
  int MailboxParallelThreads = 0;
  int MaxRetryOnInstallationFailure = 0;
  int DownloadTimeoutMinute = 0;
  int SleepTimeInMinute = 0;
  int DownloadPackageRetryCount = 0;
  checksum::Type ChecksumType;
  int PeriodScheduleWorkerCount = 0;
  int AgentBatchSize = 0;
  int AgentBatchTimeoutInSeconds = 0;
  int RemoveOldFileTimeHR = 0;
  int SQLiteDBRetryCount = 0;
  int SQLiteDBRetryWaitInSeconds = 0;
  std::optional<webclient::ClientConfig> DownloadConfig;
  std::optional<model::Logging> Logging;
  std::optional<model::DecipherService> DecipherService;
  int SignatureFailureThreshold = 0;
  int UpdateKeyPairRequestTimeout = 0;
  std::optional<model::GatewaySettings> GatewaySettings;
  int RegistrationInitRetries = 0;
  int RegistrationInitSleepTime = 0;
  model::HealtherSettings HealtherSettings;
  bool EnableSecDescOnNamedPipe = false;
  bool EnableSecDescOnService = false;
  bool EnableHideUninstall = false;
  bool ValidatePlugin = false;
  bool BlockPluginOnValidationFailure = false;
  bool ValidateSSLCertificate = false;
  int HTTPErrorThreshold = 0;
  int DcRegIdUpdateTimeout = 0;
  bool ScheduleResetCheck = false;
  int ScheduleResetCheckIntervalMinutes = 0;
  std::string WebFunctionURL;
  std::optional<std::vector<std::string>> CommonProcess;
  std::string LegacyAgentSetupLocation;
  static constexpr auto JsonFields() {
    using C = CoreStaticConfig;
    return std::tuple{F("PathDetails", &C::PathDetails),
                      F("Heartbeat", &C::Heartbeat),
                      F("ErrorMessageBrokerPath", &C::ErrorMessageBrokerPath),
                      F("RegisterBrokerPath", &C::RegisterBrokerPath),
                      F("ManifestPath", &C::ManifestPath),
                      F("DownloadBrokerPath", &C::DownloadBrokerPath),
                      F("AgentErrorAPI", &C::AgentErrorAPI),
                      F("CacheRowsCountToProcess", &C::CacheRowsCountToProcess),
                      F("CacheSizeLimit", &C::CacheSizeLimit),
                      F("OfflineMessagePostDelayInSeconds", &C::OfflineMessagePostDelayInSeconds),
                      F("MailboxParallelThreads", &C::MailboxParallelThreads),
                      F("MaxRetryOnInstallationFailure", &C::MaxRetryOnInstallationFailure),
                      F("DownloadTimeoutMinute", &C::DownloadTimeoutMinute),
                      F("SleepTimeInMinute", &C::SleepTimeInMinute),
                      F("DownloadPackageRetryCount", &C::DownloadPackageRetryCount),
                      F("ChecksumType", &C::ChecksumType),
                      F("PeriodScheduleWorkerCount", &C::PeriodScheduleWorkerCount),
                      F("AgentBatchSize", &C::AgentBatchSize),
                      F("AgentBatchTimeoutInSeconds", &C::AgentBatchTimeoutInSeconds),
                      F("RemoveOldFileTimeHR", &C::RemoveOldFileTimeHR),
                      F("SQLiteDBRetryCount", &C::SQLiteDBRetryCount),
                      F("SQLiteDBRetryWaitInSeconds", &C::SQLiteDBRetryWaitInSeconds),
                      F("DownloadConfig", &C::DownloadConfig),
                      F("Logging", &C::Logging),
                      F("DecipherService", &C::DecipherService),
                      F("SignatureFailureThreshold", &C::SignatureFailureThreshold),
                      F("UpdateKeyPairRequestTimeout", &C::UpdateKeyPairRequestTimeout),
                      F("gatewaySettings", &C::GatewaySettings),
                      F("RegistrationInitRetries", &C::RegistrationInitRetries),
                      F("RegistrationInitSleepTime", &C::RegistrationInitSleepTime),
                      F("HealtherSettings", &C::HealtherSettings),
                      F("EnableSecDescOnNamedPipe", &C::EnableSecDescOnNamedPipe),
                      F("EnableSecDescOnService", &C::EnableSecDescOnService),
                      F("EnableHideUninstall", &C::EnableHideUninstall),
                      F("ValidatePlugin", &C::ValidatePlugin),
                      F("BlockPluginOnValidationFailure", &C::BlockPluginOnValidationFailure),
                      F("ValidateSSLCertificate", &C::ValidateSSLCertificate),
                      F("HTTPErrorThreshold", &C::HTTPErrorThreshold),
                      F("DcRegIdUpdateTimeout", &C::DcRegIdUpdateTimeout),
                      F("ScheduleResetCheck", &C::ScheduleResetCheck),
                      F("ScheduleResetCheckIntervalMinutes", &C::ScheduleResetCheckIntervalMinutes),
                      F("WebFunctionURL", &C::WebFunctionURL),
                      F("CommonProcess", &C::CommonProcess),
                      F("LegacyAgentSetupLocation", &C::LegacyAgentSetupLocation)};
  }
};

// ---- the plugin table

struct PluginInfo {
  std::string Path;
  std::string Type;
  bool Active = false;
  int PluginExecutionTimeoutInSeconds = 0;
  int ParallelExecutionsCount = 0;
  static constexpr auto JsonFields() {
    return std::tuple{F("Path", &PluginInfo::Path), F("Type", &PluginInfo::Type), F("Active", &PluginInfo::Active),
                      F("PluginExecutionTimeoutInSeconds", &PluginInfo::PluginExecutionTimeoutInSeconds),
                      F("ParallelExecutionsCount", &PluginInfo::ParallelExecutionsCount)};
  }
};

struct PluginPath {
  std::string Shutdown, Hello, Data, Registration, Heartbeat, Configuration, WebFunction;
  static constexpr auto JsonFields() {
    return std::tuple{F("Shutdown", &PluginPath::Shutdown),         F("Hello", &PluginPath::Hello),
                      F("Data", &PluginPath::Data),                 F("Registration", &PluginPath::Registration),
                      F("Heartbeat", &PluginPath::Heartbeat),       F("Configuration", &PluginPath::Configuration),
                      F("webFunction", &PluginPath::WebFunction)};
  }
};

struct AgentPluginConfig {
  int PluginHealthCheckIntervalInSeconds = 0;
  int PluginRestartRetries = 0;
  int PluginRetryIntervalInSeconds = 0;
  int ExecuteOnStartupRetryIntervalSec = 0;
  int ExecuteOnStartupRetryCount = 0;
  int DefaultPluginExecutionTimeoutInSeconds = 0;
  int ServerAcceptRetryCount = 0;
  int AcceptWaitTimeInSeconds = 0;
  std::optional<std::map<std::string, PluginInfo>> PluginsLocation;
  std::optional<model::PluginPath> PluginPath;
  static constexpr auto JsonFields() {
    using C = AgentPluginConfig;
    return std::tuple{F("PluginHealthCheckIntervalInSeconds", &C::PluginHealthCheckIntervalInSeconds),
                      F("PluginRestartRetries", &C::PluginRestartRetries),
                      F("PluginRetryIntervalInSeconds", &C::PluginRetryIntervalInSeconds),
                      F("ExecuteOnStartupRetryIntervalSec", &C::ExecuteOnStartupRetryIntervalSec),
                      F("ExecuteOnStartupRetryCount", &C::ExecuteOnStartupRetryCount),
                      F("DefaultPluginExecutionTimeoutInSeconds", &C::DefaultPluginExecutionTimeoutInSeconds),
                      F("ServerAcceptRetryCount", &C::ServerAcceptRetryCount),
                      F("AcceptWaitTimeInSeconds", &C::AcceptWaitTimeInSeconds),
                      F("PluginsLocation", &C::PluginsLocation),
                      F("PluginPath", &C::PluginPath)};
  }
};

// ---- schedules, third-party settings

struct Schedule {
  std::string Name, Type, TimestampUTC, Version, Task, TaskInput, Path, ExecuteNow, Schedule_;
  int Timeout = 0;
  bool ExecuteOnStartup = false;
  bool SkipLastRunCheck = false;
  static constexpr auto JsonFields() {
    return std::tuple{F("name", &Schedule::Name),
                      F("type", &Schedule::Type),
                      F("timestampUTC", &Schedule::TimestampUTC, kOmitEmpty),
                      F("version", &Schedule::Version),
                      F("task", &Schedule::Task),
                      F("taskInput", &Schedule::TaskInput, kOmitEmpty),
                      F("path", &Schedule::Path),
                      F("executeNow", &Schedule::ExecuteNow),
                      F("schedule", &Schedule::Schedule_),
                      F("timeout", &Schedule::Timeout, kOmitEmpty),
                      F("executeOnStartup", &Schedule::ExecuteOnStartup, kOmitEmpty),
                      F("skipLastRunCheck", &Schedule::SkipLastRunCheck, kOmitEmpty)};
  }
};

struct ScheduleConfig {
  std::optional<std::vector<Schedule>> Schedules;
  static constexpr auto JsonFields() { return std::tuple{F("schedules", &ScheduleConfig::Schedules)}; }
};

struct ThirdPartyConfig {
  std::optional<std::vector<std::string>> GatewayIPList;
  static constexpr auto JsonFields() { return std::tuple{F("GatewayIpList", &ThirdPartyConfig::GatewayIPList)}; }
};

// ---- the package manifest

struct URL {
  std::vector<std::string> Schemes;
  std::string BaseURL, ResourcePath;
  static constexpr auto JsonFields() {
    return std::tuple{F("schemes", &URL::Schemes, kOmitEmpty), F("baseUrl", &URL::BaseURL, kOmitEmpty),
                      F("resourcePath", &URL::ResourcePath, kOmitEmpty)};
  }
};

struct Checksum {
  std::string Type, Value;
  static constexpr auto JsonFields() {
    return std::tuple{F("type", &Checksum::Type, kOmitEmpty), F("value", &Checksum::Value, kOmitEmpty)};
  }
};

struct OS {
  std::string Name, Type, Version;
  static constexpr auto JsonFields() {
    return std::tuple{F("name", &OS::Name, kOmitEmpty), F("type", &OS::Type, kOmitEmpty),
                      F("version", &OS::Version, kOmitEmpty)};
  }
};

struct Package {
  std::string Name, Type;
  bool SkipRestart = false;
  std::string OperatingSystem, Version, SourceURL;
  std::vector<URL> URLs;
  std::string Operation, Arch;
  std::vector<model::Checksum> Checksum;
  bool Cacheable = false;
  static constexpr auto JsonFields() {
    return std::tuple{F("name", &Package::Name, kOmitEmpty),
                      F("type", &Package::Type, kOmitEmpty),
                      F("skipRestart", &Package::SkipRestart),
                      F("operating_system", &Package::OperatingSystem, kOmitEmpty),
                      F("version", &Package::Version, kOmitEmpty),
                      F("sourceUrl", &Package::SourceURL, kOmitEmpty),
                      F("urls", &Package::URLs, kOmitEmpty),
                      F("operation", &Package::Operation, kOmitEmpty),
                      F("arch", &Package::Arch, kOmitEmpty),
                      F("checksum", &Package::Checksum, kOmitEmpty),
                      F("cacheable", &Package::Cacheable, kOmitEmpty)};
  }
};

struct GlobalManifest {
  std::string ProductVersion, Version;
  std::vector<OS> SupportedOS;
  std::vector<std::string> SupportedArch;
  std::vector<Package> Packages;
  static constexpr auto JsonFields() {
    return std::tuple{F("productVersion", &GlobalManifest::ProductVersion, kOmitEmpty),
                      F("version", &GlobalManifest::Version, kOmitEmpty),
                      F("supportedOS", &GlobalManifest::SupportedOS, kOmitEmpty),
                      F("supportedArch", &GlobalManifest::SupportedArch, kOmitEmpty),
                      F("packages", &GlobalManifest::Packages, kOmitEmpty)};
  }
};

/// The second manifest layout: packages keyed by a package key, and configuration profiles that
/// the watchdog never looks into.
struct EndpointManifest {
  std::string Version, ManifestVersion;
  std::map<std::string, Package> Packages;
  std::map<std::string, json::Any> Profiles;
  static constexpr auto JsonFields() {
    return std::tuple{F("version", &EndpointManifest::Version, kOmitEmpty),
                      F("manifestVersion", &EndpointManifest::ManifestVersion, kOmitEmpty),
                      F("packages", &EndpointManifest::Packages, kOmitEmpty),
                      F("profiles", &EndpointManifest::Profiles, kOmitEmpty)};
  }
};

/// The static core configuration with every built-in default.
CoreStaticConfig NewCoreStaticConfig();
/// The plugin table with every built-in default (thirteen plugins, all active).
AgentPluginConfig NewAgentPluginConfig();

}  // namespace wd::model
