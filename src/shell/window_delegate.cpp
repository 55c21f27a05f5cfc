#include "shell/window_delegate.h"

#include "base/files.h"
#include "bridge/external_links.h"
#include "shell/navigation_policy.h"
#include "shell/status_area.h"
#include "state/constants.h"
#include "window_link/window_messages.h"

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

// The page, for answers the window process gives itself (test builds). Holds
// the web view weakly: once the view is gone, scripts are dropped.
class WindowDelegate::Page final : public PageHost {
 public:
  explicit Page(WebKitWebView* view) : view_(view) {
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  ~Page() override {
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

WindowDelegate::WindowDelegate(const Json& hello, MessageSocket& link, WindowObserver* observer)
    : link_(link), observer_(observer), self_(std::make_shared<WindowDelegate*>(this)) {
  auto text = [&](const char* key) {
    auto it = hello.find(key);
    return it != hello.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  openTool_ = text("openTool");
  if (auto it = hello.find("window"); it != hello.end() && it->is_number_integer()) number_ = it->get<int>();
  staticAssetHandler_ = std::make_unique<StaticAssetSchemeHandler>(std::filesystem::path(text("dist")));
}

WindowDelegate::~WindowDelegate() {
  *self_ = nullptr;
  if (revealTimer_) g_source_remove(revealTimer_);
  page_.reset();
  if (window_) gtk_widget_destroy(window_);
}

void WindowDelegate::start() {
  // The page's load comes first: the web process starts while the rest is built.
  buildWebView();
  page_ = std::make_shared<Page>(WEBKIT_WEB_VIEW(webView_));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webView_), kShellPageURL);

  // Light appearance for the whole window. Set only where the desktop asks
  // for dark: setting it reloads the theme, which costs the start ~10 ms.
  GtkSettings* gtkSettings = gtk_settings_get_default();
  gboolean prefersDark = FALSE;
  g_object_get(gtkSettings, "gtk-application-prefer-dark-theme", &prefersDark, nullptr);
  if (prefersDark) g_object_set(gtkSettings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  auto* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  buildWindow();
  gtk_window_present(GTK_WINDOW(window_));
  if (observer_) observer_->launched(*this);
}

void WindowDelegate::receive(const Json& message) {
  const Json type = message.contains("type") ? message["type"] : Json();
  if (type == window_link::kScript) {
    auto script = message.find("script");
    if (script != message.end() && script->is_string()) page_->evaluateScript(script->get<std::string>());
  } else if (type == window_link::kReveal) {
    revealFrontend();
  } else if (type == window_link::kPresent) {
    showWindow();
  } else if (type == window_link::kClose) {
    closeWindow();
  } else if (type == window_link::kClearStorage) {
    clearStorage(message.contains("id") ? message["id"] : Json());
  }
}

void WindowDelegate::buildWebView() {
  WebKitWebContext* context = webkit_web_context_get_default();
  // The web-process half of the bridge tags every page message with the facts
  // of the frame that sent it.
  const auto extensions = executableDirectory() / "lib";
  webkit_web_context_set_web_extensions_directory(context, extensions.c_str());
  webkit_web_context_register_uri_scheme(context, kFrontendScheme, &WindowDelegate::onSchemeRequest, this, nullptr);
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

  g_signal_connect(webView_, "decide-policy", G_CALLBACK(&WindowDelegate::onDecidePolicy), this);
  g_signal_connect(webView_, "create", G_CALLBACK(&WindowDelegate::onCreate), this);
  g_signal_connect(webView_, "script-dialog", G_CALLBACK(&WindowDelegate::onScriptDialog), this);
  g_signal_connect(webView_, "user-message-received", G_CALLBACK(&WindowDelegate::onUserMessage), this);
  g_signal_connect(webView_, "web-process-terminated", G_CALLBACK(&WindowDelegate::onWebProcessTerminated), this);
}

void WindowDelegate::buildWindow() {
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
                     static_cast<WindowDelegate*>(self)->closeWindow();
                     return TRUE;
                   }),
                   this);
  gtk_widget_show_all(container);
}

