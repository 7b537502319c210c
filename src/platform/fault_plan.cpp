// The fault plan's count, shared by every backend of this build.
#include "platform/fault_plan.h"

#include <atomic>
#include <mutex>

namespace wd::platform {
namespace {

// Points are passed from more than one thread (a folder's files are copied on two): each takes its
// own number, and the log is kept whole.
struct State {
  std::atomic<bool> active{false};
  FaultPlan plan;
  std::atomic<std::size_t> passed{0};
  std::mutex logMutex;
  std::vector<std::string> log;
};

State& Plan() {
  static State state;
  return state;
}

}  // namespace

void SetFaultPlanForTesting(std::optional<FaultPlan> plan) {
  State& s = Plan();
  s.active = false;
  s.passed = 0;
  {
    std::lock_guard lock(s.logMutex);
    s.log.clear();
  }
  if (plan) s.plan = *plan;
  s.active = plan.has_value();
}

std::size_t FaultPointsPassed() { return Plan().passed; }

const std::vector<std::string>& FaultPointLog() { return Plan().log; }

bool FaultInjected(std::string_view operation, std::string_view subject) {
  State& s = Plan();
  if (!s.active.load()) return false;
  if (s.plan.mode == FaultMode::kCount) {
    // Numbered under the lock, so that the log's n-th line is point n.
    std::lock_guard lock(s.logMutex);
    s.passed.fetch_add(1);
    s.log.push_back(std::string(operation) + " " + std::string(subject));
    return false;
  }
  const std::size_t number = s.passed.fetch_add(1) + 1;
  switch (s.plan.mode) {
    case FaultMode::kCount:
      return false;
    case FaultMode::kFail:
      if (!s.plan.call.empty()) {
        const std::string named = std::string(operation) + " " + std::string(subject);
        {
          std::lock_guard lock(s.logMutex);
          s.log.push_back(named);
        }
        const std::string_view call = s.plan.call;
        return call.ends_with('*') ? std::string_view(named).starts_with(call.substr(0, call.size() - 1))
                                   : named == call;
      }
      return number == s.plan.point;
    case FaultMode::kKill:
      if (number == s.plan.point) EndProcessNow();
      return false;
  }
  return false;
}

}  // namespace wd::platform
