/*
 * Test observer whose hook settings decide what it prints and whether the bridge is held; the
 * mutex, condition variable and flag below let messageWaiting on the main thread release
 * bridgeStarting on the bridge thread.
 */
#pragma once
// The program's side of the test hooks (window_link/test_hooks_environment.h).
#include <condition_variable>
#include <mutex>

#include "supervisor/supervisor_observer.h"
#include "window_link/test_hooks_environment.h"

namespace omra {

// Main thread, but bridgeStarting.
class SupervisorTestObserver final : public SupervisorObserver {
 public:
  explicit SupervisorTestObserver(ShellTestHooks hooks) : hooks_(std::move(hooks)) {}
  void bridgeStarting() override;
  void bridgeReady(AppDelegate&) override;
  void messageWaiting(const BridgeMessage& message) override;
  void connectionStateShown(AppDelegate&, bool connected) override;
  void activatedAgain(AppDelegate&) override;
  void windowStarted(AppDelegate& delegate, int number) override;
  void windowEnded(AppDelegate&) override;
  bool interceptMessage(const BridgeMessage& message, PageHost& page) override;

 private:
  ShellTestHooks hooks_;
  std::mutex waitingMutex_;
  std::condition_variable messageWaits_;
  // Set only under waitingMutex_ and never cleared, so the first waiting message releases the hold
  // for good.
  bool aMessageWaits_ = false;
};

}  // namespace omra
