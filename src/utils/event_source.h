// The event source's registration under the Application log, so that the event viewer finds the
// program's message table: made where the agent's setup runs the watchdog, removed on uninstall.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wd::utils {

inline constexpr std::string_view kApplicationEventLogKey =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
/// Error, warning and information entries.
inline constexpr std::uint32_t kEventTypesSupported = 7;

enum class EventSourceOutcome {
  kRegistered,        ///< the key was written with this program as the message file
  kAlreadyRegistered, ///< it already names this program; nothing written
  kKeptForOther,      ///< it names another message file that is there (or none): left alone
  kRemoved,           ///< the registration named this program and is gone
  kValuesRemoved,     ///< it named this program; its two values are gone, the key with others' entries stays
  kNotRegistered,     ///< nothing to remove
  kRefusedName,       ///< an empty name, or one with a backslash or a NUL: nothing touched
  kFailed,            ///< the registry refused; the line names the error
};

/// What was done, and the one line that tells it in the run log.
struct EventSourceResult {
  EventSourceOutcome outcome;
  std::string line;
};

/// Registers the source under the Application log (EventMessageFile = `programPath` as
/// REG_EXPAND_SZ, TypesSupported = 7) when it is not registered or none of its message files
/// exists. A registration that names this program, or another file that exists, is left as it is.
/// Paths compare without regard to ASCII letter case, after expanding environment variables.
EventSourceResult RegisterEventMessageSource(std::string_view sourceName, std::string_view programPath);

/// Takes back what the registration wrote when every message file it names is one of
/// `programPaths` (the program as it runs, and as it is installed): the source's key when it holds
/// nothing but EventMessageFile and TypesSupported, else just those two values. A registration for
/// another file is left as it is.
EventSourceResult RemoveEventMessageSource(std::string_view sourceName, std::span<const std::string> programPaths);

}  // namespace wd::utils
