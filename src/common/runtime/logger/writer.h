// Where log output goes: writers, closable writers and the standard ones.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"

namespace wd::logger {

class Writer {
 public:
  virtual ~Writer() = default;
  /// Writes all of `bytes` in one call (a log line is never split across calls).
  virtual Status Write(std::string_view bytes) = 0;
};

class WriteCloser : public Writer {
 public:
  /// Releases what the writer holds; a later Write may open it again.
  virtual Status Close() = 0;
};

/// Forwards writes to a writer it never closes: standard output, standard error and writers
/// handed in by callers stay open when a logger replaces them.
class NopCloser final : public WriteCloser {
 public:
  explicit NopCloser(std::shared_ptr<Writer> inner) : inner_(std::move(inner)) {}
  Status Write(std::string_view bytes) override { return inner_ ? inner_->Write(bytes) : Ok(); }
  Status Close() override { return Ok(); }
  const std::shared_ptr<Writer>& Inner() const { return inner_; }

 private:
  std::shared_ptr<Writer> inner_;
};

/// Drops everything (the DISCARD and MEMORY destinations).
class DiscardWriter final : public WriteCloser {
 public:
  Status Write(std::string_view) override { return Ok(); }
  Status Close() override { return Ok(); }
};

/// The process's standard output or standard error, through the platform console (bytes
/// unchanged, no line-end translation).
class ConsoleWriter final : public Writer {
 public:
  enum class Stream { kOut, kErr };
  explicit ConsoleWriter(Stream stream) : stream_(stream) {}
  Status Write(std::string_view bytes) override;

 private:
  Stream stream_;
};

}  // namespace wd::logger
