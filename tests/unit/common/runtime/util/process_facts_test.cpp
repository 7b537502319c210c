// Process facts (program name, invocation folder, host name) and request context data.
#include <gtest/gtest.h>

#include "common/contextutil/contextutil.h"
#include "common/runtime/util/util.h"
#include "fakes/fake_platform.h"

namespace wd {
namespace {

// The command line and the host name are kept for the whole process, so they are cleared on both
// sides of a test: before, to drop what other tests left, and after, so that nothing read from
// this fake remains.
class ProcessFactsTest : public ::testing::Test {
 protected:
  void SetUp() override { util::ResetForTesting(); }
  void TearDown() override { util::ResetForTesting(); }
  fakes::FakePlatform platform_;
};

TEST_F(ProcessFactsTest, NameAndFolderComeFromTheFirstCommandLineElement) {
  struct Case {
    std::vector<std::string> args;
    const char* name;
    // The folder is the text before the last separator, with repeated separators at its end
    // dropped. A drive root keeps its backslash, since "C:" alone means the current folder of that
    // drive. A bare name or an empty command line gives ".".
    const char* dir;
  } cases[] = {
      {{"C:\\Korvalis\\plugin\\watchdog\\tarvex-watchdog-plugin.exe", "-action=healthcheck"},
       "tarvex-watchdog-plugin.exe",
       "C:\\Korvalis\\plugin\\watchdog"},
      {{"tarvex-watchdog-plugin.exe"}, "tarvex-watchdog-plugin.exe", "."},
      {{".\\tarvex-watchdog-plugin.exe"}, "tarvex-watchdog-plugin.exe", "."},
      {{"C:\\tarvex-watchdog-plugin.exe"}, "tarvex-watchdog-plugin.exe", "C:\\"},
      {{"C:\\\\Korvalis\\\\tarvex-watchdog-plugin.exe"}, "tarvex-watchdog-plugin.exe", "C:\\\\Korvalis"},
      {{"C:/Korvalis/plugin/tool.exe"}, "tool.exe", "C:/Korvalis/plugin"},
      {{}, ".", "."},
  };
  for (const Case& c : cases) {
    // front() on an empty vector is undefined, so the case without arguments needs its own label.
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
    // There is no reset between the cases, so each call must replace what the one before it set.
    util::SetCommandLine(c.args);
    EXPECT_EQ(util::ProcessName(), c.name);
    EXPECT_EQ(util::InvocationPath(), c.dir);
  }
}

TEST_F(ProcessFactsTest, HostNameIsKeptOnlyOnceRead) {
  platform_.identity.hostError = Error("The RPC server is unavailable.", 1722);
  // The argument is the text to return when the name cannot be read. Two different ones in a row
  // show that the fallback itself is not kept either.
  EXPECT_EQ(util::Hostname("-"), "-");
  EXPECT_EQ(util::Hostname("unknown"), "unknown");

  // The failure was not kept: the name is asked again, and kept once it was read.
  platform_.identity.hostError.reset();
  platform_.identity.hostName = "ws-0142";
  EXPECT_EQ(util::Hostname("-"), "ws-0142");
  // Once a name was read, a later change in the system is not seen until ResetForTesting.
  platform_.identity.hostName = "renamed";
  EXPECT_EQ(util::Hostname("-"), "ws-0142");
}

TEST(ContextUtil, DataIsReadBackOrEmpty) {
  // A null context and one without data both give an empty Data, so callers need no check before
  // reading a field.
  EXPECT_EQ(contextutil::GetData(nullptr).TransactionID, "");
  contextutil::Context bare;
  EXPECT_EQ(contextutil::GetData(&bare).PartnerID, "");

  contextutil::Data d;
  d.PartnerID = "p-1";
  d.TransactionID = "t-9";
  d.EndpointID = "e-3";
  // WithData returns a new context and leaves its argument alone. Fields not set in d, such as
  // UserID, read back as empty strings.
  contextutil::Context ctx = contextutil::WithData(bare, d);
  contextutil::Data back = contextutil::GetData(&ctx);
  EXPECT_EQ(back.PartnerID, "p-1");
  EXPECT_EQ(back.TransactionID, "t-9");
  EXPECT_EQ(back.EndpointID, "e-3");
  EXPECT_EQ(back.UserID, "");
  // The parent is left as it was.
  EXPECT_EQ(contextutil::GetData(&bare).PartnerID, "");
}

}  // namespace
}  // namespace wd
