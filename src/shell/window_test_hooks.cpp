/*
 * Turns the test hooks into "omra.test." lines on standard output and into actions on the window.
 * launched hooks the load and map signals. revealStarted and windowClosed report state, and
 * interceptMessage answers benchmark echo calls without the program. revealFinished runs the test
 * script, then takeScreenshotAndFinish captures the window and closes it or quits. Callbacks that
 * fire later hold the delegate's weak handle and do nothing once it has expired. The window number
 * chooses between the first-window path and the reopened-window path throughout.
 */
#include "shell/window_test_hooks.h"

#include <signal.h>
#include <unistd.h>

#include "shell/window_delegate.h"

namespace omra {

// Sends SIGTERM to the parent process, the one that started this window process, rather than
// ending this process itself.
void WindowTestObserver::quitProgram() { ::kill(::getppid(), SIGTERM); }

void WindowTestObserver::launched(WindowDelegate& delegate) {
  printTestPhase(hooks_, "windowShown");
  if (hooks_.any()) {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    printTestLine(std::string("omra.test.appearance: ") + (dark ? "dark" : "light"));
  }
  // The observer is the signal's data and the handler is never disconnected, so the observer must
  // outlive the web view.
  g_signal_connect(delegate.webView(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<WindowTestObserver*>(data);
                     if (event == WEBKIT_LOAD_STARTED) printTestPhase(self->hooks_, "webProcessUp");
                     if (event == WEBKIT_LOAD_FINISHED) printTestPhase(self->hooks_, "pageLoaded");
                   }),
                   this);
  if (hooks_.closeWindow || hooks_.reopenScript) {
    // Each time a window is on screen (again); a new window is already.
    if (gtk_widget_get_mapped(delegate.window())) printTestLine("omra.test.mapped");
    g_signal_connect(delegate.window(), "map", G_CALLBACK(+[](GtkWidget*, gpointer) {
                       printTestLine("omra.test.mapped");
                     }),
                     nullptr);
  }
}

void WindowTestObserver::revealStarted(WindowDelegate&) {
  printTestPhase(hooks_, "pageReady");
  if (hooks_.any()) printTestLine("omra.test.revealed");
}

void WindowTestObserver::windowClosed(WindowDelegate& delegate, bool hidden) {
  if (!hooks_.any()) return;
  printTestLine(std::string("omra.test.closed: ") + (hidden ? "hidden" : "minimized"));
  printTestLine(std::string("omra.test.windowShown: ") + (gtk_widget_get_visible(delegate.window()) ? "1" : "0"));
  if (hooks_.closeWindow && hooks_.exitWhenDone) quitProgram();
}

bool WindowTestObserver::interceptMessage(const std::string& handler, const std::string& body, PageHost& page) {
  // Only "__benchEcho" calls on nativeBridge with a string id are answered. Anything else goes on
  // to the program, including unparsable text, which parses to a discarded value that is not an
  // object.
  if (!hooks_.benchEcho || handler != "nativeBridge") return false;
  const Json call = Json::parse(body, nullptr, false);
  if (!call.is_object() || call.value("name", Json()) != "__benchEcho" || !call.value("id", Json()).is_string()) {
    return false;
  }
  // dump re-serialises the id as a JSON string, so the id abc reaches the script as "abc" with its
  // quotes.
  page.evaluateScript("window.__nativeBridgeResolve && window.__nativeBridgeResolve(" + call["id"].dump() + ", true);");
  return true;
}

