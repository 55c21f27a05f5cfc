/*
 * Turns the delegate's observer calls into test output lines and, when the hooks ask to hold the
 * bridge, keeps the bridge-making thread waiting until a page message has queued up.
 * bridgeStarting blocks on a condition variable that messageWaiting, on the main thread, sets.
 * interceptMessage only prints and always returns false, so every message still reaches the
 * bridge.
 */
#include "supervisor/supervisor_test_hooks.h"

#include <chrono>

#include "supervisor/app_delegate.h"

namespace omra {

namespace {

// The name of a "nativeBridge" call, or empty.
std::string callName(const BridgeMessage& message) {
  // Empty for any other handler, for a body that is not an object, or for a "name" that is not a
  // string.
  if (message.handlerName != "nativeBridge" || !message.body.is_object()) return {};
  auto name = message.body.find("name");
  return name != message.body.end() && name->is_string() ? name->get<std::string>() : std::string();
}

}  // namespace

void SupervisorTestObserver::bridgeStarting() {
  if (!hooks_.holdBridge) return;
  std::unique_lock lock(waitingMutex_);
  // The predicate also covers a notify that came before the wait began; after 20 seconds the
  // thread goes on to make the bridge anyway.
  messageWaits_.wait_for(lock, std::chrono::seconds(20), [this] { return aMessageWaits_; });
}

void SupervisorTestObserver::bridgeReady(AppDelegate&) { printTestPhase(hooks_, "bridgeReady"); }

void SupervisorTestObserver::messageWaiting(const BridgeMessage& message) {
  if (!hooks_.holdBridge) return;
  // The name is printed before the flag is set, so it appears ahead of any delivered line for the
  // same call.
  if (const std::string name = callName(message); !name.empty()) printTestLine("omra.test.waiting: " + name);
  std::lock_guard lock(waitingMutex_);
  aMessageWaits_ = true;
  messageWaits_.notify_all();
}

void SupervisorTestObserver::connectionStateShown(AppDelegate&, bool connected) {
  if (hooks_.any()) printTestLine(std::string("omra.test.status: ") + (connected ? "connected" : "disconnected"));
}

void SupervisorTestObserver::activatedAgain(AppDelegate&) {
  if (hooks_.any()) printTestLine("omra.test.activated");
}

void SupervisorTestObserver::windowStarted(AppDelegate& delegate, int number) {
  printTestPhase(hooks_, "windowStarted");
  if (hooks_.any()) {
    printTestLine("omra.test.window: " + std::to_string(number) + " " +
                  std::to_string(delegate.windowProcess().pid()));
  }
}

void SupervisorTestObserver::windowEnded(AppDelegate&) {
  if (hooks_.any()) printTestLine("omra.test.windowEnded");
}

bool SupervisorTestObserver::interceptMessage(const BridgeMessage& message, PageHost&) {
  if (hooks_.holdBridge) {
    if (const std::string name = callName(message); !name.empty()) printTestLine("omra.test.delivered: " + name);
  }
  return false;
}

}  // namespace omra
