// Event log facility: one registered source, entries reported one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wd::platform {

inline constexpr std::uint16_t kEventError = 1;
inline constexpr std::uint16_t kEventWarning = 2;
inline constexpr std::uint16_t kEventInformation = 4;

/// A registered event source; deregistered when destroyed (or by Deregister()).
class EventSource {
 public:
  virtual ~EventSource() = default;
  /// Reports one entry: the type, category, event id, the user's binary SID (none: no user) and
  /// exactly one insertion string; no raw data.
  virtual Status Report(std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                        const std::optional<std::vector<std::uint8_t>>& userSid, std::string_view message) = 0;
  virtual Status Deregister() = 0;
};

class EventLog {
 public:
  virtual ~EventLog() = default;
  /// RegisterEventSourceW on the local machine. The name must not contain a NUL.
  virtual Result<std::unique_ptr<EventSource>> Register(std::string_view sourceName) = 0;
};

}  // namespace wd::platform
