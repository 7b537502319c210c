// The run-wide values of one action run and the operator's output helper that writes a line to
// the run log and, when the display option says so, to the console.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/fmt/fmt.h"
#include "model/execution_context.h"
#include "model/run_log.h"

namespace wd::utils {

/// Written and read on the main thread only.
struct RunValues {
  std::vector<std::string> commandLine;  ///< as the process received it, program path first
  std::string actionOption = "healthcheckandrestore";
  std::string displayOption = "yes";
  std::unique_ptr<model::RunLog> runLog;
  std::string runSummary;
  bool runCompleted = false;
  std::string agentServiceURL;
  std::string endpointID;
  std::string privateEndpointID;
  std::string currentDirectory;
  std::string korvalisDirectory;
  /// The Korvalis directory as the preparation found it in the service's command line, which
  /// KorvalisInstallationDir answers with; dropped when the run changes a service.
  std::optional<std::string> korvalisInstallationDir;
  bool certificateCheckOffLogged = false;  ///< the run log has said that reports skip certificate checks
  std::unique_ptr<model::WatchdogExecutionContext> context;
};

/// The process's run-wide values.
RunValues& Run();
/// Puts every run-wide value back to its initial state (closing a run log left open).
void ResetRunForTesting();

/// The current local time as operator lines show it: "02 Jan 06 15:04 MST".
std::string Timestamp();
/// The current local time as error-output lines begin: "2006/01/02 15:04:05 ".
std::string ErrorLinePrefix();
/// Writes one line to standard error, prefixed with the local date and time.
void WriteErrorLine(std::string_view text);

/// Writes "[v1 v2 ...]" and a line break to the run log when it is open, and to standard output
/// when the display option is exactly "yes". The texts are written as they are.
void LogAndDisplayTexts(std::span<const std::string> values);

/// The values in their default text form: a text unchanged, an error by its message (an exception
/// record by its printed form), a list of texts as "[a b]", numbers in decimal.
template <class... A>
void LogAndDisplay(const A&... values) {
  const std::array<std::string, sizeof...(A)> texts{fmt::Sprintf("%v", values)...};
  LogAndDisplayTexts(texts);
}

/// Hides the console window of the process when it has one.
void HideConsole();

}  // namespace wd::utils
