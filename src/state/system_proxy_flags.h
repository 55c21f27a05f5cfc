#pragma once
// Whether the system proxy is on because of this program, the latest requested
// state, and the request counter. Entered synchronously from any thread.
#include <cstdint>
#include <mutex>

namespace omra {

class SystemProxyFlags {
 public:
  struct Value {
    bool enabledByApp = false;
    bool requestedEnabled = false;
    int64_t revision = 0;
  };
  Value get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  template <class Fn>
  auto update(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }
  // isSystemProxyDesired
  bool enabledByApp() const { return get().enabledByApp; }

 private:
  mutable std::mutex mutex_;
  Value value_;
};

}  // namespace omra
