#pragma once
// The desktop's proxy settings (GSettings "org.gnome.system.proxy" and its
// "http", "https" and "socks" children, through GIO) and the tools' overlay
// file beside them (in the user's configuration directory). GSettings picks
// its backend from the environment, so GSETTINGS_BACKEND=keyfile with
// XDG_CONFIG_HOME keeps everything inside that directory.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "proxy_overlay.h"

namespace standin {

class DesktopProxyStore {
 public:
  // None, with `error` set, when the schemas are not installed.
  static std::unique_ptr<DesktopProxyStore> open(std::string& error);
  ~DesktopProxyStore();
  DesktopProxyStore(const DesktopProxyStore&) = delete;
  DesktopProxyStore& operator=(const DesktopProxyStore&) = delete;

  DesktopProxy read() const;
  // Writes the keys that differ between `before` and `after` (mode, hosts,
  // ports; nothing else) and waits until they are stored.
  void write(const DesktopProxy& before, const DesktopProxy& after);

  // The overlay file; a missing or unreadable one is empty.
  ProxyOverlay readOverlay() const;
  // Replaces the overlay file atomically (removes it when empty). False with
  // `error` set when that fails.
  bool writeOverlay(const ProxyOverlay& overlay, std::string& error) const;

 private:
  struct Schemas;
  explicit DesktopProxyStore(std::unique_ptr<Schemas> schemas);
  std::filesystem::path overlayPath() const;

  std::unique_ptr<Schemas> schemas_;
};

// Loads the desktop and the overlay, lets `change` apply one verb, and stores
// the outcome: the overlay first, then the desktop, so that a tool stopped
// half-way leaves records the next run recognizes as stale. Returns an error
// text, or none on success (also when `change` changed nothing).
template <class Change>
std::optional<std::string> changeDesktopProxy(DesktopProxyStore& store, Change&& change) {
  const DesktopProxy before = store.read();
  DesktopProxy after = before;
  ProxyOverlay overlay = store.readOverlay();
  forgetStaleRecords(before, overlay);
  if (auto failure = change(after, overlay)) return failure;
  noteWritten(after, overlay);
  std::string error;
  if (!store.writeOverlay(overlay, error)) return error;
  store.write(before, after);
  return std::nullopt;
}

}  // namespace standin
