// A Korvalis installation in a temporary folder, found through the faked registry, with the
// run-wide values and the configuration cache reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/paths.h"
#include "fakes/fake_platform.h"
#include "services/config/config_service.h"
#include "utils/discovery.h"
#include "utils/run.h"

namespace wd::testing {

class InstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("wd-run-") + info->test_suite_name() + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '-';
    }
    // The directory is found by cutting the service's command line after "Korvalis": the folders
    // above the installation must not hold that word.
    std::string folder;
    for (std::size_t i = 0; i < name.size();) {
      if (name.compare(i, 8, "Korvalis") == 0) {
        folder += 'K';
        i += 8;
      } else {
        folder += name[i++];
      }
    }
    root_ = std::filesystem::temp_directory_path() / folder;
    std::filesystem::remove_all(root_);
    dirPath_ = root_ / "Korvalis";
    for (const char* sub : {"log", "config", "plugin/watchdog", "agentcore"}) {
      std::filesystem::create_directories(dirPath_ / sub);
    }
    // The program forms paths as Windows texts; on the host build they are given with backslashes
    // too, which the file helpers turn back into slashes.
    dir_ = PathText(dirPath_);
    for (char& c : dir_) {
      if (c == '/') c = '\\';
    }
    platform_.registry.Put(utils::kKorvalisServiceKey, "ImagePath",
                           "\"" + dir_ + "\\agentcore\\tarvex-agent-core.exe\" \"" + dir_ +
                               "\\config\\tarvex_agent_core_cfg.json\" \"" + dir_ + "\\log\\tarvex_agent_core.log\"",
                           platform::RegistryView::kDefault);
    // The legacy agent's identifiers, so that runs do not record their absence.
    for (auto [valueName, value] : {std::pair{"REGID", "r-1"}, {"MEMBERID", "m-2"}, {"SITEID", "s-3"}}) {
      platform_.registry.Put(utils::kLegacyAgentKey, valueName, value, platform::RegistryView::k32);
    }
    utils::ResetRunForTesting();
    services::config::ResetConfigCacheForTesting();
  }

  void TearDown() override {
    utils::ResetRunForTesting();
    services::config::ResetConfigCacheForTesting();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  /// The path text of a file of the installation ("config\\agent_packages.json").
  std::string Path(std::string_view relative) const { return dir_ + "\\" + std::string(relative); }

  void Write(std::string_view relative, std::string_view text) const {
    std::ofstream(NativePath(Path(relative)), std::ios::binary) << text;
  }
  /// Writes a file of the installation, making its folders.
  void Put(std::string_view relative, std::string_view content) const {
    const std::filesystem::path native = NativePath(Path(relative));
    std::filesystem::create_directories(native.parent_path());
    std::ofstream(native, std::ios::binary) << content;
  }
  std::string Read(std::string_view relative) const {
    std::ifstream in(NativePath(Path(relative)), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Has(std::string_view relative) const { return std::filesystem::exists(NativePath(Path(relative))); }

  fakes::FakePlatform platform_;
  std::filesystem::path root_;
  std::filesystem::path dirPath_;
  std::string dir_;  ///< the Korvalis directory as the program sees it
};

}  // namespace wd::testing
