/*
 * Reads kioslaverc directly from the user's configuration directory. It writes the file only by
 * running the kwriteconfig program given at construction, one process per changed key. It can also
 * remove a file left empty and emit the KIO reparse signal. DesktopProxyStore::commit reads the
 * keys, passes them to write as `current`, then calls announce.
 */
#include "kioslaverc_store.h"

#include <gio/gio.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace standin {

KioslavercStore::KioslavercStore(std::string kwriteconfig) : kwriteconfig_(std::move(kwriteconfig)) {}

std::filesystem::path KioslavercStore::path() const {
  return std::filesystem::path(g_get_user_config_dir()) / "kioslaverc";
}

bool KioslavercStore::exists() const {
  std::error_code ec;
  // An error while checking counts as no file.
  return std::filesystem::exists(path(), ec);
}

KioProxyKeys KioslavercStore::read() const {
  // A missing file gives empty text, so every key comes back as none.
  std::ifstream in(path(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return parseKioProxyKeys(text.str());
}

bool KioslavercStore::write(const KioProxyKeys& current, const KioProxyKeys& desired, std::string& error) const {
  for (const auto& [key, value] : desired) {
    auto now = current.find(key);
    // Keys equal to their current value run no process; keys in `current` but not in `desired` are
    // left untouched.
    if (now != current.end() && now->second == value) continue;
    std::vector<std::string> args{kwriteconfig_, "--file", "kioslaverc", "--group", kKioProxyGroup, "--key", key};
    if (value) {
      args.insert(args.end(), {"--", *value});  // a value may begin with "-"
    } else {
      args.emplace_back("--delete");
    }
    std::vector<char*> argv;
    // argv points into the strings of `args`, which stay alive until the spawn returns.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    gint status = 0;
    GError* failure = nullptr;
    const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                      nullptr, nullptr, nullptr, nullptr, &status, &failure);
    // A spawn failure or nonzero exit stops at this key; keys written before it stay written.
    if (!ran || !g_spawn_check_wait_status(status, nullptr)) {
      error = kwriteconfig_ + " could not write " + key + (failure ? std::string(": ") + failure->message : "");
      g_clear_error(&failure);
      return false;
    }
  }
  return true;
}

void KioslavercStore::removeIfEmpty() const {
  std::error_code ec;
  // Only a file that exists with size 0 is removed; a missing file sets `ec` and nothing happens.
  if (std::filesystem::file_size(path(), ec) == 0 && !ec) std::filesystem::remove(path(), ec);
}

void KioslavercStore::announce() const {
  // Without a session bus address GIO would try to start one: nobody to tell then.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  // A null destination broadcasts the signal to every listener on the bus.
  g_dbus_connection_emit_signal(bus, nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler", "reparseSlaveConfiguration",
                                g_variant_new("(s)", ""), nullptr);
  // Flushed before the reference is dropped, so the signal leaves before the process can exit.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace standin
