// A console that keeps what is written to standard output and standard error instead of printing
// it, safe to write from several threads (the program's helper threads write too).
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace wd::fakes {

class CapturingConsole final : public platform::Console {
 public:
  bool HideWindow() override { return false; }
  std::string ReadLine() override { return {}; }
  void WriteOut(std::string_view text) override {
    std::lock_guard lock(mutex_);
    out_ += text;
  }
  void WriteErr(std::string_view text) override {
    std::lock_guard lock(mutex_);
    err_ += text;
  }
  std::string Out() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string Err() const {
    std::lock_guard lock(mutex_);
    return err_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    out_.clear();
    err_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::string out_;
  std::string err_;
};

}  // namespace wd::fakes
