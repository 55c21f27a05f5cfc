/*
 * Type erasure: the constructor template wraps any suitable callable in a heap-allocated Model
 * behind the Concept interface, owned through a unique_ptr. Moving the wrapper moves only that
 * pointer, and the callable itself is never copied.
 */
#pragma once
// A move-only callable wrapper (std::function needs copyable targets, and our
// completions are deliberately not copyable).
#include <cassert>
#include <memory>
#include <type_traits>
#include <utility>

namespace omra {

template <class Signature>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
 public:
  UniqueFunction() = default;
  UniqueFunction(std::nullptr_t) {}

  // The first condition keeps this template from taking over the move constructor when given
  // another UniqueFunction. The second admits only callables that can be invoked with Args... and
  // whose result is usable as R.
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueFunction> &&
                                              std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>>
  UniqueFunction(F&& f) : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

  UniqueFunction(UniqueFunction&&) noexcept = default;
  UniqueFunction& operator=(UniqueFunction&&) noexcept = default;
  UniqueFunction(const UniqueFunction&) = delete;
  UniqueFunction& operator=(const UniqueFunction&) = delete;

  explicit operator bool() const { return impl_ != nullptr; }

  R operator()(Args... args) {
    assert(impl_ && "calling an empty UniqueFunction");
    return impl_->call(std::forward<Args>(args)...);
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual R call(Args... args) = 0;
  };
  template <class F>
  struct Model final : Concept {
    explicit Model(F f) : fn(std::move(f)) {}
    R call(Args... args) override { return fn(std::forward<Args>(args)...); }
    F fn;
  };
  std::unique_ptr<Concept> impl_;
};

using Task = UniqueFunction<void()>;

}  // namespace omra
