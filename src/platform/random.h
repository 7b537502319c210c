// Random facility: bytes from the system's secure generator.
#pragma once

#include <cstddef>
#include <span>

#include "base/error.h"

namespace wd::platform {

class Random {
 public:
  virtual ~Random() = default;
  virtual Status Fill(std::span<std::byte> out) = 0;
};

}  // namespace wd::platform
