#include "shell/app_delegate.h"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <iostream>

#include "base/files.h"
#include "bridge/answer_channel.h"
#include "bridge/external_links.h"
#include "bridge/message_intake.h"
#include "shell/frame_facts.h"
#include "shell/gtk_desktop_services.h"
#include "shell/navigation_policy.h"
#include "shell/status_area.h"
#include "state/constants.h"
#include "state/locations.h"

namespace omra {

namespace {

constexpr const char* kWindowTitle = "歐姆加速";
constexpr int kContentWidth = 420;
constexpr int kContentHeight = 560;
constexpr double kRevealSeconds = 0.12;
constexpr const char* kBridgeMessageName = "omra.bridge.message";

// Background (0.953, 0.957, 0.965) and overlay text (0.039, 0.478, 0.769).
constexpr const char* kStyle =
    "#omra-container, #omra-startup-overlay { background-color: rgb(243, 244, 246); }\n"
    "#omra-startup-label { font-weight: bold; font-size: 22pt; color: rgb(10, 122, 196); }\n";

}  // namespace

// The page as the bridge sees it. Holds the web view weakly: once the view is
// gone, answers are dropped.
class WebViewPage final : public PageHost {
 public:
  explicit WebViewPage(WebKitWebView* view) : view_(view) {
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  ~WebViewPage() override {
    if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  void evaluateScript(const std::string& script) override {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

 private:
  WebKitWebView* view_;
};

AppDelegate::AppDelegate(PlatformProfile profile, ShellObserver* observer, GtkApplication* application)
    : profile_(std::move(profile)),
      observer_(observer),
      application_(application),
      self_(std::make_shared<AppDelegate*>(this)) {}

AppDelegate::~AppDelegate() {
  *self_ = nullptr;
  if (bridgeStarter_.joinable()) bridgeStarter_.join();
  if (revealTimer_) g_source_remove(revealTimer_);
  if (statusItemIdle_) g_source_remove(statusItemIdle_);
  page_.reset();
  desktopServices_.reset();
  if (window_) gtk_widget_destroy(window_);
  // The indicator is left to the process exit: unreferencing it after the main
  // loop has ended makes libayatana disconnect handlers from objects already gone.
  statusItem_ = nullptr;
}

void AppDelegate::applicationDidFinishLaunching() {
  // Light appearance for the whole application. Set only where the desktop
  // asks for dark: setting it reloads the theme, which costs the start ~10 ms.
  GtkSettings* gtkSettings = gtk_settings_get_default();
  gboolean prefersDark = FALSE;
  g_object_get(gtkSettings, "gtk-application-prefer-dark-theme", &prefersDark, nullptr);
  if (prefersDark) g_object_set(gtkSettings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  auto* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // The page's load comes first, then the window; the controller starts up on
  // a thread of its own meanwhile, while this loop serves the web process.
  staticAssetHandler_ =
      std::make_unique<StaticAssetSchemeHandler>(Locations::derive(profile_.home, profile_.resources).distURL);
  buildWebView();
  loadFrontend();  // the web process starts now; the window is built meanwhile
  startBridge();
  buildWindow();
  gtk_window_present(GTK_WINDOW(window_));
  if (observer_) observer_->launched(*this);
}

// The bridge is made off the main thread: its start-up reads and repairs the
// stored files, and touches nothing of the window. The page's messages wait
// until it is handed over here.
void AppDelegate::startBridge() {
  std::weak_ptr<AppDelegate*> weakSelf = self_;
  bridgeStarter_ = std::thread([this, weakSelf] {
    if (observer_) observer_->bridgeStarting();
    startedBridge_ = std::make_unique<NativeBridge>(profile_, mainThread_);
    mainThread_.post([weakSelf] {
      if (auto self = weakSelf.lock(); self && *self) (*self)->bridgeStarted();
    });
  });
}

// Joins the starting thread (which orders its writes before ours) and takes
// the bridge it made, once.
void AppDelegate::takeStartedBridge() {
  if (bridgeStarter_.joinable()) bridgeStarter_.join();
  if (!bridge_) bridge_ = std::move(startedBridge_);
}

void AppDelegate::bridgeStarted() {
  takeStartedBridge();
  if (!bridge_ || terminated_) return;
  if (observer_) observer_->bridgeReady(*this);

  page_ = std::make_shared<WebViewPage>(WEBKIT_WEB_VIEW(webView_));
  bridge_->setPageHost(page_);
  desktopServices_ = std::make_shared<GtkDesktopServices>(WEBKIT_WEB_VIEW(webView_));
  bridge_->setDesktopServices(desktopServices_);
  std::weak_ptr<AppDelegate*> weakSelf = self_;
  bridge_->setPageReadyHandler([weakSelf] {
    if (auto self = weakSelf.lock(); self && *self) (*self)->revealFrontend();
  });
  bridge_->setConnectionStateHandler([weakSelf](bool connected) {
    if (auto self = weakSelf.lock(); self && *self) (*self)->showConnectionState(connected);
  });
  // The status item (its bus connection, icons and menu) once the main loop
  // is idle: off the way to the window's first frame and the page's answers.
  statusItemIdle_ = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<AppDelegate*>(data);
        self->statusItemIdle_ = 0;
        self->setupStatusItem();
        return G_SOURCE_REMOVE;
      },
      this);
  bridge_->restoreProxyIfNeeded();

  std::vector<BridgeMessage> waiting;
  waiting.swap(waitingMessages_);
  for (auto& message : waiting) deliver(message);
}

void AppDelegate::buildWebView() {
  WebKitWebContext* context = webkit_web_context_get_default();
  // The web-process half of the bridge tags every page message with the facts
  // of the frame that sent it.
  const auto extensions = executableDirectory() / "lib";
  webkit_web_context_set_web_extensions_directory(context, extensions.c_str());
  webkit_web_context_register_uri_scheme(context, kFrontendScheme, &AppDelegate::onSchemeRequest, this, nullptr);
  // One local page, served from memory by the scheme handler: no page or
  // resource caches worth their memory as the session goes on (nothing to
  // see in the first seconds).
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // No script-message handlers are registered with WebKit: the extension
  // provides the page's entry points, and its messages carry frame facts.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // A fixed 420x560 form page needs no GPU compositing; without it the web
  // process holds far less memory (163 against 101 MB PSS at 6 s, measured).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webView_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  GdkRGBA background{0.953, 0.957, 0.965, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(webView_), &background);
  gtk_widget_set_opacity(webView_, 0.0);  // invisible until revealed

  g_signal_connect(webView_, "decide-policy", G_CALLBACK(&AppDelegate::onDecidePolicy), this);
  g_signal_connect(webView_, "create", G_CALLBACK(&AppDelegate::onCreate), this);
  g_signal_connect(webView_, "script-dialog", G_CALLBACK(&AppDelegate::onScriptDialog), this);
  g_signal_connect(webView_, "user-message-received", G_CALLBACK(&AppDelegate::onUserMessage), this);
}

void AppDelegate::buildWindow() {
  GtkWidget* container = gtk_overlay_new();
  gtk_widget_set_name(container, "omra-container");
  gtk_widget_set_size_request(container, kContentWidth, kContentHeight);
  gtk_container_add(GTK_CONTAINER(container), webView_);

  // The start-up overlay: the background colour and the title, centred.
  startupOverlay_ = gtk_event_box_new();
  gtk_widget_set_name(startupOverlay_, "omra-startup-overlay");
  GtkWidget* label = gtk_label_new(kWindowTitle);
  gtk_widget_set_name(label, "omra-startup-label");
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  gtk_container_add(GTK_CONTAINER(startupOverlay_), label);
  gtk_overlay_add_overlay(GTK_OVERLAY(container), startupOverlay_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), kWindowTitle);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), container);
  // Closing never ends the program; the connection stays (closeWindow).
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<AppDelegate*>(self)->closeWindow();
                     return TRUE;
                   }),
                   this);
  gtk_widget_show_all(container);
}

