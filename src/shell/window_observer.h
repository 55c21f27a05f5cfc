#pragma once
// What a test build of the window process adds around its delegate
// (tests/shell, the benchmark, the demo). The product passes none. Every call
// runs on the GTK main thread.
#include "bridge/page_host.h"
#include "base/json.h"

namespace omra {

class WindowDelegate;

class WindowObserver {
 public:
  virtual ~WindowObserver() = default;
  // The window is built and presented; the page is loading.
  virtual void launched(WindowDelegate&) {}
  // The reveal of the front end starts.
  virtual void revealStarted(WindowDelegate&) {}
  // The reveal animation has ended: the page is visible.
  virtual void revealFinished(WindowDelegate&) {}
  // The user closed the window: hidden (the process ends next) or, with no
  // status area, minimised.
  virtual void windowClosed(WindowDelegate&, bool) {}
  // A page message ("nativeBridge" body as the page sent it) before it goes to
  // the program; true when it was answered here.
  virtual bool interceptMessage(const std::string&, const std::string&, PageHost&) { return false; }
};

}  // namespace omra
