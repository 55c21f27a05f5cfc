/*
 * Decides whether the desktop has a place to show a status item. It first asks the session bus's
 * StatusNotifierWatcher whether a host is registered, then, on X11 only, checks whether anything
 * owns the screen's system-tray selection. Either answer is enough. Any bus or call failure counts
 * as no status area.
 */
#include "shell/status_area.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <X11/Xlib.h>

#include <string>

namespace omra {

namespace {

// Short: the answer is wanted while the user's close is handled.
constexpr int kWatcherCallTimeoutMs = 500;

bool statusNotifierHostRegistered() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // Not auto-started: a watcher only counts when one is running now.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherCallTimeoutMs, nullptr, &error);
  // The bus reference is released before the reply is read because the reply does not need the
  // connection.
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // A property that is not a boolean counts as not registered.
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

bool xembedTrayPresent(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gtk_widget_get_screen(window);
  // Screen 0 gives "_NET_SYSTEM_TRAY_S0".
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

}  // namespace

// Because || short-circuits, the X probe runs only when the bus gives no host.
bool statusAreaShown(GtkWidget* window) { return statusNotifierHostRegistered() || xembedTrayPresent(window); }

}  // namespace omra
