// Process table facility: a snapshot of running processes, termination, token privileges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wd::platform {

inline constexpr std::int64_t kErrorNoMoreFiles = 18;

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string imageName;  ///< the executable's file name as the system lists it ("svchost.exe")
};

/// The outcome of one walk over a snapshot: the entries read, and the error that stopped the
/// walk. The normal end of the list (ERROR_NO_MORE_FILES, 18) is not an error; a failure of the
/// snapshot or of the first entry leaves `entries` empty.
struct ProcessWalk {
  std::vector<ProcessEntry> entries;
  std::optional<Error> error;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  virtual ProcessWalk Snapshot() = 0;
  /// The executable's file name of one running process, as a snapshot entry gives it, from a look
  /// at that process alone. Errors: 87 when no such process exists or it has ended, 5 when this
  /// account may not look at it.
  virtual Result<std::string> ImageName(std::uint32_t pid) = 0;
  /// Opens the process with the terminate right only (no inheritance) and terminates it.
  virtual Status Terminate(std::uint32_t pid, std::uint32_t exitCode) = 0;
  /// Enables a privilege ("SeDebugPrivilege") in the current process's token: the token is opened
  /// with TOKEN_ADJUST_PRIVILEGES (0x20), the LUID looked up on the local system, and the token
  /// adjusted with a one-entry list (attribute 2). A privilege the account lacks is not detected.
  virtual Status EnablePrivilege(std::string_view name) = 0;
  virtual std::uint32_t CurrentProcessId() = 0;
};

}  // namespace wd::platform
