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

  /// Removes the old-named task, registers the task from its XML definition and then with the
  /// configured create command (typed twice) through one command interpreter, and sets its
  /// description with PowerShell; progress goes to the task log in the installation's log folder.
  /// Errors: "Korvalis directory path is empty", "Korvalis unable to execute command line",
  /// "Korvalis unable to start command line", "Korvalis task create parameter is empty" (after the
  /// XML registration), or the failure to write the XML file. The typed commands' own failures
  /// are not seen (their output reaches the console only).
  Status CreateTaskScheduler(std::string_view transactionID) override;
  /// Removes the old-named task, then types the configured delete command. Errors: "Korvalis task
  /// delete parameter is empty", "Korvalis unable to execute command line", "Korvalis unable to
  /// start command line".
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
