// The fault plan's count, shared by every backend of this build.
#include "platform/fault_plan.h"

#include <atomic>

namespace wd::platform {
namespace {

struct State {
  std::atomic<bool> active{false};
  FaultPlan plan;
  std::size_t passed = 0;
  std::vector<std::string> log;
};

State& Plan() {
  static State state;
  return state;
}

}  // namespace

void SetFaultPlanForTesting(std::optional<FaultPlan> plan) {
  State& s = Plan();
  s.passed = 0;
  s.log.clear();
  if (plan) s.plan = *plan;
  s.active = plan.has_value();
}

std::size_t FaultPointsPassed() { return Plan().passed; }

const std::vector<std::string>& FaultPointLog() { return Plan().log; }

bool FaultInjected(std::string_view operation, std::string_view subject) {
  State& s = Plan();
  if (!s.active.load(std::memory_order_relaxed)) return false;
  ++s.passed;
  switch (s.plan.mode) {
    case FaultMode::kCount:
      s.log.push_back(std::string(operation) + " " + std::string(subject));
      return false;
    case FaultMode::kFail:
      return s.passed == s.plan.point;
    case FaultMode::kKill:
      if (s.passed == s.plan.point) EndProcessNow();
      return false;
  }
  return false;
}

}  // namespace wd::platform
