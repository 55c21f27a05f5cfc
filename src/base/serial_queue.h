#pragma once
// An asynchronous serial queue: one worker thread runs the queued tasks one at a
// time, in order. (Queues that are only ever "entered synchronously" to guard
// fields are plain mutexes instead.)
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "base/unique_function.h"

namespace omra {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();  // runs what is queued, then joins the worker
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }
  void async(Task task);
  // Blocks until every task queued before this call has run.
  void drain();
  bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

 private:
  void loop();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Task> tasks_;
  bool running_ = false;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace omra
