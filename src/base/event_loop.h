#pragma once
// A small main loop for processes without a GUI toolkit: tasks posted from any
// thread run in order on the thread that calls run().
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "base/main_thread.h"

namespace omra {

class EventLoop final : public MainThread {
 public:
  void post(Task task) override;
  // True on the thread inside run(), runUntil() or runPending() of this loop.
  bool isCurrent() const override;

  // Runs tasks until quit() is called.
  void run();
  void quit();

  // Runs tasks until `done` holds (checked after each task) or `timeout` of real
  // time passes. Returns whether `done` held.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Runs the tasks queued right now (and any they queue), without waiting.
  void runPending();

 private:
  bool runOne(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool quit_ = false;
  class Running;
};

}  // namespace omra
