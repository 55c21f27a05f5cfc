#pragma once
// What the page's desktop commands need from the window: the clipboard and the
// web view's stored website data. The GTK shell provides them; without a
// window (the headless host) there is neither.
#include <string>

#include "base/unique_function.h"

namespace omra {

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // The clipboard's plain text, empty when it holds none. Called on the main
  // thread; `done` runs on the main thread, once.
  virtual void readClipboardText(UniqueFunction<void(std::string)> done) = 0;
  // Puts the text on the clipboard as plain text; whether the clipboard took
  // it. Main thread.
  virtual bool writeClipboardText(const std::string& text) = 0;
  // Removes the page's local and session storage, all of it. Called on the
  // main thread; `done` runs on the main thread, once, with whether it went.
  virtual void removeLocalAndSessionStorage(UniqueFunction<void(bool)> done) = 0;
};

}  // namespace omra
