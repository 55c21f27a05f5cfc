#pragma once
// What a test build of the program adds around its delegate (tests/shell, the
// benchmark, the demo). The product passes none. Every call but bridgeStarting
// runs on the GTK main thread.
#include "base/json.h"
#include "bridge/bridge_message.h"
#include "bridge/page_host.h"

namespace omra {

class AppDelegate;

class SupervisorObserver {
 public:
  virtual ~SupervisorObserver() = default;
  // On the thread that makes the bridge, before it does; may hold that thread.
  virtual void bridgeStarting() {}
  // The controller start-up has finished (NativeBridge exists).
  virtual void bridgeReady(AppDelegate&) {}
  // A page message came before the bridge and waits for it.
  virtual void messageWaiting(const BridgeMessage&) {}
  // The status item now shows this connection state.
  virtual void connectionStateShown(AppDelegate&, bool) {}
  // A second launch brought the window forward.
  virtual void activatedAgain(AppDelegate&) {}
  // A window process has started, or its link has closed.
  virtual void windowStarted(AppDelegate&, int) {}
  virtual void windowEnded(AppDelegate&) {}
  // A page message before the bridge sees it; true when it was answered here
  // and must not reach the bridge.
  virtual bool interceptMessage(const BridgeMessage&, PageHost&) { return false; }
};

}  // namespace omra
