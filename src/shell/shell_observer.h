#pragma once
// What a test build of the shell adds around the delegate (tests/shell, the
// benchmark, the demo). The product passes none. Every call but bridgeStarting
// runs on the GTK main thread.
#include <string>

#include "bridge/bridge_message.h"
#include "bridge/page_host.h"

namespace omra {

class AppDelegate;

class ShellObserver {
 public:
  virtual ~ShellObserver() = default;
  // On the thread that makes the bridge, before it does; may hold that thread.
  virtual void bridgeStarting() {}
  // The controller start-up has finished (NativeBridge exists).
  virtual void bridgeReady(AppDelegate&) {}
  // A page message came before the bridge and waits for it.
  virtual void messageWaiting(const BridgeMessage&) {}
  // The start-up sequence has finished; the page is loading.
  virtual void launched(AppDelegate&) {}
  // The status item now shows this connection state.
  virtual void connectionStateShown(AppDelegate&, bool) {}
  // The reveal of the front end starts.
  virtual void revealStarted(AppDelegate&) {}
  // The reveal animation has ended: the page is visible.
  virtual void revealFinished(AppDelegate&) {}
  // A second launch brought the window forward.
  virtual void activatedAgain(AppDelegate&) {}
  // The user closed the window: hidden (to the status area) or, with no
  // status area, minimised.
  virtual void windowClosed(AppDelegate&, bool) {}
  // A page message before the bridge sees it (a waiting one once the bridge is
  // there); true when it was answered here and must not reach the bridge.
  virtual bool interceptMessage(const BridgeMessage&, PageHost&) { return false; }
};

}  // namespace omra
