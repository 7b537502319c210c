// Windows argument quoting, checked against the rules the C runtime parses back.
#include <gtest/gtest.h>

#include "platform/launcher.h"

namespace wd::platform {
namespace {

// Checks how a program and its arguments become one Windows command line: each piece is quoted on
// its own, then the pieces are joined with single blanks. The expected strings are exact, because
// the receiving program splits the line again by those quoting rules.
TEST(QuoteWindowsArgument, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* in;
    // Backslashes double only where a quote follows: a\"b becomes "a\\\"b". One that ends a quoted
    // argument doubles too, or it would escape the closing quote.
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"with blank", "\"with blank\""},
      {"C:\\Program Files (x86)\\Korvalis\\log\\a.log", "\"C:\\Program Files (x86)\\Korvalis\\log\\a.log\""},
      {"C:\\no\\blank\\", "C:\\no\\blank\\"},
      {"trailing slash \\", "\"trailing slash \\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteWindowsArgument(c.in), c.out) << c.in;
}

TEST(BuildWindowsCommandLine, JoinsQuotedProgramAndArguments) {
  EXPECT_EQ(BuildWindowsCommandLine("taskkill", {"/im", "tarvex-agent-core.exe", "/T", "/F"}),
            "taskkill /im tarvex-agent-core.exe /T /F");
  EXPECT_EQ(BuildWindowsCommandLine("C:\\Program Files (x86)\\Korvalis\\agentcore\\tarvex-agent-core.exe",
                                    {"C:\\Program Files (x86)\\Korvalis\\config\\tarvex_agent_core_cfg.json", "stopservice"}),
            "\"C:\\Program Files (x86)\\Korvalis\\agentcore\\tarvex-agent-core.exe\" "
            "\"C:\\Program Files (x86)\\Korvalis\\config\\tarvex_agent_core_cfg.json\" stopservice");
}

}  // namespace
}  // namespace wd::platform
