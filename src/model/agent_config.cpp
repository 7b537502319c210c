// The built-in defaults of the agent's configuration.
#include "model/agent_config.h"

namespace wd::model {

CoreStaticConfig NewCoreStaticConfig() {
  CoreStaticConfig c;
  c.PathDetails = std::map<std::string, APIs>{{"registration", {"/registration", "/v2", "API"}}};
  c.Heartbeat = model::Heartbeat{10, 8600, 3, true, "/heartbeat"};
  c.ErrorMessageBrokerPath = "/errors";
  c.RegisterBrokerPath = "/registration";
  c.ManifestPath = "/manifest";
  c.DownloadBrokerPath = "/agent_download_result";
  c.AgentErrorAPI = "/agentError";
  c.CacheRowsCountToProcess = 10;
  c.CacheSizeLimit = 1000;
  c.OfflineMessagePostDelayInSeconds = 5;
  c.MailboxParallelThreads = 8;
  c.MaxRetryOnInstallationFailure = 10;
  c.DownloadTimeoutMinute = 15;
  c.SleepTimeInMinute = 20;
  c.DownloadPackageRetryCount = 75;
  c.ChecksumType = checksum::MD5();
  c.PeriodScheduleWorkerCount = 5;
  c.AgentBatchSize = 5;
  c.AgentBatchTimeoutInSeconds = 300;
  c.RemoveOldFileTimeHR = 720;
  c.SQLiteDBRetryCount = 5;
  c.SQLiteDBRetryWaitInSeconds = 10;
  webclient::ClientConfig download;
  download.MaxIdleConns = 20;
  download.MaxIdleConnsPerHost = 20;
  download.IdleConnTimeoutMinute = 3;
  download.TimeoutMinute = 30;
  download.DialTimeoutSecond = 100;
  download.DialKeepAliveSecond = 30;
  download.TLSHandshakeTimeoutSecond = 30;
  download.ExpectContinueTimeoutSecond = 1;
  c.DownloadConfig = download;
  c.Logging = model::Logging{logger::kInfo, 10, 5};
  c.DecipherService = model::DecipherService{"decipher-service-channel", "/handshake", "/data"};
  c.SignatureFailureThreshold = 10;
  c.UpdateKeyPairRequestTimeout = 60;
  c.GatewaySettings = model::GatewaySettings{"download", 3, 300, "MD5"};
  c.RegistrationInitRetries = 5;
  c.RegistrationInitSleepTime = 10;
  c.HealtherSettings = {"../log", 300};
  c.EnableSecDescOnNamedPipe = false;
  c.EnableSecDescOnService = true;
  c.EnableHideUninstall = true;
  c.ValidatePlugin = false;
  c.BlockPluginOnValidationFailure = false;
  c.ValidateSSLCertificate = true;
  c.HTTPErrorThreshold = 100;
  c.DcRegIdUpdateTimeout = 900;
  c.ScheduleResetCheck = false;
  c.ScheduleResetCheckIntervalMinutes = 120;
  c.WebFunctionURL = "%s/webFunctions/endpoints/%s/providers/%s/functions/%s";
  c.CommonProcess = std::vector<std::string>{"tarvex-communicator-tray.exe"};
  return c;
}

AgentPluginConfig NewAgentPluginConfig() {
  AgentPluginConfig c;
  c.PluginHealthCheckIntervalInSeconds = 20;
  c.PluginRestartRetries = 20;
  c.PluginRetryIntervalInSeconds = 6;
  c.ExecuteOnStartupRetryIntervalSec = 5;
  c.ExecuteOnStartupRetryCount = 5;
  c.DefaultPluginExecutionTimeoutInSeconds = 600;
  c.ServerAcceptRetryCount = 5;
  c.AcceptWaitTimeInSeconds = 10;
  struct Row {
    const char* key;
    const char* path;
    int timeout;
    int parallel;
  };
  static constexpr Row kPlugins[] = {
      {"asset", "../plugin/asset/tarvex-asset-plugin", 300, 0},
      {"filetransfer", "../plugin/filetransfer/tarvex-file-transfer-plugin", 0, 0},
      {"version", "../plugin/version/tarvex-version-plugin", 10800, 0},
      {"scripting", "../plugin/scripting/tarvex-scripting-plugin", 10800, 0},
      {"filesystem", "../plugin/filesystem/tarvex-filesystem-plugin", 0, 0},
      {"os-patching", "../plugin/os-patching/tarvex-os-patching-plugin", 36060, 1},
      {"patching", "../plugin/patching/tarvex-patching-plugin", 0, 1},
      {"performance", "../plugin/performance/tarvex-performance-plugin", 500, 0},
      {"registry", "../plugin/registry/tarvex-registry-plugin", 0, 0},
      {"remoteaccess", "../plugin/remote-access/tarvex-remote-access-plugin", 120, 0},
      {"setuputils", "../plugin/setuputils/tarvex-setuputils-plugin", 1200, 0},
      {"systemstate", "../plugin/systemstate/tarvex-systemstate-plugin", 0, 0},
      {"virtualization", "../plugin/virtualization/tarvex-virtualization-plugin", 0, 0},
  };
  std::map<std::string, PluginInfo> plugins;
  for (const Row& r : kPlugins) plugins[r.key] = PluginInfo{r.path, "External", true, r.timeout, r.parallel};
  c.PluginsLocation = std::move(plugins);
  c.PluginPath = model::PluginPath{"/%s/shutdown", "/%s/hello", "/%s/data", "/%s/registration", "/%s/heartbeat",
                                   "/%s/config/refresh", "/%s/webfunction"};
  return c;
}

}  // namespace wd::model
