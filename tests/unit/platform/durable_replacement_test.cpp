// The last step of a whole-file replacement: the temporary file is removed only while the old
// file is still there; once the target is gone, the move is retried and the data is never lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_platform.h"
#include "platform/durable_file.h"

namespace wd::platform {
namespace {

using namespace std::chrono_literals;

struct Script {
  int failingMoves = 0;  ///< moves that fail before one succeeds (-1: all fail)
  bool targetThereAfterFailure = true;
  int moves = 0;
  int removals = 0;
};

ReplacementSteps StepsOf(Script& s) {
  ReplacementSteps steps;
  steps.move = [&s]() -> Status {
    ++s.moves;
    if (s.failingMoves < 0 || s.moves <= s.failingMoves) return Fail("Unable to move replacement", 1176);
    return Ok();
  };
  steps.targetExists = [&s] { return s.targetThereAfterFailure; };
  steps.removeTemporary = [&s] { ++s.removals; };
  return steps;
}

TEST(FinishReplacement, TheTemporaryFileGoesOnlyWhileTheOldFileIsThere) {
  struct Case {
    const char* name;
    bool existed;
    Script script;
    bool ok;
    int moves;
    int removals;
    std::size_t pauses;
  } cases[] = {
      {"moved at once", true, {0, true}, true, 1, 0, 0},
      {"failed, old file still there", true, {-1, true}, false, 1, 1, 0},
      {"failed, there was no old file", false, {-1, false}, false, 1, 1, 0},
      {"old file gone, moved on the third try", true, {2, false}, true, 3, 0, 2},
      {"old file gone, every try fails", true, {-1, false}, false, kMoveTries, 0, kMoveTries - 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakePlatform platform;
    Status done = FinishReplacement(c.existed, StepsOf(c.script), "C:\\state\\.restore.json.7.tmp");
    EXPECT_EQ(done.has_value(), c.ok);
    EXPECT_EQ(c.script.moves, c.moves);
    EXPECT_EQ(c.script.removals, c.removals);
    EXPECT_EQ(platform.clock.Sleeps(), std::vector<std::chrono::milliseconds>(c.pauses, kMoveRetryPause));
  }
}

TEST(FinishReplacement, WhenTheDataCannotBePutInPlaceTheErrorSaysWhereItIs) {
  fakes::FakePlatform platform;
  Script s{-1, false};
  Status done = FinishReplacement(true, StepsOf(s), "C:\\state\\.restore.json.7.tmp");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(), "Unable to move replacement; the new content is kept in C:\\state\\.restore.json.7.tmp");
  EXPECT_EQ(done.error().Code(), 1176);
}

}  // namespace
}  // namespace wd::platform
