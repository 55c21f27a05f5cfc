#pragma once
// The last selected node and its group, as held in memory (the settings file
// keeps the persisted copy). Any thread.
#include <mutex>
#include <string>

namespace omra {

class SelectionMemory {
 public:
  struct Value {
    std::string group;
    std::string name;
  };
  Value get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(Value value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  Value value_;
};

}  // namespace omra
