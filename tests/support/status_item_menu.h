#pragma once
// A status notifier host's side of a status item, on a private bus: its
// properties, its menu's entries (dbusmenu) and a click on one of them. For
// the window tests and the window benchmarks.
#include <gio/gio.h>

#include <iostream>
#include <map>
#include <string>

namespace omra::test {

// A connection to the bus as a status notifier host makes one; null (and the
// error on standard error) when it failed.
inline GDBusConnection* connectAsHost(const std::string& busAddress) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) std::cerr << "bus: " << (error ? error->message : "failed") << '\n';
  g_clear_error(&error);
  return bus;
}

// A synchronous call on a private bus; null (and the error on standard error) when it failed.
inline GVariant* busCall(GDBusConnection* bus, const std::string& service, const std::string& path,
                         const char* interface, const char* method, GVariant* parameters, const char* replyType) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, service.c_str(), path.c_str(), interface, method, parameters,
                                                G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) std::cerr << method << ": " << (error ? error->message : "failed") << '\n';
  g_clear_error(&error);
  return reply;
}

// A property of the status item, as the host reads it.
inline std::string itemProperty(GDBusConnection* bus, const std::string& service, const std::string& path, const char* name) {
  GVariant* reply = busCall(bus, service, path, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
  if (!reply) return {};
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                         ? g_variant_get_string(value, nullptr)
                         : "";
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

// The menu's entries by label (top level), as the host lays the menu out.
inline std::map<std::string, int> menuEntries(GDBusConnection* bus, const std::string& service, const std::string& menuPath) {
  const gchar* properties[] = {"label", nullptr};
  GVariant* reply = busCall(bus, service, menuPath, "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii^as)", 0, -1, properties), "(u(ia{sv}av))");
  std::map<std::string, int> entries;
  if (!reply) return entries;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label) && label) entries[label] = id;
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

inline void clickMenuEntry(GDBusConnection* bus, const std::string& service, const std::string& menuPath, int id) {
  GVariant* reply = busCall(bus, service, menuPath, "com.canonical.dbusmenu", "Event",
                            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
  if (reply) g_variant_unref(reply);
}

}  // namespace omra::test
