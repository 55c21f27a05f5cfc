#pragma once
// A desktop whose proxy settings live in GSettings' keyfile backend inside a
// temporary home: while it exists, this process (and so every tool it starts)
// has GSETTINGS_BACKEND=keyfile and XDG_CONFIG_HOME inside the home, and
// names its desktop in XDG_CURRENT_DESKTOP (GNOME unless the test makes it
// KDE Plasma); the machine's own settings are never reached. The test reads
// and writes the keys through GIO on that same keyfile.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/process_runner.h"

namespace omra::test {

inline constexpr const char* kProxySchema = "org.gnome.system.proxy";

class DesktopSettingsHome {
 public:
  explicit DesktopSettingsHome(const std::filesystem::path& home)
      : configHome_(home / ".config"),
        previous_{saved("GSETTINGS_BACKEND"), saved("XDG_CONFIG_HOME"), saved("XDG_CURRENT_DESKTOP"),
                  saved("KDE_SESSION_VERSION")} {
    std::filesystem::create_directories(configHome_);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
    nameDesktop("GNOME", std::nullopt);
  }
  ~DesktopSettingsHome() {
    put("GSETTINGS_BACKEND", previous_[0]);
    put("XDG_CONFIG_HOME", previous_[1]);
    put("XDG_CURRENT_DESKTOP", previous_[2]);
    put("KDE_SESSION_VERSION", previous_[3]);
  }

  // The desktop the tools see from now on, e.g. ("KDE", "5").
  static void nameDesktop(const std::string& currentDesktop, const std::optional<std::string>& kdeSessionVersion) {
    ::setenv("XDG_CURRENT_DESKTOP", currentDesktop.c_str(), 1);
    put("KDE_SESSION_VERSION", kdeSessionVersion);
  }
  std::filesystem::path configHome() const { return configHome_; }
  DesktopSettingsHome(const DesktopSettingsHome&) = delete;
  DesktopSettingsHome& operator=(const DesktopSettingsHome&) = delete;

  std::filesystem::path keyfile() const { return configHome_ / "glib-2.0" / "settings" / "keyfile"; }

  // Sets one key from GVariant text, e.g. set("org.gnome.system.proxy.http", "port", "3128").
  void set(const std::string& schema, const std::string& key, const std::string& value) {
    withSettings(schema, [&](GSettings* settings) {
      GError* error = nullptr;
      GVariant* parsed = g_variant_parse(nullptr, value.c_str(), nullptr, nullptr, &error);
      if (!parsed) throw std::runtime_error("bad GVariant text " + value);
      if (!g_settings_set_value(settings, key.c_str(), parsed)) throw std::runtime_error("cannot set " + key);
      g_settings_sync();
    });
  }

  std::string get(const std::string& schema, const std::string& key) const {
    std::string text;
    withSettings(schema, [&](GSettings* settings) { text = printed(g_settings_get_value(settings, key.c_str())); });
    return text;
  }

  // Every key of org.gnome.system.proxy and its children, "schema key" -> value text.
  std::map<std::string, std::string> allProxyKeys() const {
    std::map<std::string, std::string> keys;
    collect(kProxySchema, keys);
    return keys;
  }

  // The user's own settings the tests start from: a manual-looking setup that
  // is switched off, with hosts, ports and exceptions of their own.
  void setUsersOwnSettings() {
    set(kProxySchema, "mode", "'none'");
    set(kProxySchema, "ignore-hosts", "['localhost', '*.corp.example']");
    set("org.gnome.system.proxy.http", "host", "'proxy.corp.example'");
    set("org.gnome.system.proxy.http", "port", "3128");
    set("org.gnome.system.proxy.socks", "host", "'socks.corp.example'");
    set("org.gnome.system.proxy.socks", "port", "1080");
  }

 private:
  static std::optional<std::string> saved(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void put(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  template <class Fn>
  void withSettings(const std::string& schemaId, Fn&& fn) const {
    GSettingsBackend* backend = g_keyfile_settings_backend_new(keyfile().c_str(), "/", nullptr);
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(g_settings_schema_source_get_default(), schemaId.c_str(), TRUE);
    if (!schema) throw std::runtime_error("schema missing: " + schemaId);
    GSettings* settings = g_settings_new_full(schema, backend, nullptr);
    try {
      fn(settings);
    } catch (...) {
      release(settings, schema, backend);
      throw;
    }
    release(settings, schema, backend);
  }

  static void release(GSettings* settings, GSettingsSchema* schema, GSettingsBackend* backend) {
    g_object_unref(settings);
    g_settings_schema_unref(schema);
    g_object_unref(backend);
  }

  static std::string printed(GVariant* value) {
    gchar* text = g_variant_print(value, FALSE);
    std::string out = text;
    g_free(text);
    g_variant_unref(value);
    return out;
  }

  void collect(const std::string& schemaId, std::map<std::string, std::string>& keys) const {
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(g_settings_schema_source_get_default(), schemaId.c_str(), TRUE);
    if (!schema) throw std::runtime_error("schema missing: " + schemaId);
    gchar** names = g_settings_schema_list_keys(schema);
    gchar** children = g_settings_schema_list_children(schema);
    g_settings_schema_unref(schema);
    withSettings(schemaId, [&](GSettings* settings) {
      for (gchar** name = names; *name; ++name) {
        keys[schemaId + " " + *name] = printed(g_settings_get_value(settings, *name));
      }
    });
    for (gchar** child = children; *child; ++child) collect(schemaId + "." + *child, keys);
    g_strfreev(names);
    g_strfreev(children);
  }

  std::filesystem::path configHome_;
  std::optional<std::string> previous_[4];
};

// A tool of the bundle's tools folder.
inline std::string toolPath(const std::string& name) { return bundlePath("resources/libs/linux/tools/" + name); }

}  // namespace omra::test
