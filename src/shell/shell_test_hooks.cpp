/*
 * Reads the test hooks from the environment and carries them out as a ShellObserver, printing
 * "omra.test." lines on standard output at the points the delegate reports. Its steps follow on
 * from each other: revealFinished runs the optional script, the script's completion calls
 * takeScreenshotAndFinish, and that method's timer captures the window and then closes it or
 * quits. Late callbacks hold the delegate's weakSelf and do nothing once it has expired. The only
 * state shared across threads is the holdBridge handshake between bridgeStarting and
 * messageWaiting, guarded by waitingMutex_.
 */
#include "shell/shell_test_hooks.h"

#include <cstdlib>
#include <iostream>

#include "base/files.h"
#include "base/json.h"
#include "bridge/answer_channel.h"
#include "shell/app_delegate.h"

namespace omra {

namespace {

// std::endl flushes each line, so a process reading the pipe sees it at once.
void printTestLine(const std::string& line) { std::cout << line << std::endl; }

// The name of a "nativeBridge" call, or empty.
std::string callName(const BridgeMessage& message) {
  if (message.handlerName != "nativeBridge" || !message.body.is_object()) return {};
  auto name = message.body.find("name");
  return name != message.body.end() && name->is_string() ? name->get<std::string>() : std::string();
}

}  // namespace

ShellTestHooks ShellTestHooks::fromEnvironment() {
  // An unset variable and an empty one are both treated as absent, so an empty
  // OMRA_SHELL_TEST_SCRIPT means no script.
  auto value = [](const char* name) -> std::optional<std::string> {
    const char* text = std::getenv(name);
    if (!text || !*text) return std::nullopt;
    return std::string(text);
  };
  ShellTestHooks hooks;
  if (auto v = value("OMRA_SHELL_TEST_PROFILE")) hooks.profile = *v;
  hooks.script = value("OMRA_SHELL_TEST_SCRIPT");
  if (auto v = value("OMRA_SHELL_TEST_SCREENSHOT")) hooks.screenshot = *v;
  // The flags are on only for exactly "1"; "true" or "yes" leave them off.
  hooks.exitWhenDone = value("OMRA_SHELL_TEST_EXIT") == std::optional<std::string>("1");
  hooks.benchEcho = value("OMRA_SHELL_TEST_ECHO") == std::optional<std::string>("1");
  hooks.holdBridge = value("OMRA_SHELL_TEST_HOLD_BRIDGE") == std::optional<std::string>("1");
  hooks.closeWindow = value("OMRA_SHELL_TEST_CLOSE") == std::optional<std::string>("1");
  return hooks;
}

PlatformProfile ShellTestHooks::platformProfile() const {
  if (!profile) return PlatformProfile::linuxDefaults();
  return PlatformProfile::fromFile(*profile);
}

void ShellTestObserver::printPhase(const char* name) const {
  // The time is wall-clock microseconds, and nothing is printed unless some hook is set.
  if (hooks_.any()) printTestLine(std::string("omra.test.phase: ") + name + " " + std::to_string(g_get_real_time()));
}

void ShellTestObserver::bridgeStarting() {
  if (!hooks_.holdBridge) return;
  std::unique_lock lock(waitingMutex_);
  // The predicate also catches a notify sent before the wait began. Whether a message arrives or
  // 20 seconds pass, the wait ends, so a page that never posts still gets its bridge.
  messageWaits_.wait_for(lock, std::chrono::seconds(20), [this] { return aMessageWaits_; });
}

void ShellTestObserver::bridgeReady(AppDelegate&) { printPhase("bridgeReady"); }

void ShellTestObserver::messageWaiting(const BridgeMessage& message) {
  if (!hooks_.holdBridge) return;
  // Messages other than "nativeBridge" calls print nothing here, but they still release the bridge
  // thread.
  if (const std::string name = callName(message); !name.empty()) printTestLine("omra.test.waiting: " + name);
  std::lock_guard lock(waitingMutex_);
  // The flag is set under the mutex so the predicate in bridgeStarting cannot miss it between its
  // check and its sleep.
  aMessageWaits_ = true;
  messageWaits_.notify_all();
}

void ShellTestObserver::launched(AppDelegate& delegate) {
  if (hooks_.any()) {
    gboolean dark = FALSE;
    // This reads GTK's default settings, meaning the appearance the application asked for, not the
    // desktop theme.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    printTestLine(std::string("omra.test.appearance: ") + (dark ? "dark" : "light"));
  }
  // The observer is passed as data. Only STARTED and FINISHED print, as the webProcessUp and
  // pageLoaded phases.
  g_signal_connect(delegate.webView(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<ShellTestObserver*>(data);
                     if (event == WEBKIT_LOAD_STARTED) self->printPhase("webProcessUp");
                     if (event == WEBKIT_LOAD_FINISHED) self->printPhase("pageLoaded");
                   }),
                   this);
  if (hooks_.closeWindow) {
    // After the close: each time the window is on screen again.
    g_signal_connect(delegate.window(), "map", G_CALLBACK(+[](GtkWidget*, gpointer) {
                       printTestLine("omra.test.mapped");
                     }),
                     nullptr);
  }
}

