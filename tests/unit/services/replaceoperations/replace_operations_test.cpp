// The component replacements: sources beside the watchdog program copied over the installed files,
// the plugins' different source layout, the folder made first, the first copy failure returned.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/substitute_repair.h"
#include "services/replaceoperations/replace_operations.h"
#include "unit/app/installation_fixture.h"

namespace wd::services::replaceoperations {
namespace {

using ::testing::HasSubstr;

// Checks the component replacements on real temporary files. A test lays source files under a
// program folder, calls one operation of the service, then reads the installed files back. SetUp
// publishes both folders through the shared state of utils::Run(), so it has to run before a test
// touches replace_. One parameterized body covers the plain copy for a table of operations, while
// the single tests cover a folder still to be made, a failed copy, a folder that cannot be made,
// and a repair that carries on after a failed replacement.
class ReplaceOperationsTest : public testing::InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    utils::Run().korvalisDirectory = dir_;
    // The watchdog program's folder holds the replacement copies (here beside the installation).
    program_ = dir_.substr(0, dir_.rfind('\\')) + "\\program";
    // Both folders are in the run state before the service is made below, so it does not matter
    // here whether it reads them when built or when called.
    utils::Run().currentDirectory = program_;
    replace_ = factory_.GetReplaceOperationsService();
  }
  /// A source file beside the watchdog program.
  void Source(std::string_view relative, std::string_view text) {
    // The file name is joined with backslashes and then passed through NativePath, so the same
    // test data serves both the Windows and the host build.
    const auto path = NativePath(program_ + "\\" + std::string(relative));
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of the statement, before an
    // operation opens the file. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string program_;
  app::watchdogDepFactories factory_;
  std::unique_ptr<model::ReplaceOperationsService> replace_;
};

struct Row {
  const char* name;
  // A pointer to a member function lets a table row pick the operation that the shared test body
  // calls.
  Status (model::ReplaceOperationsService::*operation)();
  std::vector<std::pair<std::string, std::string>> copies;  ///< source (under the program's folder), target
};

class EachReplacement : public ReplaceOperationsTest, public ::testing::WithParamInterface<Row> {};

// Each source's text holds its own relative path, so a copy that landed on the wrong target would
// show in the comparison, for example the configuration's text in the executable.
TEST_P(EachReplacement, CopiesItsFilesOverTheInstalledOnes) {
  const Row& row = GetParam();
  for (const auto& [source, target] : row.copies) {
    Source(source, "new " + source);
    // An installed file longer than the new one: the result is exactly the new content.
    std::filesystem::create_directories(NativePath(Path(target)).parent_path());
    Write(target, "old and much longer content of " + target);
  }
  // The outer parentheses are needed: a call binds tighter than .* does, so the member pointer
  // must be bound to the object first.
  ASSERT_TRUE(((*replace_).*row.operation)().has_value());
  for (const auto& [source, target] : row.copies) EXPECT_EQ(Read(target), "new " + source) << target;
}

// The agent's own components have the same relative path on both sides. The plugins do not:
// asset\tarvex-asset-plugin.exe under the program folder goes to
// plugin\asset\tarvex-asset-plugin.exe. Row names become test name suffixes, so they must be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Operations, EachReplacement,
    ::testing::Values(
        Row{"AgentCore", &model::ReplaceOperationsService::ReplaceAgentCore,
            {{"agentcore\\tarvex-agent-core.exe", "agentcore\\tarvex-agent-core.exe"}}},
        Row{"AgentManager", &model::ReplaceOperationsService::ReplaceAgentManager,
            {{"agentmanager\\tarvex-agent-manager.exe", "agentmanager\\tarvex-agent-manager.exe"}}},
        Row{"InstallationManager", &model::ReplaceOperationsService::ReplaceInstallationManager,
            {{"installationmanager\\tarvex-installation-manager.exe", "installationmanager\\tarvex-installation-manager.exe"},
             {"installationmanager\\tarvex_installation_manager_cfg.json",
              "installationmanager\\tarvex_installation_manager_cfg.json"}}},
        Row{"Asset", &model::ReplaceOperationsService::ReplaceAsset,
            {{"asset\\tarvex-asset-plugin.exe", "plugin\\asset\\tarvex-asset-plugin.exe"},
             {"asset\\asset_agent_plugin_cfg.json", "plugin\\asset\\asset_agent_plugin_cfg.json"}}},
        Row{"Version", &model::ReplaceOperationsService::ReplaceVersion,
            {{"version\\tarvex-version-plugin.exe", "plugin\\version\\tarvex-version-plugin.exe"},
             {"version\\version_agent_plugin_cfg.json", "plugin\\version\\version_agent_plugin_cfg.json"},
             {"version\\version_agent_plugin_status.json", "plugin\\version\\version_agent_plugin_status.json"}}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ReplaceOperationsTest, AMissingComponentFolderIsCreated) {
  Source("version\\tarvex-version-plugin.exe", "exe");
  Source("version\\version_agent_plugin_cfg.json", "{}");
  Source("version\\version_agent_plugin_status.json", "{}");
  // Without this check the test could pass on a folder that the fixture had already made.
  ASSERT_FALSE(Has("plugin\\version"));
  ASSERT_TRUE(replace_->ReplaceVersion().has_value());
  EXPECT_EQ(Read("plugin\\version\\tarvex-version-plugin.exe"), "exe");
}

TEST_F(ReplaceOperationsTest, AFailedCopyStopsTheOperationAndLeavesTheInstalledFileWhole) {
  // No executable beside the program, but its configuration is there: neither is copied.
  Source("installationmanager\\tarvex_installation_manager_cfg.json", "new cfg");
  std::filesystem::create_directories(dirPath_ / "installationmanager");
  Write("installationmanager\\tarvex-installation-manager.exe", "old exe");
  Write("installationmanager\\tarvex_installation_manager_cfg.json", "old cfg");
  auto replaced = replace_->ReplaceInstallationManager();
  ASSERT_FALSE(replaced.has_value());
  EXPECT_THAT(replaced.error().Message(), HasSubstr("Unable to open source file"));
  // The message names the executable, whose source is absent, and the configuration below stays
  // old although its source exists. Together they show that the first failure ends the operation.
  EXPECT_THAT(replaced.error().Message(), HasSubstr("tarvex-installation-manager.exe"));
  EXPECT_EQ(Read("installationmanager\\tarvex-installation-manager.exe"), "old exe");
  EXPECT_EQ(Read("installationmanager\\tarvex_installation_manager_cfg.json"), "old cfg");
}

TEST_F(ReplaceOperationsTest, AFolderThatCannotBeMadeIsReportedAtOnce) {
  Source("asset\\tarvex-asset-plugin.exe", "exe");
  // A file where the component's parent folder should be.
  std::filesystem::remove_all(dirPath_ / "plugin");
  // Opening a path for writing fails while a folder has that name, hence the removal before this
  // line. With a plain file called plugin, plugin\asset cannot be created.
  Write("plugin", "a file in the way");
  auto replaced = replace_->ReplaceAsset();
  ASSERT_FALSE(replaced.has_value());
  // The expected text stops at the opening quote, because the system's own error text follows and
  // differs between platforms.
  EXPECT_THAT(replaced.error().Message(), HasSubstr("failed to create directory: '" + Path("plugin\\asset") + "', error: '"));
}

TEST_F(ReplaceOperationsTest, TheRepairGoesOnPastAMissingAssetSource) {
  // The configuration repair with the real replacements: the asset plugin has no source.
  Write("config\\tarvex_agent_core_cfg.json", R"({"EndpointID": "ep-1"})");
  Source("version\\tarvex-version-plugin.exe", "new version exe");
  Source("version\\version_agent_plugin_cfg.json", "{}");
  Source("version\\version_agent_plugin_status.json", "{}");
  // Only the communication service is substituted. The other services come from the base factory,
  // so the repair runs the real replacements against the files laid out above.
  struct Factory : app::watchdogDepFactories {
    fakes::RepairScript script;
    std::unique_ptr<model::CommunicationService> GetCommunicationService() override {
      return std::make_unique<fakes::SubstituteEndpointSource>(script);
    }
  } factory;
  utils::Run().privateEndpointID = "ep-1";
  factory.GetRestoreOperationService()->Restore();
  // The console text is matched letter for letter, so a change of wording in the repair has to be
  // made here too.
  EXPECT_THAT(platform_.console.out, HasSubstr("Unabe to replace asset plugin  FileSystem | FileNotFound"));
  EXPECT_THAT(platform_.console.out, HasSubstr("Version plugin replaced]"));
  EXPECT_EQ(Read("plugin\\version\\tarvex-version-plugin.exe"), "new version exe");
}

}  // namespace
}  // namespace wd::services::replaceoperations
