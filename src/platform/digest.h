// Digest facility: MD5, SHA-1 and SHA-256 over a stream of bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"

namespace wd::platform {

enum class DigestAlgorithm { kMd5, kSha1, kSha256 };

class Hasher {
 public:
  virtual ~Hasher() = default;
  virtual Status Update(std::span<const std::byte> data) = 0;
  /// The digest of everything given; the hasher is finished afterwards.
  virtual Result<std::vector<std::byte>> Finish() = 0;
};

class Digest {
 public:
  virtual ~Digest() = default;
  virtual Result<std::unique_ptr<Hasher>> Create(DigestAlgorithm algorithm) = 0;
};

}  // namespace wd::platform
