#pragma once
// Which of the Linux desktop's proxy stores its applications follow. GNOME
// and its relatives read GSettings (org.gnome.system.proxy); KDE Plasma's
// applications and Chromium read KIO's kioslaverc, written with the
// desktop's kwriteconfig5 (Plasma 5) or kwriteconfig6 (Plasma 6), while
// Firefox reads GSettings there too. Other desktops (XFCE, bare window
// managers) have no proxy store their applications follow.
//
// The desktop comes from XDG_CURRENT_DESKTOP (a colon-separated list) and
// KDE_SESSION_VERSION; without a desktop name, from what is installed.
#include <functional>
#include <string>

namespace omra {

enum class ProxyDesktopKind { Gnome, Kde, None };

struct ProxyDesktop {
  ProxyDesktopKind kind = ProxyDesktopKind::None;
  std::string kdeTool;  // the kwriteconfig program on Kde, found on PATH; empty otherwise
};

struct DesktopFacts {
  std::string currentDesktop;      // XDG_CURRENT_DESKTOP
  std::string kdeSessionVersion;   // KDE_SESSION_VERSION
  bool gsettingsSchemasInstalled = false;
  bool kioslavercExists = false;   // in the user's configuration directory
  // The full path of a program on PATH, empty when absent.
  std::function<std::string(const std::string& program)> findProgram;
};

ProxyDesktop detectProxyDesktop(const DesktopFacts& facts);
// The facts of the desktop this process runs on, from its environment, PATH
// and configuration directory ($XDG_CONFIG_HOME, else ~/.config). Whether the
// GSettings schemas are installed is the caller's to say (GIO knows).
DesktopFacts factsOfThisDesktop(bool gsettingsSchemasInstalled);
// "gnome", "kde" or "none", as the page sees it.
const char* proxyDesktopName(ProxyDesktopKind kind);

}  // namespace omra
