// A writer of the common log that keeps what it is given, for tests that read the log's lines.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "common/runtime/logger/logger.h"

namespace wd::fakes {

class CaptureWriter final : public logger::Writer {
 public:
  Status Write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    text_ += bytes;
    return Ok();
  }
  std::string Text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace wd::fakes
