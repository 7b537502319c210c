// Registering and removing the self-heal task through schtasks, cmd.exe and PowerShell.
#include "services/taskScheduler/task_scheduler.h"

#include "services/taskScheduler/trigger.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "common/fmt/fmt.h"
#include "platform/environment.h"
#include "platform/new_file.h"
#include "platform/platform.h"
#include "utils/discovery.h"
#include "utils/event_source.h"

namespace wd::services::taskScheduler {
namespace {

using namespace std::chrono_literals;

// DeleteOldTaskScheduler splits this text at each space, so neither the task name nor an argument
// may contain one. /F suppresses the confirmation question, which nobody would be there to answer.
constexpr const char* kOldTaskDelete = "schtasks /Delete /TN KorvalisSelfHealUtility /F";

// The task definition is kept in fixed pieces that TaskXML joins around the triggers and the
// program path. The task runs as S-1-5-18, the LocalSystem account; IgnoreNew drops a trigger that
// fires while a run is still going, and PT2H ends a run after two hours.
constexpr std::string_view kXmlBeforeTriggers =
    "<Task version=\"1.3\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
    "  <RegistrationInfo>\n"
    "    <Author>Korvalis</Author>\n"
    "    <Description>Korvalis self heal is a utility that runs to monitor the health of the Tarvex Agent.</Description>\n"
    "    <URI>\\Korvalis Self-heal Utility</URI>\n"
    "  </RegistrationInfo>\n";
// The <Triggers> element comes from the trigger table between these two.
constexpr std::string_view kXmlAfterTriggers =
    "  <Principals>\n"
    "    <Principal id=\"Author\">\n"
    "      <UserId>S-1-5-18</UserId>\n"
    "      <RunLevel>LeastPrivilege</RunLevel>\n"
    "    </Principal>\n"
    "  </Principals>\n"
    "  <Settings>\n"
    "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
    "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
    "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
    "    <AllowHardTerminate>true</AllowHardTerminate>\n"
    "    <StartWhenAvailable>true</StartWhenAvailable>\n"
    "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\n"
    "    <IdleSettings>\n"
    "      <StopOnIdleEnd>false</StopOnIdleEnd>\n"
    "      <RestartOnIdle>false</RestartOnIdle>\n"
    "    </IdleSettings>\n"
    "    <AllowStartOnDemand>true</AllowStartOnDemand>\n"
    "    <Enabled>true</Enabled>\n"
    "    <Hidden>false</Hidden>\n"
    "    <RunOnlyIfIdle>false</RunOnlyIfIdle>\n"
    "    <DisallowStartOnRemoteAppSession>false</DisallowStartOnRemoteAppSession>\n"
    "    <UseUnifiedSchedulingEngine>true</UseUnifiedSchedulingEngine>\n"
    "    <WakeToRun>false</WakeToRun>\n"
    "    <ExecutionTimeLimit>PT2H</ExecutionTimeLimit>\n"
    "    <Priority>7</Priority>\n"
    "  </Settings>\n"
    "  <Actions Context=\"Author\">\n"
    "    <Exec>\n"
    "      <Command>\"";
// Starts with the quote that closes the one left open at the end of kXmlAfterTriggers, so a path
// with spaces stays one command. The two pieces must be changed together.
constexpr std::string_view kXmlAfterCommand =
    "\"</Command>\n"
    "      <Arguments>-action=healthcheckandrestoreviatask -display=no</Arguments>\n"
    "    </Exec>\n"
    "  </Actions>\n"
    "</Task>\n";

// Reads the source one character at a time and never looks at its own output, so an ampersand it
// has written is not escaped again. Without this step a directory such as "C:\R&D" would make the
// task XML malformed.
std::string EscapeXML(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The task creation log: lines are lost, not fatal, when it cannot be opened.
class TaskLog {
 public:
  // Truncating means that the log holds the latest creation run and nothing from earlier ones.
  explicit TaskLog(const std::string& path) : out_(NativePath(path), std::ios::binary | std::ios::trunc) {}
  void Write(std::string_view text) {
    if (!out_) return;
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushed at each write, so that the log shows how far a run got even if the process ends
    // during one of the long pauses.
    out_.flush();
  }

 private:
  std::ofstream out_;
};

// The event source of the program's message table, registered where the agent's setup runs the
// watchdog, so that the event viewer shows each entry's text. One line in the task log either way.
void RegisterMessageSource(logger::Log& log, std::string_view transactionID, std::string_view sourceName,
                           TaskLog& taskLog) {
  using utils::EventSourceOutcome;
  const utils::EventSourceResult result = utils::RegisterEventMessageSource(sourceName, platform::ExecutablePath());
  taskLog.Write(result.line + "\n");
  // The outcome just picks the log level. Nothing is returned, so a failed registration does not
  // keep the task from being created.
  switch (result.outcome) {
    case EventSourceOutcome::kRegistered:
    case EventSourceOutcome::kAlreadyRegistered: log.Info(transactionID, "%s", result.line); break;
    case EventSourceOutcome::kFailed: log.Error(transactionID, "TaskCreateError", "%s", result.line); break;
    default: log.Warn(transactionID, "%s", result.line); break;
  }
}

void Pause(std::chrono::milliseconds d) { platform::Current().clock->Sleep(d); }

// A failed lookup becomes an empty string, which CreateTaskScheduler takes as its sign to stop.
std::string InstallationDirectory() {
  auto found = utils::KorvalisInstallationDir();
  return found ? *found : std::string();
}

// The path is returned bare, because its two uses need different treatment: TaskXML escapes it for
// XML, TaskRunText for the command line.
std::string WatchdogExecutable(const std::string& directory) {
  return directory + "\\plugin\\watchdog\\tarvex-watchdog-plugin.exe";
}

// One command line to the interpreter; a failed write shows only as the command not running.
void Type(platform::CommandProcess& cmd, std::string_view line) { (void)cmd.Write(std::string(line) + "\n"); }

}  // namespace

std::string TaskXML(std::string_view executablePath) {
  std::string xml(kXmlBeforeTriggers);
  xml += TriggersXML(kSelfHealTrigger, "  ");
  xml += kXmlAfterTriggers;
  xml += EscapeXML(executablePath);
  xml += kXmlAfterCommand;
  return xml;
}

Status createRequiredXMLFile(std::string_view xmlPath, std::string_view executablePath) {
  // Made new, whatever had the name removed first: a link planted there cannot redirect the write.
  auto file = platform::NewFile::Create(NativePath(xmlPath));
  if (!file) return Fail("open " + std::string(xmlPath) + ": unable to create the file: " + file.error().Message());
  const std::string xml = TaskXML(executablePath);
  Status written = file->Write(xml);
  // The close counts as part of the write: schtasks opens the file by name next, so it must be
  // complete and released by then.
  if (written) written = file->Close();
  if (!written) return Fail("write " + std::string(xmlPath) + ": unable to write the file: " + written.error().Message());
  return Ok();
}

// Each "/ST 00:00" in the configured command is a placeholder for the given time: at 9:05, "/SC
// DAILY /ST 00:00" becomes "/SC DAILY /ST 09:05". Another start time is left alone. The padding to
// two digits is needed because schtasks expects HH:mm.
std::string SubstituteStartTime(std::string_view createParameter, int hour, int minute) {
  constexpr std::string_view kMidnight = "/ST 00:00";
  const std::string start = fmt::Sprintf("/ST %02d:%02d", hour, minute);
  std::string out;
  std::size_t from = 0;
  // The search goes on behind the match in the source text, not in the output, so it ends even at
  // midnight, when the replacement equals the text searched for.
  for (std::size_t at = createParameter.find(kMidnight); at != std::string_view::npos;
       at = createParameter.find(kMidnight, from)) {
    out.append(createParameter.substr(from, at - from));
    out += start;
    from = at + kMidnight.size();
  }
  out.append(createParameter.substr(from));
  return out;
}

// Builds the quoted command that schtasks is to store, in a form that survives two parsers. The
// interpreter does not know the backslash as an escape, so for it the inner quote ends the quoted
// part and the path stands unquoted; hence the caret before each of its special characters.
// schtasks then reads the backslash-quote pairs as literal quotes around the path.
std::string TaskRunText(std::string_view executablePath) {
  std::string path;
  for (char c : executablePath) {
    if (c == '&' || c == '|' || c == '<' || c == '>' || c == '^') path += '^';
    path += c;
  }
  // For "C:\R&D\w.exe" the text begins with "\"C:\R^&D\w.exe\" and the arguments follow before the
  // last quote, so that schtasks receives path and arguments as one value.
  return "\"\\\"" + path + "\\\"" + " " + std::string(kTaskArguments) + "\"";
}

taskSchedulerFactoryImpl::taskSchedulerFactoryImpl(model::WatchdogServiceDependencies& f, model::WatchdogPluginConfig c)
    : factory(f), log(logger::Get()), config(std::move(c)) {}

std::unique_ptr<model::TaskSchedulerService> GetTaskSchedulerService(model::WatchdogServiceDependencies& factory) {
  // A read error is not reported here: the service is built with the value that came back, and
  // creating or deleting later refuses an empty parameter. The configuration is fixed from this
  // point on for the life of the object.
  auto read = factory.GetConfigService()->GetWatchdogPluginConfig();
  return std::make_unique<taskSchedulerFactoryImpl>(factory, std::move(read.value));
}

Status taskSchedulerFactoryImpl::DeleteOldTaskScheduler(std::string_view transactionID) {
  log->Info(transactionID, "Deleting old Task Scheduler");
  const std::vector<std::string> words = SplitAt(kOldTaskDelete, ' ');
  const std::vector<std::string> args(words.begin() + 1, words.end());
  // The tool is started without the interpreter, hence the split into program name and arguments.
  // An error here comes from the launcher; what schtasks itself reports is not looked at, and the
  // 3 s pause below gives it time to finish.
  auto started = platform::Current().launcher->StartSystemTool(words.front(), args);
  if (!started) {
    log->Error(transactionID, "TaskDeleteError", "Unable to delete old task, task name is : %+v and the error is %+v",
               words, started.error());
    return Fail(started.error());
  }
  log->Info(transactionID, "Self heal old task deleted successfully");
  Pause(3s);
  return Ok();
}

// Registers the task by two routes in one interpreter session, first from the XML file and then
// with the configured command line, and sets the description through PowerShell afterwards. The
// outcome of the event source and of the old task's removal does not affect the result. The call
// blocks for long: on a full run the pauses alone add up to 133 s, including the 3 s in
// DeleteOldTaskScheduler.
Status taskSchedulerFactoryImpl::CreateTaskScheduler(std::string_view transactionID) {
  const std::string directory = InstallationDirectory();
  TaskLog taskLog(directory + "\\log\\watchdogtaskScheduler.log");
  if (directory.empty()) {
    taskLog.Write("Korvalis Directory is empty \n");
    log->Error(transactionID, "TaskCreateError", "Unable to create task since the directory path is empty");
    return Fail("Korvalis directory path is empty");
  }
  taskLog.Write("Started task.\n");
  RegisterMessageSource(*log, transactionID, config.EventSourceName, taskLog);
  taskLog.Write("Deleting old task.\n");
  (void)DeleteOldTaskScheduler(transactionID);
  taskLog.Write("Old task deleted.\n");

  auto made = platform::Current().launcher->CreateCommandProcess();
  if (!made) {
    taskLog.Write("Unable to execute cmd\n");
    log->Error(transactionID, "TaskCreateError", "Unable to create task, unable to execute command line, the error is %+v",
               made.error());
    return Fail("Korvalis unable to execute command line");
  }
  platform::CommandProcess& cmd = **made;
  taskLog.Write("cmd executed successfully\n");
  taskLog.Write("cmd starting\n");
  if (auto started = cmd.Start(); !started) {
    taskLog.Write("cmd starting error " + started.error().Message());
    log->Error(transactionID, "TaskCreateError", "Unable to create task, unable to start command line, the error is %+v",
               started.error());
    (void)cmd.Close();
    return Fail("Korvalis unable to start command line");
  }
  // Gives the interpreter time to come up. No line here reads its output, so the pauses are the
  // only pacing between one typed command and the next.
  Pause(15s);

  const std::string executable = WatchdogExecutable(directory);
  const std::string xmlPath = directory + "\\plugin\\watchdog\\KorvalisSelf-healUtilityUTF-8.xml";
  // A failure is kept in result and not returned at once, so the command-line route below still
  // gets its turn.
  Status result = createRequiredXMLFile(xmlPath, executable);
  if (!result) {
    taskLog.Write("Unable to create XML file for task scheduler " + result.error().Message() + "\n");
    log->Error(transactionID, "TaskCreateError",
               "Unable to create task, unable to create XML file for task scheduler, the error is %+v", result.error());
  } else {
    taskLog.Write("XML file created successfully.\n");
    // Quoted, so that the interpreter keeps "&" and the like as part of the path.
    const std::string l1 = "schtasks /Create /TN \"" + std::string(kTaskName) + "\" /XML \"" + xmlPath + "\" /F\n";
    taskLog.Write("Korvalis task create parameter " + l1 + "\n");
    (void)cmd.Write(l1);
    Pause(10s);
    Type(cmd, "");
    Pause(10s);
  }

  log->Info(transactionID, "Creating Task Scheduler");
  taskLog.Write("Korvalis Directory " + directory + "\n");
  const std::string runText = TaskRunText(executable);
  taskLog.Write("Korvalis plugin path " + runText + "\n");
  // By now the XML command may already have been typed, so this error does not mean that nothing
  // was registered. The interpreter is running and has to be closed on this way out too.
  if (config.TaskCreateParameter.empty()) {
    taskLog.Write("Korvalis create parameter is empty\n");
    log->Error(transactionID, "TaskCreateError", "Unable to create task since the task create parameter is empty");
    (void)cmd.Close();
    return Fail("Korvalis task create parameter is empty");
  }

  auto& clock = *platform::Current().clock;
  const platform::LocalTime local = clock.ToLocal(clock.Now());
  // The offset is added before the day is cut off, so the time is right across a date change:
  // 23:30 UTC with an offset of 7200 s is 01:30 on the next day, which gives hour 1 and minute 90
  // % 60 = 30.
  const auto localTime = local.utc + std::chrono::seconds(local.offsetSeconds);
  const auto sinceMidnight = localTime - std::chrono::floor<std::chrono::days>(localTime);
  const int hour = static_cast<int>(std::chrono::duration_cast<std::chrono::hours>(sinceMidnight).count());
  const int minute = static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(sinceMidnight).count() % 60);
  // The run text goes last, so the configured parameter has to end with the option that takes it,
  // /TR in schtasks. The line is built once and written twice below, so both commands carry the
  // same start time even if the minute changes in between.
  const std::string l2 = SubstituteStartTime(config.TaskCreateParameter, hour, minute) + " " + runText + "\n";
  taskLog.Write("Korvalis task create parameter " + l2 + "\n");
  Pause(15s);
  taskLog.Write("Writing command " + l2 + "\n");