void WindowDelegate::revealFrontend() {
  if (frontendRevealed_) return;
  frontendRevealed_ = true;
  revealStart_ = g_get_monotonic_time();
  if (observer_) observer_->revealStarted(*this);
  revealTimer_ = g_timeout_add(
      16,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<WindowDelegate*>(data);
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

void WindowDelegate::showWindow() {
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void WindowDelegate::closeWindow() {
  // Where no status area would show the program, a closed window would leave
  // it running out of sight, connected or not. Minimised, it stays in the
  // task switcher and the dock, a second launch brings it forward, and its
  // connection is untouched: closing a window is not a request to disconnect.
  // Where the status item leads back, the window and all of WebKit go: the
  // program is light while it sits there.
  const bool hidden = statusAreaShown(window_);
  if (hidden) {
    gtk_widget_hide(window_);
  } else {
    gtk_window_iconify(GTK_WINDOW(window_));
  }
  link_.send(Json{{"type", window_link::kClosed}, {"hidden", hidden}});
  if (observer_) observer_->windowClosed(*this, hidden);
  if (hidden) {
    link_.flush(1000);
    gtk_main_quit();
  }
}

void WindowDelegate::openExternally(const std::string& url) { openWithDefaultApplication(url, openTool_); }

void WindowDelegate::clearStorage(const Json& id) {
  WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(WEBKIT_WEB_VIEW(webView_));
  const auto types = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_LOCAL_STORAGE |
                                                         WEBKIT_WEBSITE_DATA_SESSION_STORAGE);
  struct Pending {
    std::weak_ptr<WindowDelegate*> delegate;
    Json id;
  };
  // A time span of 0 clears everything, whenever it was modified.
  webkit_website_data_manager_clear(
      manager, types, 0, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        const gboolean cleared =
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
        if (error) g_error_free(error);
        if (auto self = pending->delegate.lock(); self && *self) {
          (*self)->link_.send(Json{{"type", window_link::kStorageCleared}, {"id", pending->id}, {"ok", cleared == TRUE}});
        }
      },
      new Pending{self_, id});
}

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

gboolean WindowDelegate::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
  auto* self = static_cast<WindowDelegate*>(data);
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

GtkWidget* WindowDelegate::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<WindowDelegate*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (decideNewWindowPolicy(uri ? std::optional<std::string>(uri) : std::nullopt) ==
      NavigationDecision::openExternally) {
    self->openExternally(uri);
  }
  return nullptr;  // never a second web view
}

gboolean WindowDelegate::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<WindowDelegate*>(data);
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

gboolean WindowDelegate::onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), kBridgeMessageName) != 0) return FALSE;
  static_cast<WindowDelegate*>(data)->receiveUserMessage(message);
  return TRUE;
}

// The message goes to the program with the facts as WebKit gave them; the
// program decodes the body and judges the frame.
void WindowDelegate::receiveUserMessage(WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssbmssms)"))) return;
  const gchar* handler = nullptr;
  const gchar* body = nullptr;
  gboolean mainFrame = FALSE;
  const gchar* uri = nullptr;
  const gchar* origin = nullptr;
  const gchar* unserializableId = nullptr;  // the id of a body the page's JSON could not carry
  g_variant_get(parameters, "(&s&sbm&s&sm&s)", &handler, &body, &mainFrame, &uri, &origin, &unserializableId);
  if (observer_ && observer_->interceptMessage(handler, body, *page_)) return;
  Json forwarded{{"type", window_link::kMessage}, {"handler", handler},  {"body", body},
                 {"mainFrame", mainFrame == TRUE}, {"origin", origin ? Json(origin) : Json()},
                 {"url", uri ? Json(uri) : Json()}};
  if (unserializableId) forwarded["unserializableId"] = unserializableId;
  link_.send(forwarded);
}

// A web process that crashed (or was killed) takes the page with it; a new
// one loads it again. The program and its connection never noticed.
void WindowDelegate::onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  webkit_web_view_load_uri(view, kShellPageURL);
}

void WindowDelegate::onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WindowDelegate*>(data);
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
