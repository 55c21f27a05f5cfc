#pragma once
// A completion is called exactly once. Calling consumes it (it must be an
// rvalue); a second call, or a call of a moved-from completion, is caught by an
// assertion in debug builds and ignored in release builds.
#include <cassert>
#include <utility>

#include "base/unique_function.h"

namespace omra {

template <class... Args>
class Completion {
 public:
  Completion() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Completion>>>
  Completion(F&& f) : fn_(std::forward<F>(f)) {}

  Completion(Completion&& other) noexcept : fn_(std::move(other.fn_)) { other.fn_ = nullptr; }
  Completion& operator=(Completion&& other) noexcept {
    fn_ = std::move(other.fn_);
    other.fn_ = nullptr;
    return *this;
  }

  explicit operator bool() const { return static_cast<bool>(fn_); }

  void operator()(Args... args) && {
    assert(fn_ && "completion called twice or after being moved from");
    if (!fn_) return;
    auto fn = std::move(fn_);
    fn_ = nullptr;
    fn(std::forward<Args>(args)...);
  }

 private:
  UniqueFunction<void(Args...)> fn_;
};

}  // namespace omra
