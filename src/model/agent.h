// The agent as installed: its services and the places of its files under its installation
// folder. Every part of the watchdog that names them takes them from here.
#pragma once

#include <string>
#include <vector>

namespace wd::model::agent {

inline constexpr char kCoreService[] = "Korvalis";
inline constexpr char kManagerService[] = "KorvalisManager";
/// The order every stop and start of the list uses: the manager first, as it watches the core.
inline const std::vector<std::string> kServices{std::string(kManagerService), std::string(kCoreService)};

// Under the installation folder; each begins with the separator, so that it is appended to the folder as is.
inline constexpr char kCoreExe[] = "\\agentcore\\tarvex-agent-core.exe";
inline constexpr char kManagerExe[] = "\\agentmanager\\tarvex-agent-manager.exe";
inline constexpr char kInstallationManagerExe[] = "\\installationmanager\\tarvex-installation-manager.exe";
inline constexpr char kAssetPluginExe[] = "\\plugin\\asset\\tarvex-asset-plugin.exe";
inline constexpr char kVersionPluginExe[] = "\\plugin\\version\\tarvex-version-plugin.exe";
inline constexpr char kCoreConfig[] = "\\config\\tarvex_agent_core_cfg.json";
inline constexpr char kStaticConfig[] = "\\config\\tarvex_agent_core_static_cfg.json";
inline constexpr char kPluginConfig[] = "\\config\\tarvex_agent_plugin_cfg.json";
inline constexpr char kScheduleConfig[] = "\\config\\tarvex_agent_schedule_cfg.json";
inline constexpr char kCoreLog[] = "\\log\\tarvex_agent_core.log";
inline constexpr char kManagerLog[] = "\\log\\tarvex_agent_manager.log";

}  // namespace wd::model::agent
