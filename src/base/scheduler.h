#pragma once
// The global background queue with delayed execution, and the clock every delay
// of the system goes through. Production uses ThreadPoolScheduler; tests use
// VirtualScheduler, which runs delays in virtual time and records them.
#include <chrono>

#include "base/unique_function.h"

namespace omra {

class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = Clock::duration;
  using TimePoint = Clock::time_point;

  virtual ~Scheduler() = default;
  virtual TimePoint now() const = 0;
  // Runs the task on a background thread as soon as possible.
  virtual void post(Task task) = 0;
  // Runs the task on a background thread once `delay` has passed.
  virtual void postAfter(Duration delay, Task task) = 0;
  // Blocks the calling thread for `delay` (virtual time: returns at once).
  virtual void sleepFor(Duration delay) = 0;
};

}  // namespace omra
