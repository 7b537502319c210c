// Shared pieces of the log facility's tests: a fake platform, a real temporary folder as the
// program's folder, unique logger names (the registry lives as long as the process) and a
// writer that records its writes.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/paths.h"
#include "common/runtime/logger/logger.h"
#include "common/runtime/util/util.h"
#include "fakes/fake_platform.h"

namespace wd::logger::testing {

namespace fs = std::filesystem;

inline constexpr const char* kProgram = "tarvex-watchdog-plugin.exe";

/// Records every write; closes are counted so that a test can prove a writer was not closed.
class Capture final : public WriteCloser {
 public:
  Status Write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    writes_.emplace_back(bytes);
    return Ok();
  }
  Status Close() override {
    std::lock_guard lock(mutex_);
    ++closes_;
    return Ok();
  }
  std::vector<std::string> Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  int Closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
  int closes_ = 0;
};

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / (std::string("wd-logger-") + info->test_suite_name() + "-" + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    util::ResetForTesting();
    // The program as Windows starts it: a path text with backslashes.
    util::SetCommandLine({RootText() + "\\" + kProgram, "-action=healthcheck"});
    // 2026-01-02T03:04:05.010203Z; the fake's zone is CET, so a local time would show 04.
    platform_.clock.Advance(std::chrono::microseconds{10203});
  }
  void TearDown() override {
    util::ResetForTesting();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string RootText() const { return PathText(root_); }
  /// A logger name no other test of this process uses.
  static std::string UniqueName(std::string_view hint = "") {
    static int counter = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->name()) + "-" + std::string(hint) + std::to_string(++counter);
  }
  static std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fakes::FakePlatform platform_;
  fs::path root_;
};

/// The content of a gzip file.
inline std::string Gunzip(const std::string& gz) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "<inflateInit2 failed>";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[4096];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return "<not a complete gzip stream>";
  return out;
}

}  // namespace wd::logger::testing
