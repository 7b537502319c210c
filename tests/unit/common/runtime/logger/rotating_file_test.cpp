// The size-rotating file against real temporary folders: rotation, gzip, count and age limits,
// UTC names, and a file removed underneath.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/runtime/logger/rotating_file.h"
#include "unit/common/runtime/logger/logger_fixture.h"

namespace wd::logger {
namespace {

using testing::LoggerTest;
namespace fs = std::filesystem;

// Gives the tests below one way to build settings and to look at the folder from outside. The
// checks read real files rather than the state of RotatingFile, so they hold for what is on disk
// after each Write.
class RotatingFileTest : public LoggerTest {
 protected:
  // A limit of 0 switches that limit off: with 0 backups a rotated file still stays, and with 0
  // days files a second old are kept. The log folder is not made here; RotatingFile creates it on
  // the first write.
  RotationSettings Settings(std::int64_t maxBytes, int backups, int ageDays, bool compress = true) const {
    return {RootText() + "\\logs\\app.exe.log", maxBytes, backups, ageDays, compress};
  }
  // The names in the log folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / "logs")) names.push_back(PathText(e.path().filename()));
    // directory_iterator gives no fixed order, so the names are sorted before they are compared
    // with a list. '-' sorts before '.', which puts the rotated files ahead of "app.exe.log".
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Current() const { return ReadAll(root_ / "logs" / "app.exe.log"); }
  std::string Old(const std::string& name) const { return testing::Gunzip(ReadAll(root_ / "logs" / name)); }
};

TEST_F(RotatingFileTest, RotatesBySizeIntoACompressedFileNamedInUtc) {
  // 03:04:05.678 UTC; the fake's local zone (CET) would say 04.
  platform_.clock.Set(platform::TimePoint{std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + std::chrono::hours{3} +
                                          std::chrono::minutes{4} + std::chrono::seconds{5} +
                                          std::chrono::milliseconds{678}});
  RotatingFile file(Settings(100, 3, 0));
  const std::string a(60, 'a'), b(40, 'b'), c(30, 'c');
  ASSERT_TRUE(file.Write(a));
  ASSERT_TRUE(file.Write(b));  // exactly 100 bytes: still fits
  EXPECT_EQ(Names(), std::vector<std::string>{"app.exe.log"});
  // 100 + 30 bytes would pass the limit of 100, so the rotation comes before this write: a and b
  // move together into the backup and c starts a new file. A write is not split between two files.
  ASSERT_TRUE(file.Write(c));
  EXPECT_EQ(Names(), (std::vector<std::string>{"app.exe-2026-01-02T03-04-05.678.log.gz", "app.exe.log"}));
  EXPECT_EQ(Old("app.exe-2026-01-02T03-04-05.678.log.gz"), a + b);
  EXPECT_EQ(Current(), c);
}

TEST_F(RotatingFileTest, KeepsTheNewestBackupsOnly) {
  RotatingFile file(Settings(10, 2, 0));
  // Each letter fills the file to its limit of 10, so every write after the first rotates. The
  // clock moves after the write, so a backup is named by the time it was rotated out, not written:
  // 'c' is written at 03:04:07 and named 03-04-08.
  for (char ch = 'a'; ch <= 'e'; ++ch) {
    ASSERT_TRUE(file.Write(std::string(10, ch)));
    platform_.clock.Advance(std::chrono::seconds{1});
  }
  // a..d were rotated out at 03:04:06 .. 03:04:09; the two newest remain.
  EXPECT_EQ(Names(), (std::vector<std::string>{"app.exe-2026-01-02T03-04-08.010.log.gz",
                                               "app.exe-2026-01-02T03-04-09.010.log.gz", "app.exe.log"}));
  EXPECT_EQ(Old("app.exe-2026-01-02T03-04-08.010.log.gz"), std::string(10, 'c'));
  EXPECT_EQ(Old("app.exe-2026-01-02T03-04-09.010.log.gz"), std::string(10, 'd'));
  EXPECT_EQ(Current(), std::string(10, 'e'));
}

TEST_F(RotatingFileTest, RemovesBackupsOlderThanTheAgeLimit) {
  // An ofstream does not create folders, so this must come before the two decoy files are written.
  fs::create_directories(root_ / "logs");
  // Files of other programs and names that only look alike are never touched.
  std::ofstream(root_ / "logs" / "other.log") << "x";
  // This name has the prefix and the ending of a backup but no time between them, so cleaning up
  // must parse the middle part and not just match the ends.
  std::ofstream(root_ / "logs" / "app.exe-notatime.log") << "x";
  RotatingFile file(Settings(10, 0, 1, false));
  ASSERT_TRUE(file.Write(std::string(10, 'a')));
  ASSERT_TRUE(file.Write(std::string(10, 'b')));  // rotates at day 0
  // The limit is 1 day and the first backup is 47 hours old at the next rotation, so it goes. The
  // backup made by that rotation has age 0 and stays.
  platform_.clock.Advance(std::chrono::hours{47});
  ASSERT_TRUE(file.Write(std::string(10, 'c')));  // rotates at day 2: the first is 47 hours old
  EXPECT_EQ(Names(), (std::vector<std::string>{"app.exe-2026-01-04T02-04-05.010.log", "app.exe-notatime.log",
                                               "app.exe.log", "other.log"}));
  // Uncompressed when compression is off.
  EXPECT_EQ(ReadAll(root_ / "logs" / "app.exe-2026-01-04T02-04-05.010.log"), std::string(10, 'b'));
}

TEST_F(RotatingFileTest, RotationsWithinOneMillisecondKeepEveryFile) {
  RotatingFile file(Settings(10, 5, 0));
  // The clock stands still, so both rotations ask for the name ending in 05.010. The second takes
  // the next millisecond, 05.011, instead of overwriting the first.
  for (char ch = 'a'; ch <= 'c'; ++ch) ASSERT_TRUE(file.Write(std::string(10, ch)));
  EXPECT_EQ(Names(), (std::vector<std::string>{"app.exe-2026-01-02T03-04-05.010.log.gz",
                                               "app.exe-2026-01-02T03-04-05.011.log.gz", "app.exe.log"}));
  EXPECT_EQ(Old("app.exe-2026-01-02T03-04-05.010.log.gz"), std::string(10, 'a'));
  EXPECT_EQ(Old("app.exe-2026-01-02T03-04-05.011.log.gz"), std::string(10, 'b'));
}

TEST_F(RotatingFileTest, FileRemovedUnderneathIsRecreated) {
  RotatingFile file(Settings(1000, 2, 0));
  ASSERT_TRUE(file.Write("first\n"));
  // This throws if the file cannot be removed. On Windows it therefore also needs RotatingFile to
  // hold no handle between writes that forbids deletion.
  fs::remove(root_ / "logs" / "app.exe.log");
  ASSERT_TRUE(file.Write("second\n"));
  EXPECT_EQ(Current(), "second\n");
  // The whole folder too.
  fs::remove_all(root_ / "logs");
  ASSERT_TRUE(file.Write("third\n"));
  EXPECT_EQ(Current(), "third\n");
  // Appended to by someone else: the size on disk counts.
  std::ofstream(root_ / "logs" / "app.exe.log", std::ios::app | std::ios::binary) << std::string(990, 'z');
  // "third\n" is 6 bytes and 990 were added, so the file holds 996. Another 7 would make 1003,
  // over the limit of 1000, so this write rotates. A size counted from RotatingFile's own writes
  // would miss that.
  ASSERT_TRUE(file.Write("fourth\n"));
  EXPECT_EQ(Current(), "fourth\n");
  EXPECT_EQ(Names().size(), 2u);
}

TEST_F(RotatingFileTest, WriteLongerThanTheMaximumIsRefused) {
  RotatingFile file(Settings(10, 2, 0));
  // The length is checked before the file is opened, so a refused write leaves no empty log
  // behind.
  auto r = file.Write(std::string(11, 'x'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "write length 11 exceeds maximum file size 10");
  EXPECT_FALSE(fs::exists(root_ / "logs" / "app.exe.log"));
}

TEST_F(RotatingFileTest, GzipRoundTripsBinaryContent) {
  std::string data;
  // The unsigned factor matters: the largest product, 299999 * 7919 = 2375692081, fits 32 bits
  // unsigned but not signed. The remainders run from 0 to 250, so the data holds zero bytes, line
  // ends and bytes above 127, which text mode or a C string would damage.
  for (std::uint32_t i = 0; i < 300000; ++i) data += static_cast<char>((i * 7919u) % 251u);
  std::ofstream(root_ / "in.bin", std::ios::binary) << data;
  ASSERT_TRUE(GzipFile(RootText() + "\\in.bin", RootText() + "\\in.bin.gz"));
  const std::string gz = ReadAll(root_ / "in.bin.gz");
  ASSERT_GE(gz.size(), 2u);
  // char may be signed, in which case 0x8B would read as a negative number and the comparison
  // would fail without the cast.
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1F);  // the gzip magic
  EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8B);
  EXPECT_EQ(testing::Gunzip(gz), data);
  EXPECT_FALSE(GzipFile(RootText() + "\\missing.bin", RootText() + "\\missing.bin.gz"));
}

}  // namespace
}  // namespace wd::logger
