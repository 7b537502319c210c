// Circuit breakers.
#include "common/circuit/circuit.h"

#include <memory>

#include "platform/platform.h"

namespace wd::circuit {
namespace {

// Keeps registered host entries and breakers in two process-wide maps behind one mutex, while each
// breaker guards its own state with another. The maps are independent, so a breaker can exist for
// an unregistered host. A request goes through Run, which checks the state, performs the step and
// then records the outcome.
std::mutex g_mu;
std::map<std::string, CbInfo>& Registry() {
  static std::map<std::string, CbInfo> registry;
  return registry;
}
std::map<std::string, std::unique_ptr<Breaker>>& Breakers() {
  static std::map<std::string, std::unique_ptr<Breaker>> breakers;
  return breakers;
}

}  // namespace

bool DefaultFailure(const platform::HttpResponse& response) { return response.status >= 500; }

void Register(const std::string& host, CbInfo info) {
  std::lock_guard lock(g_mu);
  Registry()[host] = std::move(info);
}

void Clear() {
  std::lock_guard lock(g_mu);
  Registry().clear();
  Breakers().clear();
}

std::optional<CbInfo> Lookup(const std::string& host) {
  std::lock_guard lock(g_mu);
  auto it = Registry().find(host);
  if (it == Registry().end()) return std::nullopt;
  return it->second;
}

Breaker& BreakerFor(const std::string& host) {
  std::lock_guard lock(g_mu);
  auto& b = Breakers()[host];
  if (!b) b = std::make_unique<Breaker>();
  return *b;
}

Breaker::State Breaker::CurrentState() {
  std::lock_guard lock(mu_);
  // No timer reopens the way: the change happens when the state is read. Opened at 100 s, it is
  // still open at 129 s and half open at 130 s.
  if (state_ == State::kOpen && platform::Current().clock->Now() - openedAt_ >= kOpenInterval) {
    state_ = State::kHalfOpen;
  }
  return state_;
}

Result<platform::HttpResponse> Breaker::Run(const std::function<Result<platform::HttpResponse>()>& step) {
  if (CurrentState() == State::kOpen) return Fail(kOpenError);
  // Runs without mu_ held, so a slow step does not block other callers.
  auto result = step();
  std::lock_guard lock(mu_);
  if (result) {
    failures_ = 0;
    state_ = State::kClosed;
  } else if (state_ == State::kHalfOpen || ++failures_ >= kFailureThreshold) {
    state_ = State::kOpen;
    openedAt_ = platform::Current().clock->Now();
    failures_ = 0;
  }
  return result;
}

}  // namespace wd::circuit
