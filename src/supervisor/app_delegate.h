#pragma once
// AppDelegate: the program as it runs all day, with or without a window: the
// bridge (settings, storage, log, core, system proxy, scheduler), the status
// item, the window process started on demand, and termination. It never loads
// WebKit. Everything here runs on the GTK main thread, but the making of the bridge.
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "bridge/native_bridge.h"
#include "supervisor/glib_main_thread.h"
#include "state/platform_profile.h"
#include "supervisor/supervisor_observer.h"
#include "supervisor/window_process.h"

namespace omra {

class WindowPage;
class SupervisorDesktopServices;

class AppDelegate {
 public:
  // `observer` (test builds only) may be null; `application` ends the main
  // loop on quit; `windowExecutable` is the window process's program.
  AppDelegate(PlatformProfile profile, SupervisorObserver* observer, GtkApplication* application,
              std::filesystem::path windowExecutable);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The start-up sequence: the window process first (its page loads while
  // the bridge starts), the bridge on a thread of its own.
  void applicationDidFinishLaunching();
  // Runs the bridge's shutdown steps once; called before the main loop ends.
  void applicationWillTerminate();

  // Brings the window forward, starting a window process when none runs.
  void showWindow();
  void toggleWindow();
  void quit();

  const WindowProcess& windowProcess() const { return window_; }

 private:
  void startBridge();
  void takeStartedBridge();
  void bridgeStarted();
  void setupStatusItem();
  void showConnectionState(bool connected);
  void windowMessage(const Json& message);
  void windowGone();
  void deliver(const BridgeMessage& message);

  PlatformProfile profile_;
  SupervisorObserver* observer_;
  GtkApplication* application_;
  GlibMainThread mainThread_;
  std::unique_ptr<NativeBridge> bridge_;
  // The bridge is made on this thread at start-up; read only after joining it.
  std::thread bridgeStarter_;
  std::unique_ptr<NativeBridge> startedBridge_;
  std::vector<BridgeMessage> waitingMessages_;  // page messages that came before the bridge
  WindowProcess window_;
  int windowsStarted_ = 0;
  std::shared_ptr<WindowPage> page_;  // the running window's page
  std::shared_ptr<SupervisorDesktopServices> desktopServices_;

  GObject* statusItem_ = nullptr;
  GtkWidget* statusMenu_ = nullptr;
  bool terminated_ = false;
  guint statusItemIdle_ = 0;
  // Cleared when the delegate goes, so late callbacks find nothing to touch.
  std::shared_ptr<AppDelegate*> self_;
};

}  // namespace omra
