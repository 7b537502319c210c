// The operator's output: one bracketed line of values, to the run log and, when the display is
// "yes", to the console; the timestamps of operator and error lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "common/exception/exception.h"
#include "unit/app/installation_fixture.h"
#include "utils/run.h"

namespace wd::utils {
namespace {

using namespace std::chrono_literals;

// Adds nothing to the base fixture but a suite name of its own. The first test sets no display
// option and still expects console output, so it relies on the fixture leaving the display at
// "yes".
class RunOutputTest : public testing::InstallationTest {};

TEST_F(RunOutputTest, WritesValuesInTheirDefaultTextForm) {
  utils::Run().runLog = std::move(*model::RunLog::Open(Path("log\\run.log")));
  // Values are joined by one space, and the first text already ends in one, hence the two spaces
  // before "Korvalis" in the expected line.
  LogAndDisplay(Timestamp(), "Stopping service ", "Korvalis");
  // Lists are printed in brackets without quoting, so "a" and "b c" come out as [a b c], and a
  // line break inside a value is passed through as it is.
  LogAndDisplay("two\nlines", std::vector<std::string>{"a", "b c"}, 42, true, Error("plain failure"));
  LogAndDisplay(exception::New("ErrCode"));
  const std::string expected =
      "[02 Jan 26 04:04 CET Stopping service  Korvalis]\n"
      "[two\nlines [a b c] 42 true plain failure]\n";
  EXPECT_EQ(platform_.console.out.substr(0, expected.size()), expected);
  // Only the start of an exception's text is fixed here, so the lines before it are compared
  // exactly and cut off first.
  EXPECT_THAT(platform_.console.out.substr(expected.size()), ::testing::StartsWith("[ErrCode"));
  EXPECT_EQ(Read("log\\run.log"), platform_.console.out);
}

TEST_F(RunOutputTest, DisplayOtherThanYesKeepsTheConsoleQuietAndAClosedLogDropsLines) {
  utils::Run().runLog = std::move(*model::RunLog::Open(Path("log\\run.log")));
  // The option is compared by case: "YES" silences the console just as "no" and the empty string
  // do, while the log still receives each line.
  for (const char* display : {"no", "", "YES"}) {
    utils::Run().displayOption = display;
    LogAndDisplay("line");
  }
  EXPECT_EQ(platform_.console.out, "");
  EXPECT_EQ(Read("log\\run.log"), "[line]\n[line]\n[line]\n");
  // The closed log stays in place, so the next call has to cope with it: the line is dropped
  // without an error.
  utils::Run().runLog->Close();
  LogAndDisplay("after");
  EXPECT_EQ(Read("log\\run.log"), "[line]\n[line]\n[line]\n");
}

TEST_F(RunOutputTest, TimestampsAreLocalTime) {
  // The clock is set in UTC. At 23:30:09, one hour ahead crosses into 2027, while eight hours
  // behind gives 15:30:09 on the same day, so date and year must be derived after the offset is
  // applied.
  platform_.clock.Set(platform::TimePoint(std::chrono::sys_days(std::chrono::year{2026} / 12 / 31) + 23h + 30min + 9s));
  platform_.clock.SetZone(3600, "CET");
  EXPECT_EQ(Timestamp(), "01 Jan 27 00:30 CET");
  EXPECT_EQ(ErrorLinePrefix(), "2027/01/01 00:30:09 ");
  platform_.clock.SetZone(-8 * 3600, "PST");
  EXPECT_EQ(Timestamp(), "31 Dec 26 15:30 PST");
  WriteErrorLine("Unable to recover");
  EXPECT_EQ(platform_.console.err, "2026/12/31 15:30:09 Unable to recover\n");
}

TEST_F(RunOutputTest, RunLogIsEmptiedWhenOpenedAndReadsBackWhole) {
  Write("log\\run.log", "old run\n");
  auto log = model::RunLog::Open(Path("log\\run.log"));
  ASSERT_TRUE(log);
  (*log)->Write("first\n");
  // Reading back must not disturb the write position: the next line still has to land after this
  // one.
  ASSERT_EQ((*log)->ReadAll().value_or("?"), "first\n");
  (*log)->Write("second\n");
  EXPECT_EQ((*log)->ReadAll().value_or("?"), "first\nsecond\n");
  EXPECT_EQ(Read("log\\run.log"), "first\nsecond\n") << "lines reach the file at once";
  // Opening creates the file but not its folder, and the error names the path.
  auto missing = model::RunLog::Open(Path("nofolder\\run.log"));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), ::testing::HasSubstr("nofolder"));
}

TEST_F(RunOutputTest, ABatchHandsItsLinesToTheFileTogetherAtItsEndOrInWholeBlocks) {
  auto opened = model::RunLog::Open(Path("log\\run.log"));
  ASSERT_TRUE(opened);
  model::RunLog& log = **opened;
  log.Write("before\n");
  const std::string block(model::RunLog::kBatchBytes, 'x');
  {
    const model::RunLog::Batch batch(&log);
    log.Write("inside\n");
    {
      // Ending the inner batch must not release the lines, since the outer one is still open.
      const model::RunLog::Batch nested(&log);
      log.Write("nested\n");
    }
    EXPECT_EQ(Read("log\\run.log"), "before\n") << "held until the outermost batch ends";
    // The read also pushes the held lines to the file, as the check after the next write shows;
    // that new line is held again.
    EXPECT_EQ(log.ReadAll().value_or("?"), "before\ninside\nnested\n") << "a read back sees every line";
    log.Write("after the read\n");
    EXPECT_EQ(Read("log\\run.log"), "before\ninside\nnested\n");
    log.Write(block);
    EXPECT_EQ(Read("log\\run.log"), "before\ninside\nnested\nafter the read\n" + block) << "a full block goes at once";
    log.Write("tail\n");
  }
  EXPECT_EQ(Read("log\\run.log"), "before\ninside\nnested\nafter the read\n" + block + "tail\n");
  log.Write("single again\n");
  EXPECT_EQ(Read("log\\run.log"), "before\ninside\nnested\nafter the read\n" + block + "tail\nsingle again\n");

  // Closing inside a batch writes what it holds; a batch without a log changes nothing.
  {
    const model::RunLog::Batch batch(&log);
    log.Write("last\n");
    // Closing comes before the batch goes out of scope, so the batch's end has to tolerate a log
    // that is already closed.
    log.Close();
  }
  EXPECT_EQ(Read("log\\run.log"), "before\ninside\nnested\nafter the read\n" + block + "tail\nsingle again\nlast\n");
  const model::RunLog::Batch none(nullptr);
}

}  // namespace
}  // namespace wd::utils
