// The self-heal scheduled task: registered from an XML definition and from the configured command
// line through one interactive command interpreter, and deleted again.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/runtime/logger/logger.h"
#include "model/dependencies.h"
#include "model/watchdog_config.h"

namespace wd::services::taskScheduler {

inline constexpr std::string_view kTaskName = "Korvalis Self-heal Utility";
inline constexpr std::string_view kOldTaskName = "KorvalisSelfHealUtility";
inline constexpr std::string_view kTaskArguments = "-action=healthcheckandrestoreviatask -display=no";

/// The task definition (schema 1.3) for the watchdog at `executablePath`: no XML declaration, no
/// byte-order mark, LF line ends; the path is escaped for XML and quoted.
std::string TaskXML(std::string_view executablePath);

/// Writes TaskXML(executablePath) to `xmlPath` (created or emptied) in one piece; gives the open
/// or write error.
Status createRequiredXMLFile(std::string_view xmlPath, std::string_view executablePath);

/// The configured create command with every "/ST 00:00" replaced by the start option for the
/// given local hour and minute ("/ST 07:05").
std::string SubstituteStartTime(std::string_view createParameter, int hour, int minute);

/// The run text given to the create command: the quoted, backslash-escaped executable path and
/// the task arguments in one double-quoted argument. The path's command-interpreter operators
/// (& | < > ^) are caret-escaped, since the interpreter sees the path outside its quotes.
std::string TaskRunText(std::string_view executablePath);

class taskSchedulerFactoryImpl final : public model::TaskSchedulerService {
 public:
  taskSchedulerFactoryImpl(model::WatchdogServiceDependencies& factory, model::WatchdogPluginConfig config);

  /// Registers the configured event source with this program as its message file (one line in
  /// the task log, whatever the outcome; never a reason to stop), then types into one interactive
  /// command interpreter, with pauses: the XML registration, the create command twice, then
  /// PowerShell for the description. The typed commands' output reaches the console only.
  Status CreateTaskScheduler(std::string_view transactionID) override;
  /// The delete command is typed into an interactive command interpreter.
  Status DeleteTaskScheduler(std::string_view transactionID) override;
  /// Starts `schtasks /Delete /TN KorvalisSelfHealUtility /F` (not waited for, then a 3-second
  /// pause); gives the error of starting it. A missing task is no error here.
  Status DeleteOldTaskScheduler(std::string_view transactionID);

  model::WatchdogServiceDependencies& factory;
  std::shared_ptr<logger::Log> log;
  model::WatchdogPluginConfig config;
};

/// A new service holding the watchdog configuration as read now (empty task parameters when it
/// cannot be read).
std::unique_ptr<model::TaskSchedulerService> GetTaskSchedulerService(model::WatchdogServiceDependencies& factory);

}  // namespace wd::services::taskScheduler
