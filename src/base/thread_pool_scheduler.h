#pragma once
// Real-time Scheduler: a small pool of worker threads plus a timer queue.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/scheduler.h"

namespace omra {

class ThreadPoolScheduler final : public Scheduler {
 public:
  explicit ThreadPoolScheduler(unsigned threads = 4);
  ~ThreadPoolScheduler() override;  // drops delayed tasks not yet due, joins workers

  TimePoint now() const override { return Clock::now(); }
  void post(Task task) override;
  void postAfter(Duration delay, Task task) override;
  void sleepFor(Duration delay) override;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> ready_;
  std::multimap<TimePoint, Task> timers_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace omra