void AppDelegate::setupStatusItem() {
  auto* indicator = app_indicator_new("omra", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  statusItem_ = G_OBJECT(indicator);
  showConnectionState(bridge_->systemProxyFlags().enabledByApp());
  app_indicator_set_title(indicator, kWindowTitle);

  statusMenu_ = gtk_menu_new();
  GtkWidget* show = gtk_menu_item_new_with_label("显示窗口");
  GtkWidget* quitItem = gtk_menu_item_new_with_label("退出");
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_menu_set_accel_group(GTK_MENU(statusMenu_), accelerators);
  gtk_widget_add_accelerator(quitItem, "activate", accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
  g_object_unref(accelerators);
  g_signal_connect(show, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                     static_cast<AppDelegate*>(self)->showWindow();
                   }),
                   this);
  g_signal_connect(quitItem, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                     static_cast<AppDelegate*>(self)->quit();
                   }),
                   this);
  gtk_menu_shell_append(GTK_MENU_SHELL(statusMenu_), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(statusMenu_), gtk_separator_menu_item_new());
  gtk_menu_shell_append(GTK_MENU_SHELL(statusMenu_), quitItem);
  gtk_widget_show_all(statusMenu_);
  app_indicator_set_menu(indicator, GTK_MENU(statusMenu_));
  // An indicator opens its menu on click; the middle click toggles the window.
  GtkWidget* toggle = gtk_menu_item_new_with_label("toggle");
  g_signal_connect(toggle, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                     static_cast<AppDelegate*>(self)->toggleWindow();
                   }),
                   this);
  g_object_ref_sink(toggle);
  g_object_set_data_full(G_OBJECT(indicator), "omra-toggle", toggle, g_object_unref);
  app_indicator_set_secondary_activate_target(indicator, toggle);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

