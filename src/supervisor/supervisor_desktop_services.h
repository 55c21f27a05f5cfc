#pragma once
// The desktop services as the program gives them: the clipboard is the
// program's own (GTK), so a copied text outlives the window; the page's
// stored website data belongs to the web view and is removed by the window
// process. Main thread only.
#include <cstdint>
#include <map>

#include "bridge/desktop_services.h"
#include "supervisor/window_process.h"

namespace omra {

class SupervisorDesktopServices final : public DesktopServices {
 public:
  explicit SupervisorDesktopServices(WindowProcess& window) : window_(window) {}
  ~SupervisorDesktopServices() override;

  void readClipboardText(UniqueFunction<void(std::string)> done) override;
  bool writeClipboardText(const std::string& text) override;
  void removeLocalAndSessionStorage(UniqueFunction<void(bool)> done) override;

  // The window process's answer to a removal; every removal still waiting
  // fails once the window process has gone.
  void storageCleared(const Json& message);
  void windowGone();

 private:
  WindowProcess& window_;
  int64_t nextRemoval_ = 1;
  std::map<int64_t, UniqueFunction<void(bool)>> removals_;
};

}  // namespace omra
