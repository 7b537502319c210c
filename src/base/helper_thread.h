// One extra thread that does a task beside the caller's own work, for two jobs that do not depend
// on each other (the digests of a file and of its saved copy).
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace wd {

class HelperThread {
 public:
  HelperThread() = default;
  /// Ends the thread (after the task it may still be given, which RunBeside never leaves behind).
  ~HelperThread();
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  /// Runs `task` on the helper thread while `own` runs on the calling thread, and returns when
  /// both are done. The thread is started on the first call and kept for the next ones; when it
  /// cannot be started, `task` runs on the calling thread before `own` (which may wait on what
  /// `task` gives). An exception thrown by `task` is thrown again here, after `own` has finished.
  void RunBeside(const std::function<void()>& task, const std::function<void()>& own);

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* task_ = nullptr;  // given and not yet done
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
  bool unavailable_ = false;  // starting the thread failed once: everything runs on the caller's
};

}  // namespace wd
