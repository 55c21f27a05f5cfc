/*
 * All workers run the same loop under one mutex, using a time-ordered multimap of timers and a
 * ready deque. Each pass moves due timers into the ready deque and runs the front task with the
 * lock released. When nothing is ready, the worker sleeps until notified or until the earliest
 * timer is due. postAfter wakes every worker because the new timer may be earlier than the one
 * each is waiting for.
 */
#include "base/thread_pool_scheduler.h"

namespace omra {

ThreadPoolScheduler::ThreadPoolScheduler(unsigned threads) {
  // Zero is taken as one, so posted tasks always have a worker to run them.
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPoolScheduler::~ThreadPoolScheduler() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    timers_.clear();
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void ThreadPoolScheduler::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ThreadPoolScheduler::postAfter(Duration delay, Task task) {
  {
    std::lock_guard lock(mutex_);
    timers_.emplace(Clock::now() + delay, std::move(task));
  }
  wake_.notify_all();
}

void ThreadPoolScheduler::sleepFor(Duration delay) { std::this_thread::sleep_for(delay); }

void ThreadPoolScheduler::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Move due timers to the ready queue.
    const auto current = Clock::now();
    while (!timers_.empty() && timers_.begin()->first <= current) {
      ready_.push_back(std::move(timers_.begin()->second));
      timers_.erase(timers_.begin());
    }
    if (!ready_.empty()) {
      Task task = std::move(ready_.front());
      ready_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      continue;
    }
    // This is reached only once the ready deque is empty, so tasks already posted still run before
    // the workers exit; the destructor has cleared pending timers.
    if (stop_) return;
    if (timers_.empty()) {
      wake_.wait(lock);
    } else {
      // A copy: the timer's node may be erased by another worker while this one waits.
      const TimePoint due = timers_.begin()->first;
      wake_.wait_until(lock, due);
    }
  }
}

}  // namespace omra
