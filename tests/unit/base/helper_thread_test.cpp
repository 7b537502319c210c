// The helper thread: the task beside the caller's own work, on one other thread kept between calls,
// both finished when it returns, whichever of them throws.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/helper_thread.h"

namespace wd {
namespace {

// Drives RunBeside with a task and the caller's own part, and checks which thread runs each, when
// the call returns and which exception comes out. The lambdas capture locals by reference, so
// these tests depend on the task being finished before RunBeside returns or throws. That is also
// why done can be a plain int.
TEST(HelperThreadTest, RunsTheTaskOnOneOtherThreadWhileTheCallerDoesItsOwnPart) {
  HelperThread helper;
  std::thread::id first;
  for (int round = 0; round < 3; ++round) {
    std::thread::id taskThread;
    std::thread::id ownThread;
    int done = 0;
    helper.RunBeside(
        [&] {
          taskThread = std::this_thread::get_id();
          done += 1;
        },
        [&] { ownThread = std::this_thread::get_id(); });
    EXPECT_EQ(done, 1) << "the task is finished when RunBeside returns";
    EXPECT_EQ(ownThread, std::this_thread::get_id());
    EXPECT_NE(taskThread, std::this_thread::get_id());
    // Round 0 records the thread id, and the later rounds must match it, so a new thread per call
    // would be noticed.
    if (round == 0) first = taskThread;
    EXPECT_EQ(taskThread, first) << "the same helper thread every time";
  }
}

TEST(HelperThreadTest, AFailingTaskIsThrownAgainAfterTheCallersPartAndTheHelperGoesOn) {
  HelperThread helper;
  bool ownDone = false;
  EXPECT_THROW(helper.RunBeside([] { throw std::runtime_error("task failed"); }, [&] { ownDone = true; }),
               std::runtime_error);
  EXPECT_TRUE(ownDone);
  int done = 0;
  // Uses the same helper after the failure: its thread must have survived the exception, and the
  // old error must not be thrown again.
  helper.RunBeside([&] { ++done; }, [] {});
  EXPECT_EQ(done, 1);
}

TEST(HelperThreadTest, AFailingCallersPartIsThrownOnlyOnceTheTaskIsFinished) {
  HelperThread helper;
  // Atomic because both threads use the flags while running. The task spins until the caller's
  // part has begun, so running the two one after the other, task first, would hang.
  std::atomic<bool> started{false};
  std::atomic<bool> taskDone{false};
  EXPECT_THROW(helper.RunBeside(
                   [&] {
                     // Still running when the caller's part throws.
                     while (!started) std::this_thread::yield();
                     taskDone = true;
                   },
                   [&] {
                     started = true;
                     throw std::logic_error("own part failed");
                   }),
               std::logic_error);
  EXPECT_TRUE(taskDone) << "the task refers to the caller's objects: it must not outlive the call";
}

}  // namespace
}  // namespace wd
