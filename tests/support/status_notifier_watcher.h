/*
 * Runs a private GLib main context and loop on its own thread. The constructor starts that thread,
 * which connects to the bus, registers the watcher object and claims the well-known name. It then
 * passes an empty string or an error back through a promise, and the constructor throws on an
 * error. Bus calls are dispatched to onCall and onProperty on that thread, which share items_ with
 * items() under mutex_. stop() quits the loop and joins the thread, which first unregisters and
 * closes the connection.
 */
#pragma once
// A StatusNotifierWatcher on a given session bus, as Plasma's (and GNOME's
// AppIndicator extension's) answers: it owns "org.kde.StatusNotifierWatcher",
// says whether a host is registered, and records the items that register.
// Serves on a thread of its own, so a test can wait for the program meanwhile.
#include <gio/gio.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace omra::test {

class StatusNotifierWatcher {
 public:
  StatusNotifierWatcher(const std::string& busAddress, bool hostRegistered) : hostRegistered_(hostRegistered) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<std::string> started;
    auto result = started.get_future();
    // started is captured by reference; this is only sound because the constructor blocks in
    // result.get() until set_value has run.
    thread_ = std::thread([this, busAddress, &started] {
      // Made the thread default before connecting, so the connection's method and property
      // callbacks are dispatched on this loop and not the caller's.
      g_main_context_push_thread_default(context_);
      started.set_value(serveOn(busAddress));
      g_main_loop_run(loop_);
      // Runs once the loop has quit, on the thread that owns the connection; after a failed
      // serveOn, connection_ may be set while registration_ is still 0.
      if (connection_) {
        if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
      }
      g_main_context_pop_thread_default(context_);
    });
    // The thread enters g_main_loop_run even after a failure, so stop() is needed here to quit it
    // and join before throwing.
    if (const std::string problem = result.get(); !problem.empty()) {
      stop();
      throw std::runtime_error(problem);
    }
  }
  ~StatusNotifierWatcher() { stop(); }
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  std::vector<std::string> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  static constexpr const char* kInterface = R"(<node><interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface></node>)";

  // Empty when serving; else what went wrong.
  std::string serveOn(const std::string& address) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) return takeError(error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, &error);
    if (!node) return takeError(error);
    // Static because GDBus keeps the vtable pointer for as long as the object stays registered.
    static const GDBusInterfaceVTable vtable = {&StatusNotifierWatcher::onCall, &StatusNotifierWatcher::onProperty,
                                                nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0],
                                                      &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (!registration_) return takeError(error);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) return takeError(error);
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // A RequestName reply of 1 means primary owner; with do-not-queue, anything else means another
    // process owns the name.
    return answer == 1 ? std::string() : "the watcher's name is taken";
  }

  // Takes ownership of error and frees it; a null error yields "unknown error".
  static std::string takeError(GError* error) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
  }

  static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* item = nullptr;
      g_variant_get(parameters, "(&s)", &item);
      std::lock_guard lock(self->mutex_);
      // An item names its object path; the service is then its sender.
      self->items_.push_back(item && item[0] == '/' ? std::string(sender) + item : std::string(item ? item : ""));
    }
    // Every method, RegisterStatusNotifierHost included, gets an empty reply; host registrations
    // never change hostRegistered_.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                              GError**, gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    const std::string property(name);
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->hostRegistered_);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    // Any other property name is answered with the item list; g_variant_new_strv copies the
    // strings while the lock keeps items_ unchanged.
    std::lock_guard lock(self->mutex_);
    std::vector<const gchar*> names;
    for (const auto& item : self->items_) names.push_back(item.c_str());
    return g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
  }

  void stop() {
    // Once joined the thread is no longer joinable, so a second call returns here.
    if (!thread_.joinable()) return;
    // The quit runs on the serving thread through its context; the unary + turns the lambda into a
    // plain function pointer.
    g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
    // Freed only after join, when the thread no longer touches the loop or context.
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Fixed at construction, so onProperty reads it without the mutex.
  const bool hostRegistered_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> items_;
};

}  // namespace omra::test
