#pragma once
// The desktop's proxy settings (GSettings "org.gnome.system.proxy" and its
// "http", "https" and "socks" children, through GIO), on KDE Plasma also
// KIO's kioslaverc, and the tools' overlay file beside them (in the user's
// configuration directory). GSettings is the tools' model of the setting and
// is always written (Firefox reads it on every desktop); kioslaverc follows it
// while the tools hold the proxy and gets the user's keys back after.
// GSettings picks its backend from the environment, so GSETTINGS_BACKEND=keyfile
// with XDG_CONFIG_HOME keeps everything inside that directory.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kioslaverc_store.h"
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

  // The overlay file; a missing or unreadable one is empty.
  ProxyOverlay readOverlay() const;

  // Stores the outcome of one verb: `before` and `after` are the desktop's
  // keys, `heldBefore` whether the tools held the proxy before it. In an
  // order that a tool stopped at any point leaves something the next run
  // repairs: the overlay first; kioslaverc follows GSettings into the
  // program's setting and leaves it before GSettings does, so kioslaverc
  // never points at the program while GSettings does not. Returns an error
  // text or none.
  std::optional<std::string> commit(const DesktopProxy& before, const DesktopProxy& after, bool heldBefore,
                                    const ProxyOverlay& overlay);

 private:
  struct Schemas;
  DesktopProxyStore(std::unique_ptr<Schemas> schemas, std::unique_ptr<KioslavercStore> kio);
  std::filesystem::path overlayPath() const;
  std::optional<KioRecord> readKioRecord() const;
  // Writes the keys that differ between `before` and `after` (mode, hosts,
  // ports; nothing else) and waits until they are stored.
  void write(const DesktopProxy& before, const DesktopProxy& after);
  // Replaces the overlay file atomically (removes it when empty). False with
  // `error` set when that fails.
  bool writeOverlay(const ProxyOverlay& overlay, const std::optional<KioRecord>& kio, std::string& error) const;

  std::unique_ptr<Schemas> schemas_;
  std::unique_ptr<KioslavercStore> kio_;  // on KDE Plasma only
};

// Loads the desktop and the overlay, lets `change` apply one verb, and stores
// the outcome (commit). Returns an error text, or none on success (also when
// `change` changed nothing).
template <class Change>
std::optional<std::string> changeDesktopProxy(DesktopProxyStore& store, Change&& change) {
  const DesktopProxy before = store.read();
  DesktopProxy after = before;
  ProxyOverlay overlay = store.readOverlay();
  forgetStaleRecords(before, overlay);
  const bool heldBefore = toolsHoldDesktop(overlay);
  if (auto failure = change(after, overlay)) return failure;
  noteWritten(after, overlay);
  return store.commit(before, after, heldBefore, overlay);
}

}  // namespace standin
