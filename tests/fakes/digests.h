// Digests for tests: the real ones noting where each ran, and a scope that puts any digest in
// place of the current one.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace wd::fakes {

/// The host's real digests, noting the thread that made each hasher: shows which digests ran where.
class RecordingDigest final : public platform::Digest {
 public:
  Result<std::unique_ptr<platform::Hasher>> Create(platform::DigestAlgorithm algorithm) override {
    {
      std::unique_lock lock(mutex_);
      const auto me = std::this_thread::get_id();
      // Ten seconds at most: a test that waits in vain fails on its counts instead of hanging.
      if (me == held_) {
        othersBegun_.wait_for(lock, std::chrono::seconds(10), [&] { return Others() >= holdUntil_; });
      } else if (keeper_ != std::thread::id() && me != keeper_) {
        const bool begun = othersBegun_.wait_for(lock, std::chrono::seconds(10), [&] {
          return static_cast<std::size_t>(std::count(threads_.begin(), threads_.end(), keeper_)) >= keeperUntil_;
        });
        if (!begun) holdTimedOut_ = true;
      }
      threads_.push_back(me);
      othersBegun_.notify_all();
    }
    return platform::NativeDigest().Create(algorithm);
  }
  /// Holds the digests that `thread` begins until other threads have begun `count` of theirs, so
  /// that another thread's share of the work is certain.
  void HoldUntilOthersBegin(std::thread::id thread, std::size_t count) {
    std::lock_guard lock(mutex_);
    held_ = thread;
    holdUntil_ = count;
  }
  /// Holds the digests of every thread but `thread` until `thread` has begun `count` of its own.
  void HoldOthersUntilBegun(std::thread::id thread, std::size_t count) {
    std::lock_guard lock(mutex_);
    keeper_ = thread;
    keeperUntil_ = count;
  }
  /// Whether a hold of HoldOthersUntilBegun ran out of time (the kept thread never got there).
  bool HoldTimedOut() {
    std::lock_guard lock(mutex_);
    return holdTimedOut_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    threads_.clear();
  }

 private:
  std::size_t Others() const {
    return static_cast<std::size_t>(std::count_if(threads_.begin(), threads_.end(), [&](auto id) { return id != held_; }));
  }

  std::mutex mutex_;
  std::condition_variable othersBegun_;
  std::vector<std::thread::id> threads_;
  std::thread::id held_;  // none: no thread is held
  std::size_t holdUntil_ = 0;
  std::thread::id keeper_;  // none: no other thread is held
  std::size_t keeperUntil_ = 0;
  bool holdTimedOut_ = false;
};

/// `digest` in place of the current platform's digests until the scope ends.
class ScopedDigest {
 public:
  explicit ScopedDigest(platform::Digest& digest) : scope_(With(digest)) {}

 private:
  static platform::Platform With(platform::Digest& digest) {
    platform::Platform view = platform::Current();
    view.digest = &digest;
    return view;
  }
  platform::ScopedPlatform scope_;
};

}  // namespace wd::fakes
