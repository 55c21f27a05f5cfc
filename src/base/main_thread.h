#pragma once
// The main thread of the process: the GTK main loop in the app, an EventLoop in
// the headless host and in tests. Page answers and window work hop here.
#include "base/unique_function.h"

namespace omra {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Runs the task later on the main thread, asynchronously, in posting order.
  // Safe to call from any thread.
  virtual void post(Task task) = 0;
  // Whether the calling thread is the main thread, running its loop now. A
  // loop that cannot tell says no, and callers post.
  virtual bool isCurrent() const { return false; }
};

}  // namespace omra
