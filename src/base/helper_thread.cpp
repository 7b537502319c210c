#include "base/helper_thread.h"

#include <system_error>

namespace wd {

HelperThread::~HelperThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void HelperThread::RunBeside(const std::function<void()>& task, const std::function<void()>& own) {
  if (!thread_.joinable() && !unavailable_) {
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      unavailable_ = true;  // no thread to be had (resources exhausted): the work is still done, in turn
    }
  }
  if (unavailable_) {
    std::exception_ptr failure;
    try {
      task();
    } catch (...) {
      failure = std::current_exception();
    }
    own();
    if (failure) std::rethrow_exception(failure);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    failure_ = nullptr;
  }
  changed_.notify_all();
  // The task refers to the caller's objects: it must be finished before this returns, even when
  // `own` throws.
  auto waitForTask = [this] {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return task_ == nullptr; });
  };
  try {
    own();
  } catch (...) {
    waitForTask();
    throw;
  }
  waitForTask();
  if (failure_) std::rethrow_exception(failure_);
}

void HelperThread::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return task_ != nullptr || stopping_; });
    if (task_ == nullptr) return;  // stopping, and nothing left to do
    const std::function<void()>* task = task_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      (*task)();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    failure_ = failure;
    task_ = nullptr;
    changed_.notify_all();
  }
}

}  // namespace wd