void WindowTestObserver::revealFinished(WindowDelegate& delegate) {
  // The first window runs the script; a reopened one its own.
  const bool first = delegate.number() == 1;
  // Window 1 takes hooks_.script and any later window takes hooks_.reopenScript; with no script,
  // the finishing step follows at once.
  const std::optional<std::string>& script = first ? hooks_.script : hooks_.reopenScript;
  if (!script) {
    takeScreenshotAndFinish(delegate);
    return;
  }
  struct Pending {
    WindowTestObserver* observer;
    std::weak_ptr<WindowDelegate*> delegate;
    bool first;
  };
  // A reopened window's script knows which window it runs in.
  const std::string body =
      first ? *script : "const omraTestWindow = " + std::to_string(delegate.number()) + ";\n" + *script;
  webkit_web_view_call_async_javascript_function(
      delegate.webView(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        // Owns the Pending allocated below, so it is freed on every path through the callback.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        const std::string label = pending->first ? "omra.test.result: " : "omra.test.reopenResult: ";
        if (value) {
          gchar* json = jsc_value_to_json(value, 0);
          printTestLine(label + (json ? json : "null"));
          g_free(json);
          g_object_unref(value);
        } else {
          printTestLine(std::string("omra.test.error: ") + (error ? error->message : "unknown"));
          if (error) g_error_free(error);
        }
        // The delegate may have gone while the script ran, so the handle is checked both for
        // expiry and for a cleared pointer.
        if (auto self = pending->delegate.lock(); self && *self) pending->observer->takeScreenshotAndFinish(**self);
      },
      new Pending{this, delegate.weakSelf(), first});
}

// The first window: the screenshot, then the close or the quit. A reopened
// one is only closed again (the close hook), so a test can reopen it once more.
void WindowTestObserver::takeScreenshotAndFinish(WindowDelegate& delegate) {
  const bool first = delegate.number() == 1;
  // Goes on whenever the close hook is set, and otherwise only for window 1 with a screenshot or
  // exit hook; for example, window 2 without closeWindow returns here.
  if (!hooks_.closeWindow && (!first || (!hooks_.screenshot && !hooks_.exitWhenDone))) return;
  struct Pending {
    WindowTestObserver* observer;
    std::weak_ptr<WindowDelegate*> delegate;
  };
  // Give the view a moment to draw its last frame before capturing.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 300,
      +[](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        auto self = pending->delegate.lock();
        // The delegate may be gone after the 300 ms wait. The Pending is freed by the destroy
        // notify, not here.
        if (!self || !*self) return G_SOURCE_REMOVE;
        WindowDelegate& delegate = **self;
        const ShellTestHooks& hooks = pending->observer->hooks_;
        const bool first = delegate.number() == 1;
        if (hooks.screenshot && first) {
          // The window's content, without what the desktop draws around it
          // (a Wayland window draws its own title bar and shadow).
          GdkWindow* window = gtk_widget_get_window(delegate.window());
          GtkWidget* content = gtk_bin_get_child(GTK_BIN(delegate.window()));
          GtkAllocation area{};
          if (content) gtk_widget_get_allocation(content, &area);
          // Captures only the content child's allocation inside the GdkWindow. With no GdkWindow
          // or no child the pixbuf is null, and the failure line is printed.
          GdkPixbuf* pixbuf = window && content ? gdk_pixbuf_get_from_window(window, area.x, area.y, area.width,
                                                                             area.height)
                                                : nullptr;
          GError* error = nullptr;
          const std::string path = hooks.screenshot->string();
          if (pixbuf && gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr)) {
            printTestLine("omra.test.screenshot: " + path);
          } else {
            printTestLine(std::string("omra.test.error: screenshot failed") + (error ? ": " : "") +
                          (error ? error->message : ""));
            if (error) g_error_free(error);
          }
          if (pixbuf) g_object_unref(pixbuf);
        }
        if (hooks.closeWindow) {
          gtk_window_close(GTK_WINDOW(delegate.window()));  // quits, if asked, once the close is handled
        } else if (hooks.exitWhenDone && first) {
          quitProgram();
        }
        return G_SOURCE_REMOVE;
      },
      new Pending{this, delegate.weakSelf()}, +[](gpointer data) { delete static_cast<Pending*>(data); });
}

}  // namespace omra
