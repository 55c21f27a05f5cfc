#pragma once
// Virtual-time Scheduler for tests. Nothing runs by itself: the test drives it
// with runUntilIdle() or advanceBy(). Every delay asked for is recorded, so a
// test can assert "retried after 5 s" without waiting 5 s.
#include <map>
#include <mutex>
#include <vector>

#include "base/scheduler.h"

namespace omra {

class VirtualScheduler final : public Scheduler {
 public:
  TimePoint now() const override;
  void post(Task task) override;
  void postAfter(Duration delay, Task task) override;
  // Advances virtual time by `delay` at once (timers that fall due are left for
  // the next runUntilIdle/advanceBy, which the test drives).
  void sleepFor(Duration delay) override;

  // Runs due tasks; when none is due, jumps to the next timer. Stops when no
  // task is left or after `maxTasks` tasks. Returns the number of tasks run.
  size_t runUntilIdle(size_t maxTasks = 100000);
  // Advances time by `delta`, running every task that falls due on the way.
  void advanceBy(Duration delta);

  std::vector<Duration> delaysRequested() const;  // postAfter delays, in order
  std::vector<Duration> sleepsRequested() const;
  size_t pendingTasks() const;

 private:
  bool runNextDue(TimePoint limit);

  mutable std::mutex mutex_;
  TimePoint now_{};
  uint64_t sequence_ = 0;
  std::map<std::pair<TimePoint, uint64_t>, Task> tasks_;
  std::vector<Duration> delays_;
  std::vector<Duration> sleeps_;
};

}  // namespace omra
