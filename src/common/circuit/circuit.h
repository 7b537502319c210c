// Per-host circuit breakers. The program registers none, so every request runs directly; the
// registry and the breaker work for callers that do register a host.
//
// The breaker's thresholds: it opens after 5 failures in a row, rejects calls for 30 seconds,
// then lets one trial call through (half open); a success closes it, a failure opens it again.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/clock.h"
#include "platform/http.h"

namespace wd::circuit {

/// Whether a response counts as a failure of the server.
using FailurePredicate = std::function<bool(const platform::HttpResponse&)>;

/// The default: a status of 500 or above.
bool DefaultFailure(const platform::HttpResponse& response);

struct CbInfo {
  bool enabled = false;
  FailurePredicate validCBError;  ///< empty: the default predicate
};

/// Registers a host (with port when the URL has one); replaces an earlier entry.
void Register(const std::string& host, CbInfo info);
void Clear();
/// The entry of a host, if registered.
std::optional<CbInfo> Lookup(const std::string& host);

inline constexpr int kFailureThreshold = 5;
inline constexpr std::chrono::seconds kOpenInterval{30};
inline constexpr const char* kOpenError = "circuit breaker is open";

class Breaker {
 public:
  enum class State { kClosed, kOpen, kHalfOpen };

  /// Runs `step` unless the breaker is open ("circuit breaker is open" then); the step's error
  /// counts as a failure, success resets the count.
  Result<platform::HttpResponse> Run(const std::function<Result<platform::HttpResponse>()>& step);
  State CurrentState();

 private:
  std::mutex mu_;
  State state_ = State::kClosed;
  int failures_ = 0;
  platform::TimePoint openedAt_{};
};

/// The breaker named after a host, made on first use and kept for the process.
Breaker& BreakerFor(const std::string& host);

}  // namespace wd::circuit
