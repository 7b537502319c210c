// Command-line options: lower-cased, exactly one '=', no dash forms merged, the last one wins.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/options.h"

namespace wd {
namespace {

TEST(OptionsTest, ParseOptionNeedsExactlyOneEquals) {
  struct Case {
    std::string_view arg;
    std::optional<std::pair<std::string, std::string>> option;
  };
  using P = std::pair<std::string, std::string>;
  const Case cases[] = {
      {"-action=restore", P{"-action", "restore"}},
      {"-ACTION=ReStore", P{"-action", "restore"}},
      {"--action=restore", P{"--action", "restore"}},  // its own name, not "-action"
      {"/action=restore", P{"/action", "restore"}},
      {"-display=", P{"-display", ""}},
      {"=yes", P{"", "yes"}},
      {"=", P{"", ""}},
      {"-action", std::nullopt},
      {"", std::nullopt},
      {"-action=a=b", std::nullopt},
      {"-display==no", std::nullopt},
      {"-A\xC3\x84=\xC3\x84", P{"-a\xC3\x84", "\xC3\x84"}},  // only ASCII letters are lowered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.arg));
    const auto option = ParseOption(c.arg);
    ASSERT_EQ(option.has_value(), c.option.has_value());
    if (!option) continue;
    EXPECT_EQ(option->name, c.option->first);
    EXPECT_EQ(option->value, c.option->second);
  }
}

TEST(OptionsTest, LastOptionValueTakesTheLastMatchAfterTheProgram) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> action;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"prog.exe"}, std::nullopt},
      {{"-action=uninstall"}, std::nullopt},  // args[0] is the program, never an option
      {{"prog.exe", "-action=restore"}, "restore"},
      {{"prog.exe", "-action=restore", "-display=no", "-Action=UNINSTALL"}, "uninstall"},
      {{"prog.exe", "-action=uninstall", "-action="}, ""},  // an empty value still overrides
      {{"prog.exe", "-action=uninstall", "-action=a=b"}, "uninstall"},  // not an option: no effect
      {{"prog.exe", "-action=uninstall", "-action"}, "uninstall"},
      {{"prog.exe", "--action=uninstall"}, std::nullopt},
      {{"prog.exe", "-display=no"}, std::nullopt},
      {{"prog.exe", "-action=bogus"}, "bogus"},  // values are not checked here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(LastOptionValue(c.args, "-action"), c.action);
  }
}

}  // namespace
}  // namespace wd