void ShellTestObserver::connectionStateShown(AppDelegate&, bool connected) {
  if (hooks_.any()) printTestLine(std::string("omra.test.status: ") + (connected ? "connected" : "disconnected"));
}

void ShellTestObserver::revealStarted(AppDelegate&) {
  printPhase("pageReady");
  if (hooks_.any()) printTestLine("omra.test.revealed");
}

void ShellTestObserver::activatedAgain(AppDelegate&) {
  if (hooks_.any()) printTestLine("omra.test.activated");
}

void ShellTestObserver::windowClosed(AppDelegate& delegate, bool hidden) {
  if (!hooks_.any()) return;
  printTestLine(std::string("omra.test.closed: ") + (hidden ? "hidden" : "minimized"));
  printTestLine(std::string("omra.test.windowShown: ") + (gtk_widget_get_visible(delegate.window()) ? "1" : "0"));
  // With closeWindow set, the timer only closes the window. The quit comes here, after the close
  // has been handled and reported.
  if (hooks_.closeWindow && hooks_.exitWhenDone) delegate.quit();
}

bool ShellTestObserver::interceptMessage(const BridgeMessage& message, PageHost& page) {
  if (hooks_.holdBridge) {
    if (const std::string name = callName(message); !name.empty()) printTestLine("omra.test.delivered: " + name);
  }
  // Only a body whose "name" is exactly "__benchEcho" and whose "id" is a string is answered here.
  // Any other message returns false and goes on to the bridge.
  if (!hooks_.benchEcho || message.handlerName != "nativeBridge" || !message.body.is_object() ||
      message.body.value("name", Json()) != "__benchEcho" || !message.body.value("id", Json()).is_string()) {
    return false;
  }
  page.evaluateScript(AnswerChannel::resolveScript(message.body["id"].get<std::string>(), true));
  return true;
}

void ShellTestObserver::revealFinished(AppDelegate& delegate) {
  if (!hooks_.script) {
    takeScreenshotAndFinish(delegate);
    return;
  }
  // The observer is held plainly and the delegate weakly. The callback owns this struct and
  // deletes it on both the result path and the error path.
  struct Pending {
    ShellTestObserver* observer;
    std::weak_ptr<AppDelegate*> delegate;
  };
  webkit_web_view_call_async_javascript_function(
      delegate.webView(), hooks_.script->c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        // jsc_value_to_json with indent 0 keeps the result on one output line; a null conversion
        // prints "null".
        if (value) {
          gchar* json = jsc_value_to_json(value, 0);
          printTestLine(std::string("omra.test.result: ") + (json ? json : "null"));
          g_free(json);
          g_object_unref(value);
        } else {
          printTestLine(std::string("omra.test.error: ") + (error ? error->message : "unknown"));
          if (error) g_error_free(error);
        }
        // The chain goes on after a script error too, and stops only if the delegate is gone.
        if (auto self = pending->delegate.lock(); self && *self) pending->observer->takeScreenshotAndFinish(**self);
        delete pending;
      },
      new Pending{this, delegate.weakSelf()});
}

void ShellTestObserver::takeScreenshotAndFinish(AppDelegate& delegate) {
  // With no screenshot, exit or close requested, the window simply stays open.
  if (!hooks_.screenshot && !hooks_.exitWhenDone && !hooks_.closeWindow) return;
  struct Pending {
    ShellTestObserver* observer;
    std::weak_ptr<AppDelegate*> delegate;
  };
  // Give the view a moment to draw its last frame before capturing.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 300,
      +[](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        auto self = pending->delegate.lock();
        if (!self || !*self) return G_SOURCE_REMOVE;
        AppDelegate& delegate = **self;
        const ShellTestHooks& hooks = pending->observer->hooks_;
        if (hooks.screenshot) {
          // The window's content, without what the desktop draws around it
          // (a Wayland window draws its own title bar and shadow).
          GdkWindow* window = gtk_widget_get_window(delegate.window());
          GtkWidget* content = gtk_bin_get_child(GTK_BIN(delegate.window()));
          // The allocation is zeroed first; with no child, no pixbuf is taken and an error line is
          // printed.
          GtkAllocation area{};
          if (content) gtk_widget_get_allocation(content, &area);
          // The child's allocation gives coordinates inside the GdkWindow, so only the content
          // area is captured.
          GdkPixbuf* pixbuf = window && content ? gdk_pixbuf_get_from_window(window, area.x, area.y, area.width,
                                                                             area.height)
                                                : nullptr;
          GError* error = nullptr;
          const std::string path = hooks.screenshot->string();
          if (pixbuf && gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr)) {
            printTestLine("omra.test.screenshot: " + path);
          } else {
            // A failure without a GError prints just "screenshot failed".
            printTestLine(std::string("omra.test.error: screenshot failed") + (error ? ": " : "") +
                          (error ? error->message : ""));
            if (error) g_error_free(error);
          }
          if (pixbuf) g_object_unref(pixbuf);
        }
        if (hooks.closeWindow) {
          gtk_window_close(GTK_WINDOW(delegate.window()));  // quits, if asked, once the close is handled
        } else if (hooks.exitWhenDone) {
          delegate.quit();
        }
        return G_SOURCE_REMOVE;
      },
      new Pending{this, delegate.weakSelf()}, +[](gpointer data) { delete static_cast<Pending*>(data); });
}

}  // namespace omra
