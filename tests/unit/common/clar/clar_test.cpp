// Configuration and log paths from the command line.
#include <gtest/gtest.h>

#include "common/clar/clar.h"

namespace wd::clar {
namespace {

// Checks that the config and log paths are taken from the arguments at the given indexes, with the
// default used where the argument is empty or the index is past the end, and that the folder is
// cut from the first argument: "a.exe" gives ".", no arguments give "".
TEST(ServiceInit, CommandLineElementsReplaceDefaultsWhenPresent) {
  struct Case {
    std::vector<std::string> args;
    int configIndex, logIndex;
    const char *config, *log, *exe;
  } cases[] = {
      {{"C:\\w\\a.exe", "c.json", "l.log"}, 1, 2, "c.json", "l.log", "C:\\w"},
      {{"C:\\w\\a.exe", "", "l.log"}, 1, 2, "def.json", "l.log", "C:\\w"},
      {{"C:\\w\\a.exe"}, 5, 6, "def.json", "def.log", "C:\\w"},
      {{"a.exe", "c.json"}, 1, 9, "c.json", "def.log", "."},
      {{}, 1, 2, "def.json", "def.log", ""},
  };
  for (const auto& c : cases) {
    ServiceInit init;
    ASSERT_TRUE(init.SetupOsArgs("def.json", "def.log", c.args, c.configIndex, c.logIndex).has_value());
    EXPECT_EQ(init.GetConfigPath(), c.config);
    EXPECT_EQ(init.GetLogFilePath(), c.log);
    EXPECT_EQ(init.GetExecutablePath(), c.exe);
  }
  ServiceInit init;
  // A negative index is refused, and the config path then stays empty instead of becoming "d".
  EXPECT_FALSE(init.SetupOsArgs("d", "l", {"a.exe"}, -1, 0).has_value());
  EXPECT_EQ(init.GetConfigPath(), "");
  EXPECT_EQ(&GetServiceInit(), &GetServiceInit());
}

}  // namespace
}  // namespace wd::clar
