// Digests for tests: the real ones noting where each ran, and a scope that puts any digest in
// place of the current one.
#pragma once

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
      std::lock_guard lock(mutex_);
      threads_.push_back(std::this_thread::get_id());
    }
    return platform::NativeDigest().Create(algorithm);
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
  std::mutex mutex_;
  std::vector<std::thread::id> threads_;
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