  (void)cmd.Write(l2);
  Pause(10s);
  Type(cmd, "");
  Pause(5s);
  Type(cmd, "");
  Pause(5s);
  (void)cmd.Write(l2);
  Pause(5s);
  Type(cmd, "");
  Pause(5s);
  Type(cmd, "");
  Pause(5s);
  // PowerShell by its full path: the interpreter would otherwise search for it.
  auto system = platform::Current().launcher->SystemFolder();
  if (!system) log->Error(transactionID, "TaskDescriptionError", "Unable to find the system folder: %v", system.error());
  // Without the system folder the interpreter is told to exit instead, so the PowerShell lines
  // below are not run as interpreter commands; Type ignores writes that fail.
  Type(cmd, system ? "\"" + *system + "\\WindowsPowerShell\\v1.0\\powershell.exe\"" : "exit");
  Pause(15s);
  Type(cmd, "");
  Pause(5s);
  // From here on the lines are PowerShell. TaskQueryParameter must be an expression that yields
  // the task object; the description is then changed in memory, and Set-ScheduledTask is what
  // stores it.
  Type(cmd, "$task = " + config.TaskQueryParameter);
  Pause(5s);
  Type(cmd, "$task.Description = \"" + config.TaskDescription + "\"");
  Pause(5s);
  Type(cmd, "$task | Set-ScheduledTask");
  Pause(5s);
  // The first exit leaves PowerShell, the second the interpreter that started it.
  Type(cmd, "exit");
  Pause(5s);
  Type(cmd, "exit");
  Pause(5s);
  (void)cmd.Close();
  log->Info(transactionID, "Self heal task created successfully");
  // Still the outcome of the XML file alone; none of the typed commands changes it.
  return result;
}

// The task under the old name goes first and its outcome is ignored, so an error there does not
// hold up the configured deletion. This happens even when the delete parameter turns out to be
// empty.
Status taskSchedulerFactoryImpl::DeleteTaskScheduler(std::string_view transactionID) {
  (void)DeleteOldTaskScheduler(transactionID);
  log->Info(transactionID, "Deleting Task Scheduler");
  if (config.TaskDeleteParameter.empty()) {
    log->Error(transactionID, "TaskDeleteError", "Unable to delete task since the task delete parameter is empty");
    return Fail("Korvalis task delete parameter is empty");
  }
  auto made = platform::Current().launcher->CreateCommandProcess();
  if (!made) {
    log->Error(transactionID, "TaskDeleteError", "Unable to delete task, unable to execute command line, the error is %+v",
               made.error());
    return Fail("Korvalis unable to execute command line");
  }
  platform::CommandProcess& cmd = **made;
  if (auto started = cmd.Start(); !started) {
    log->Error(transactionID, "TaskDeleteError", "Unable to delete task, unable to start command line, the error is %+v",
               started.error());
    (void)cmd.Close();
    return Fail("Korvalis unable to start command line");
  }
  Pause(15s);
  // Typed exactly as configured, so the command must not ask for confirmation: the "exit" that
  // follows would be taken as the answer.
  Type(cmd, config.TaskDeleteParameter);
  Pause(5s);
  Type(cmd, "exit");
  Pause(5s);
  (void)cmd.Close();
  log->Info(transactionID, "Self heal task deleted successfully");
  return Ok();
}

}  // namespace wd::services::taskScheduler
