// Environment helpers: the program's folder, readers over files and commands, folder counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/paths.h"
#include "common/env/env.h"
#include "fakes/fake_platform.h"

namespace wd::env {
namespace {

// Drains a stream into a string, so that the tests can compare what the readers of Env deliver.
// The command tests queue ready-made runs by program name in a fake launcher, then check the text
// or error that comes back and the arguments of the last launch. The folder test instead counts
// entries in a real tree below the temporary directory.
std::string Slurp(std::istream& in) { return std::string(std::istreambuf_iterator<char>(in), {}); }

TEST(Env, CommandReaderFollowsTheOutputs) {
  // Env is not handed the fake, yet its commands are answered from fp.launcher, so the fake must
  // exist before the first call.
  fakes::FakePlatform fp;
  platform::CapturedRun ok{"listing\n", "warning\n", Error("exit status 1", 1)};
  platform::CapturedRun quiet{"", "", Error("exit status 3", 3)};
  platform::CapturedRun silent{"", "", std::nullopt};
  platform::CapturedRun errOnly{"", "bad option\n", Error("exit status 2", 2)};
  // The four runs fix the order of choice: standard output first, then error output as the error
  // text, then the run's own error. With none of these the reader is empty.
  fp.launcher.runs = {{"ok", ok}, {"quiet", quiet}, {"silent", silent}, {"erronly", errOnly}};
  Env env;

  auto r = env.GetCommandReader("ok", {"-a"});
  ASSERT_TRUE(r.has_value());  // output wins over the run's own failure
  EXPECT_EQ(Slurp(**r), "listing\n");
  EXPECT_EQ(fp.launcher.launches.back().args, std::vector<std::string>{"-a"});
  EXPECT_EQ(env.GetCommandReader("quiet", {}).error().Message(), "exit status 3");
  EXPECT_EQ(Slurp(**env.GetCommandReader("silent", {})), "");
  EXPECT_EQ(env.GetCommandReader("erronly", {}).error().Message(), "bad option\n");
  EXPECT_EQ(env.GetCommandReader("missing", {}).error().Code(), 2);
}

// Only the successful output is trimmed; error text keeps its line break.
TEST(Env, ExecuteBashTrimsItsOutput) {
  fakes::FakePlatform fp;
  fp.launcher.runs = {{"bash", {"  value \n", "", std::nullopt}}};
  Env env;
  EXPECT_EQ(env.ExecuteBash("echo value").value(), "value");
  EXPECT_EQ(fp.launcher.launches.back().args, (std::vector<std::string>{"-c", "echo value"}));
  fp.launcher.runs["bash"] = {"", "no such command\n", Error("exit status 127", 127)};
  EXPECT_EQ(env.ExecuteBash("nope").error().Message(), "no such command\n");
  fp.launcher.runs["bash"] = {"", "", Error("exit status 1", 1)};
  EXPECT_EQ(env.ExecuteBash("false").error().Message(), "exit status 1");
}

TEST(Env, DirectoryFileCountsAndExeDir) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / "wd-env-count";
  // Leftovers of an interrupted run would change the counts.
  fs::remove_all(root);
  fs::create_directories(root / "a" / "sub");
  std::ofstream(root / "a" / "f1") << "x";
  fs::create_directories(root / "b");
  const std::string base = PathText(root);
  Env env;

  // The file f1 and the folder sub both count, which gives 2.
  EXPECT_EQ(Slurp(*env.GetDirectoryFileCount(base + "/a", {})), base + "/a 2\n");
  // Each value fills the %s and is repeated before the count; a missing folder counts as 0.
  EXPECT_EQ(Slurp(*env.GetDirectoryFileCount(base + "/%s", {{"a", "b", "none"}})),
            base + "/a a 2\n" + base + "/b b 0\n" + base + "/none none 0\n");
  EXPECT_EQ(Slurp(*env.GetDirectoryFileCount(base + "/%s/%s", {{"a"}, {"sub"}})), base + "/a/sub a sub 0\n");
  fs::remove_all(root);

  auto dir = env.GetExeDir({base + "/bin/prog.exe"});
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(NativePath(*dir), NativePath(base + "/bin"));
  EXPECT_EQ(env.GetExeDir({}).error().Message(), kUnableToGetExeDirectory);
  EXPECT_FALSE(env.GetFileReader(base + "/missing").has_value());
}

}  // namespace
}  // namespace wd::env
