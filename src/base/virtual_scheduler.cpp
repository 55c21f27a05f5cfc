/*
 * Tasks live in one map keyed by due time and sequence number, so they run in due order and, at
 * equal times, in posting order. runNextDue takes the earliest task due no later than its limit
 * and moves virtual time up to that task's due time, never backwards. It runs the task with the
 * mutex released, so the task may post more tasks or sleep.
 */
#include "base/virtual_scheduler.h"

namespace omra {

Scheduler::TimePoint VirtualScheduler::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualScheduler::post(Task task) {
  std::lock_guard lock(mutex_);
  tasks_.emplace(std::make_pair(now_, sequence_++), std::move(task));
}

void VirtualScheduler::postAfter(Duration delay, Task task) {
  std::lock_guard lock(mutex_);
  delays_.push_back(delay);
  tasks_.emplace(std::make_pair(now_ + delay, sequence_++), std::move(task));
}

void VirtualScheduler::sleepFor(Duration delay) {
  std::lock_guard lock(mutex_);
  sleeps_.push_back(delay);
  now_ += delay;
}

bool VirtualScheduler::runNextDue(TimePoint limit) {
  Task task;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty() || tasks_.begin()->first.first > limit) return false;
    auto it = tasks_.begin();
    if (it->first.first > now_) now_ = it->first.first;
    task = std::move(it->second);
    tasks_.erase(it);
  }
  task();
  return true;
}

size_t VirtualScheduler::runUntilIdle(size_t maxTasks) {
  size_t ran = 0;
  while (ran < maxTasks && runNextDue(TimePoint::max())) ++ran;
  return ran;
}

void VirtualScheduler::advanceBy(Duration delta) {
  TimePoint target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + delta;
  }
  while (runNextDue(target)) {
  }
  std::lock_guard lock(mutex_);
  // Time still reaches the target when the last task ran earlier or no task was due.
  if (now_ < target) now_ = target;
}

std::vector<Scheduler::Duration> VirtualScheduler::delaysRequested() const {
  std::lock_guard lock(mutex_);
  return delays_;
}

std::vector<Scheduler::Duration> VirtualScheduler::sleepsRequested() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

size_t VirtualScheduler::pendingTasks() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace omra
