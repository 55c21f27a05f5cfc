// The command the desktop starts (omra; omra-test-shell in test builds). Where
// the program already runs in this session, the launch is handed to it over
// the session bus, as GApplication would hand it, and its window comes
// forward: this process loads only GLib, not the hundred libraries of the
// program, so a second launch costs a few milliseconds instead of thirty.
// Otherwise this process becomes the program (OMRA_SUPERVISOR_PROGRAM, next to
// this executable; never looked up through PATH), which still settles a race
// between two starts through its own unique bus name.
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kBusName = "com.omra.native";
constexpr const char* kObjectPath = "/com/omra/native";
constexpr int kActivateTimeoutMs = 5000;

// The launch's startup notice, as a second GApplication instance sends it,
// so that the desktop lets the window take the focus.
GVariant* platformData() {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  const struct {
    const char* variable;
    const char* key;
  } notices[] = {{"DESKTOP_STARTUP_ID", "desktop-startup-id"}, {"XDG_ACTIVATION_TOKEN", "activation-token"}};
  for (const auto& notice : notices) {
    const char* value = g_getenv(notice.variable);
    if (value && *value && g_utf8_validate(value, -1, nullptr)) {
      g_variant_builder_add(&builder, "{sv}", notice.key, g_variant_new_string(value));
    }
  }
  return g_variant_builder_end(&builder);
}

// True when a running instance took the launch.
bool handedToRunningInstance() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBusName, kObjectPath, "org.freedesktop.Application", "Activate", g_variant_new("(@a{sv})", platformData()),
      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kActivateTimeoutMs, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Options are the program's to answer; only a plain launch is handed over.
  if (argc == 1 && handedToRunningInstance()) return 0;
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  if (!self) {
    std::fprintf(stderr, "omra: cannot find its own executable\n");
    return 1;
  }
  gchar* directory = g_path_get_dirname(self);
  const std::string program = std::string(directory) + "/" + OMRA_SUPERVISOR_PROGRAM;
  g_free(directory);
  g_free(self);
  ::execv(program.c_str(), argv);
  std::fprintf(stderr, "omra: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  return 1;
}
