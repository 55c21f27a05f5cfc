#pragma once
// The desktop services of the window: the GTK clipboard and the web view's
// website data. Main thread only.
#include <webkit2/webkit2.h>

#include "bridge/desktop_services.h"

namespace omra {

class GtkDesktopServices final : public DesktopServices {
 public:
  explicit GtkDesktopServices(WebKitWebView* view);
  ~GtkDesktopServices() override;

  void readClipboardText(UniqueFunction<void(std::string)> done) override;
  bool writeClipboardText(const std::string& text) override;
  void removeLocalAndSessionStorage(UniqueFunction<void(bool)> done) override;

 private:
  WebKitWebView* view_;  // weak
};

}  // namespace omra
