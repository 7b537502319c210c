// Numbered points before every call that changes the machine, so that a test can make any one of
// them fail, or end the process there as a kill or a power cut would, and prove that the next run
// finishes or undoes what the cut left. The program never sets a plan: without one a point costs
// one test of a flag.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wd::platform {

enum class FaultMode {
  kCount,  ///< every point is counted and described; nothing fails
  kFail,   ///< the planned call fails as the system's own I/O error would
  kKill,   ///< the process ends at the planned call, before it acts: no unwinding, no destructors
};

struct FaultPlan {
  FaultMode mode = FaultMode::kCount;
  /// The planned call: the n-th point passed since the plan was set, counted from 1 (unused in
  /// count mode).
  std::size_t point = 0;
  /// In fail mode, when set: instead of the numbered call, every call that the point log would name
  /// so ("write <path>"; a last "*" stands for any end) fails, whichever thread makes it and however
  /// often.
  std::string call;
};

/// Sets the plan for this process and restarts the count; none turns the points off.
void SetFaultPlanForTesting(std::optional<FaultPlan> plan);

/// The points passed since the plan was set.
std::size_t FaultPointsPassed();

/// What each point passed since the plan was set was about to do ("rename <from> -> <to>"), in
/// order; kept in count mode, and in fail mode with a named call.
const std::vector<std::string>& FaultPointLog();

/// The exit status of a process that the plan ended.
inline constexpr int kFaultKillExitCode = 77;

/// Passed by every mutating call (create, write, flush, rename, delete, attribute change, registry
/// write, service change) before it acts, with what it does and to what. True when the plan makes
/// this call fail: the caller then fails as it does when the system answers with an I/O error.
/// At the planned point in kill mode it does not return.
[[nodiscard]] bool FaultInjected(std::string_view operation, std::string_view subject);

/// Ends the process at once with kFaultKillExitCode, as an outside kill does (_exit on the host,
/// TerminateProcess on Windows): no destructor, no buffered stream and no atexit handler runs.
[[noreturn]] void EndProcessNow();

}  // namespace wd::platform