// Two icons: connected (the program has the desktop's proxy on) and not;
// without the icon files, the title "OM".
void AppDelegate::showConnectionState(bool connected) {
  auto* indicator = APP_INDICATOR(statusItem_);
  if (!indicator) return;
  const auto icon = bridge_->locations().resourcesURL / (connected ? "iconOn@2x.png" : "iconOff@2x.png");
  const char* description = connected ? "已连接" : "未连接";
  std::error_code ec;
  if (std::filesystem::is_regular_file(icon, ec)) {
    app_indicator_set_icon_full(indicator, icon.c_str(), description);
    app_indicator_set_label(indicator, "", "");
  } else {
    app_indicator_set_label(indicator, "OM", "OM");
  }
  if (observer_) observer_->connectionStateShown(*this, connected);
}

void AppDelegate::loadFrontend() { webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webView_), kShellPageURL); }

void AppDelegate::revealFrontend() {
  if (frontendRevealed_) return;
  frontendRevealed_ = true;
  revealStart_ = g_get_monotonic_time();
  if (observer_) observer_->revealStarted(*this);
  revealTimer_ = g_timeout_add(
      16,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<AppDelegate*>(data);
        const double t =
            std::min(1.0, static_cast<double>(g_get_monotonic_time() - self->revealStart_) / (kRevealSeconds * 1e6));
        gtk_widget_set_opacity(self->webView_, t);
        if (self->startupOverlay_) gtk_widget_set_opacity(self->startupOverlay_, 1.0 - t);
        if (t < 1.0) return G_SOURCE_CONTINUE;
        if (self->startupOverlay_) {
          gtk_widget_destroy(self->startupOverlay_);
          self->startupOverlay_ = nullptr;
        }
        self->revealTimer_ = 0;
        if (self->observer_) self->observer_->revealFinished(*self);
        return G_SOURCE_REMOVE;
      },
      this);
}

void AppDelegate::showWindow() {
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void AppDelegate::closeWindow() {
  // Where no status area would show the program, a hidden window would leave
  // it running out of sight, connected or not. Minimised, it stays in the
  // task switcher and the dock, a second launch brings it forward, and its
  // connection is untouched: closing a window is not a request to disconnect.
  const bool hidden = statusAreaShown(window_);
  if (hidden) {
    gtk_widget_hide(window_);
  } else {
    gtk_window_iconify(GTK_WINDOW(window_));
  }
  if (observer_) observer_->windowClosed(*this, hidden);
}

void AppDelegate::toggleWindow() {
  if (gtk_widget_get_visible(window_)) {
    gtk_widget_hide(window_);
  } else {
    showWindow();
  }
}

void AppDelegate::quit() {
  applicationWillTerminate();
  if (application_) {
    g_application_quit(G_APPLICATION(application_));
  } else {
    gtk_main_quit();
  }
}

void AppDelegate::applicationWillTerminate() {
  if (terminated_) return;
  takeStartedBridge();  // a bridge still starting is shut down too
  if (!bridge_) return;
  terminated_ = true;
  bridge_->shutdown();
}

void AppDelegate::openExternally(const std::string& url) { openWithDefaultApplication(url, profile_.openTool); }

// WebKitGTK does not tell which frame a navigation action loads. A link the
// user clicked or a form the user sent is taken as the main frame's: in a
// sub-frame the web extension cancels both before they become navigations.
// Anything else (script-set locations, iframe sources) has an unknown target:
// it is never opened outside, and the shell page is checked again at its
// response, where WebKitGTK does say whether it is the main frame's document.
static FrameTarget navigationTarget(WebKitNavigationAction* action) {
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return FrameTarget::mainFrame;
    default:
      return FrameTarget::unknown;
  }
}

