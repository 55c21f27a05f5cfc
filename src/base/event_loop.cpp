#include "base/event_loop.h"

namespace omra {

namespace {
thread_local const EventLoop* runningLoop = nullptr;
}  // namespace

// Marks the calling thread as running the loop for its lifetime.
class EventLoop::Running {
 public:
  explicit Running(const EventLoop* loop) : previous_(runningLoop) { runningLoop = loop; }
  ~Running() { runningLoop = previous_; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  const EventLoop* previous_;
};

bool EventLoop::isCurrent() const { return runningLoop == this; }

// The wake-up is signalled under the lock: once the loop has seen the task (and
// may return and be destroyed), the posting thread no longer touches it.
void EventLoop::post(Task task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  wake_.notify_all();
}

bool EventLoop::runOne(std::unique_lock<std::mutex>& lock) {
  if (tasks_.empty()) return false;
  Task task = std::move(tasks_.front());
  tasks_.pop_front();
  lock.unlock();
  task();
  lock.lock();
  return true;
}

void EventLoop::run() {
  Running running(this);
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (!runOne(lock)) wake_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
  }
  quit_ = false;
}

void EventLoop::quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  wake_.notify_all();
}

bool EventLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Running running(this);
  std::unique_lock lock(mutex_);
  for (;;) {
    lock.unlock();
    if (done()) return true;
    lock.lock();
    if (runOne(lock)) continue;
    if (wake_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) continue;
    lock.unlock();
    return done();
  }
}

void EventLoop::runPending() {
  Running running(this);
  std::unique_lock lock(mutex_);
  while (runOne(lock)) {
  }
}

}  // namespace omra
