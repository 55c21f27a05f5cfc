#pragma once
// WindowDelegate: the window process's one object: the window, the web view
// and its configuration, the start-up overlay, the navigation and dialog
// policy, and the page's messages, which go to the program over the link
// (the program judges each one). GTK main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "base/json.h"
#include "shell/static_asset_scheme.h"
#include "shell/window_observer.h"
#include "window_link/message_socket.h"

namespace omra {

class WindowDelegate {
 public:
  // `hello` is the program's first message; `observer` (test builds only) may be null.
  WindowDelegate(const Json& hello, MessageSocket& link, WindowObserver* observer);
  ~WindowDelegate();
  WindowDelegate(const WindowDelegate&) = delete;
  WindowDelegate& operator=(const WindowDelegate&) = delete;

  // Builds the web view (its load starts first) and the window, and presents it.
  void start();
  // A message of the program.
  void receive(const Json& message);

  void revealFrontend();
  void showWindow();
  // The user's close: where the status area leads back to the program, the
  // window goes and this process ends; else it is minimised.
  void closeWindow();

  // Which window of the program's run this is (1 for the first).
  int number() const { return number_; }
  GtkWidget* window() const { return window_; }
  WebKitWebView* webView() const { return WEBKIT_WEB_VIEW(webView_); }
  // Expires with the delegate; late callbacks hold this.
  std::weak_ptr<WindowDelegate*> weakSelf() const { return self_; }

 private:
  class Page;
  void buildWebView();
  void buildWindow();
  void openExternally(const std::string& url);
  void receiveUserMessage(WebKitUserMessage* message);
  void clearStorage(const Json& id);

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
  static gboolean onUserMessage(WebKitWebView*, WebKitUserMessage*, gpointer);
  static void onSchemeRequest(WebKitURISchemeRequest*, gpointer);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);

  MessageSocket& link_;
  WindowObserver* observer_;
  std::filesystem::path openTool_;
  int number_ = 1;
  std::unique_ptr<StaticAssetSchemeHandler> staticAssetHandler_;
  std::shared_ptr<PageHost> page_;

  GtkWidget* window_ = nullptr;
  GtkWidget* webView_ = nullptr;
  GtkWidget* startupOverlay_ = nullptr;
  bool frontendRevealed_ = false;
  gint64 revealStart_ = 0;
  guint revealTimer_ = 0;
  // Cleared when the delegate goes, so late callbacks find nothing to touch.
  std::shared_ptr<WindowDelegate*> self_;
};

}  // namespace omra