gboolean AppDelegate::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
  auto* self = static_cast<AppDelegate*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Only the shell page may become a document of this scheme, and only in the main frame.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    const bool mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(response);
    const auto verdict = decideNavigationPolicy(uri ? std::optional<std::string>(uri) : std::nullopt,
                                                mainFrame ? FrameTarget::mainFrame : FrameTarget::subFrame);
    if (verdict == NavigationDecision::allow) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::optional<std::string> url = uri ? std::optional<std::string>(uri) : std::nullopt;
  NavigationDecision verdict;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    verdict = decideNewWindowPolicy(url);
  } else {
    verdict = decideNavigationPolicy(url, navigationTarget(action));
  }
  if (verdict == NavigationDecision::allow) {
    webkit_policy_decision_use(decision);
  } else {
    if (verdict == NavigationDecision::openExternally) self->openExternally(*url);
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* AppDelegate::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<AppDelegate*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (decideNewWindowPolicy(uri ? std::optional<std::string>(uri) : std::nullopt) ==
      NavigationDecision::openExternally) {
    self->openExternally(uri);
  }
  return nullptr;  // never a second web view
}

gboolean AppDelegate::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<AppDelegate*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  self->showWindow();
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(self->window_), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_NONE, "%s", kWindowTitle);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), kWindowTitle);
  gtk_dialog_add_button(GTK_DIALOG(box), "确定", GTK_RESPONSE_OK);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) gtk_dialog_add_button(GTK_DIALOG(box), "取消", GTK_RESPONSE_CANCEL);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                     auto* dialog = static_cast<WebKitScriptDialog*>(data);
                     if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                       webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
                     }
                     webkit_script_dialog_close(dialog);
                     webkit_script_dialog_unref(dialog);
                     gtk_widget_destroy(GTK_WIDGET(box));
                   }),
                   dialog);
  gtk_widget_show(box);
  return TRUE;
}

gboolean AppDelegate::onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), kBridgeMessageName) != 0) return FALSE;
  static_cast<AppDelegate*>(data)->receiveUserMessage(message);
  return TRUE;
}

void AppDelegate::receiveUserMessage(WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssbmssms)"))) return;
  const gchar* handler = nullptr;
  const gchar* body = nullptr;
  gboolean mainFrame = FALSE;
  const gchar* uri = nullptr;
  const gchar* origin = nullptr;
  const gchar* unserializableId = nullptr;  // the id of a body the page's JSON could not carry
  g_variant_get(parameters, "(&s&sbm&s&sm&s)", &handler, &body, &mainFrame, &uri, &origin, &unserializableId);

  BridgeMessage bridgeMessage;
  bridgeMessage.handlerName = handler;
  if (unserializableId) {
    bridgeMessage.body = rejectedBody(std::string(unserializableId));
    bridgeMessage.rejection = kMessageUnreadable;
  } else {
    DecodedBody decoded = decodeMessageBody(body);
    bridgeMessage.body = std::move(decoded.body);
    bridgeMessage.rejection = std::move(decoded.rejection);
  }
  bridgeMessage.frame =
      frameInfoFromFacts(mainFrame, uri ? std::optional<std::string>(uri) : std::nullopt, origin);

  if (!bridge_ || !page_) {
    if (observer_) observer_->messageWaiting(bridgeMessage);
    waitingMessages_.push_back(std::move(bridgeMessage));
    return;
  }
  deliver(bridgeMessage);
}

void AppDelegate::deliver(const BridgeMessage& message) {
  if (observer_ && observer_->interceptMessage(message, *page_)) return;
  bridge_->receive(message);
}

void AppDelegate::onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<AppDelegate*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  try {
    StaticAsset asset =
        self->staticAssetHandler_->load(uri ? std::optional<std::string>(uri) : std::nullopt);
    const gsize length = asset.bytes.size();
    GBytes* bytes = g_bytes_new(asset.bytes.data(), length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    const std::string contentType = asset.mimeType + "; charset=" + asset.textEncodingName;
    webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  } catch (const Error& e) {
    GError* error = g_error_new_literal(g_quark_from_string(e.domain().c_str()), e.code(), e.description().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

}  // namespace omra
