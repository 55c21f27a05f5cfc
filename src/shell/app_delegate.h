#pragma once
// AppDelegate: the window, the web view and its configuration, the start-up
// overlay, the status item, the navigation and dialog policy, and termination.
// Everything here runs on the GTK main thread, but the making of the bridge.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <thread>
#include <vector>

#include "bridge/native_bridge.h"
#include "shell/glib_main_thread.h"
#include "shell/shell_observer.h"
#include "shell/static_asset_scheme.h"
#include "state/platform_profile.h"

namespace omra {

class WebViewPage;
class GtkDesktopServices;

class AppDelegate {
 public:
  // `observer` (test builds only) may be null; `application` ends the main loop on quit.
  AppDelegate(PlatformProfile profile, ShellObserver* observer, GtkApplication* application);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The start-up sequence; the caller then runs gtk_main().
  void applicationDidFinishLaunching();
  // Runs the bridge's shutdown steps once; called before the main loop ends.
  void applicationWillTerminate();

  void revealFrontend();
  void showWindow();
  void toggleWindow();
  // The user's close: hidden when the status area leads back to it, else minimised.
  void closeWindow();
  void quit();

  GtkWidget* window() const { return window_; }
  WebKitWebView* webView() const { return WEBKIT_WEB_VIEW(webView_); }
  // Expires with the delegate; late callbacks hold this.
  std::weak_ptr<AppDelegate*> weakSelf() const { return self_; }

 private:
  void buildWebView();
  void buildWindow();
  void setupStatusItem();
  void showConnectionState(bool connected);
  void loadFrontend();
  void openExternally(const std::string& url);
  void receiveUserMessage(WebKitUserMessage* message);
  void deliver(const BridgeMessage& message);
  void startBridge();
  void takeStartedBridge();
  void bridgeStarted();

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
  static gboolean onUserMessage(WebKitWebView*, WebKitUserMessage*, gpointer);
  static void onSchemeRequest(WebKitURISchemeRequest*, gpointer);

  PlatformProfile profile_;
  ShellObserver* observer_;
  GtkApplication* application_;
  GlibMainThread mainThread_;
  std::unique_ptr<NativeBridge> bridge_;
  // The bridge is made on this thread at start-up; read only after joining it.
  std::thread bridgeStarter_;
  std::unique_ptr<NativeBridge> startedBridge_;
  std::vector<BridgeMessage> waitingMessages_;  // page messages that came before the bridge
  std::unique_ptr<StaticAssetSchemeHandler> staticAssetHandler_;
  std::shared_ptr<WebViewPage> page_;
  std::shared_ptr<GtkDesktopServices> desktopServices_;

  GtkWidget* window_ = nullptr;
  GtkWidget* webView_ = nullptr;
  GtkWidget* startupOverlay_ = nullptr;
  GObject* statusItem_ = nullptr;
  GtkWidget* statusMenu_ = nullptr;
  bool frontendRevealed_ = false;
  bool terminated_ = false;
  gint64 revealStart_ = 0;
  guint revealTimer_ = 0;
  guint statusItemIdle_ = 0;
  // Cleared when the delegate goes, so late callbacks find nothing to touch.
  std::shared_ptr<AppDelegate*> self_;
};

}  // namespace omra
