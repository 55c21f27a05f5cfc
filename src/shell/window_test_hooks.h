#pragma once
// The window process's side of the test hooks (window_link/test_hooks_environment.h).
#include "shell/window_observer.h"
#include "window_link/test_hooks_environment.h"

namespace omra {

// Main thread.
class WindowTestObserver final : public WindowObserver {
 public:
  explicit WindowTestObserver(ShellTestHooks hooks) : hooks_(std::move(hooks)) {}
  void launched(WindowDelegate& delegate) override;
  void revealStarted(WindowDelegate&) override;
  void revealFinished(WindowDelegate& delegate) override;
  void windowClosed(WindowDelegate& delegate, bool hidden) override;
  bool interceptMessage(const std::string& handler, const std::string& body, PageHost& page) override;

 private:
  void takeScreenshotAndFinish(WindowDelegate& delegate);
  // The program ends through its normal termination, as on SIGTERM.
  static void quitProgram();

  ShellTestHooks hooks_;
};

}  // namespace omra
