#pragma once
// The macOS model of proxy settings (three kinds, each switched on or off on
// its own, each keeping its server and port while off) laid over the GNOME
// desktop's one proxy setting (one mode, a host and port per kind).
//
// GNOME has no per-kind switch: in "manual" mode a kind is in use exactly
// when its host is not empty. So a kind switched off while another stays on
// gets an empty host on the desktop, and the tools keep what the desktop can
// no longer show in an overlay file of their own:
//   - parked: the server and port of a switched-off kind, reported by the
//     get verbs and put back when the kind is switched on again;
//   - saved: the desktop's own host and port of a kind (and its mode) from
//     before the tools switched it on or emptied it; put back when the last
//     kind is switched off, so the desktop ends exactly as it was.
// Every record notes what the tools last wrote; when the desktop shows
// something else (the user changed it), the record is dropped and the
// desktop's value wins.
//
// Everything here is pure: the tools load the desktop and the overlay, apply
// one verb, and write back what changed.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

enum class ProxyKind { Web = 0, SecureWeb = 1, Socks = 2 };
inline constexpr std::array<ProxyKind, 3> kAllProxyKinds{ProxyKind::Web, ProxyKind::SecureWeb, ProxyKind::Socks};

struct HostPort {
  std::string host;
  int port = 0;
  bool operator==(const HostPort&) const = default;
};

// The keys of org.gnome.system.proxy the tools read. Only `mode` and the
// kinds' host and port are ever written.
struct DesktopProxy {
  std::string mode = "none";  // "none", "manual" or "auto"
  std::array<HostPort, 3> kinds;  // http, https, socks
  bool useAuthentication = false;  // http's use-authentication
  std::string autoconfigURL;
  std::vector<std::string> ignoreHosts;

  HostPort& at(ProxyKind kind) { return kinds[static_cast<size_t>(kind)]; }
  const HostPort& at(ProxyKind kind) const { return kinds[static_cast<size_t>(kind)]; }
  bool operator==(const DesktopProxy&) const = default;
};

struct KindOverlay {
  std::optional<HostPort> parked;
  std::optional<HostPort> saved;
  std::optional<HostPort> written;  // the desktop's keys as the tools left them
  bool operator==(const KindOverlay&) const = default;
};

struct ProxyOverlay {
  std::optional<std::string> savedMode;
  std::array<KindOverlay, 3> kinds;

  KindOverlay& at(ProxyKind kind) { return kinds[static_cast<size_t>(kind)]; }
  const KindOverlay& at(ProxyKind kind) const { return kinds[static_cast<size_t>(kind)]; }
  bool empty() const;
  bool operator==(const ProxyOverlay&) const = default;
};

// What the get verbs report for one kind.
struct ReportedProxy {
  bool enabled = false;
  HostPort value;
  bool authenticated = false;
};

// The kind is in use on the desktop.
bool kindInUse(const DesktopProxy& desktop, ProxyKind kind);
ReportedProxy reportKind(const DesktopProxy& desktop, const ProxyOverlay& overlay, ProxyKind kind);

// Drops the records the desktop no longer agrees with. Run after loading.
void forgetStaleRecords(const DesktopProxy& desktop, ProxyOverlay& overlay);
// Sets a kind's server and port without switching it on or off.
void setKindServer(DesktopProxy& desktop, ProxyOverlay& overlay, ProxyKind kind, HostPort value);
// Switches a kind on or off. Returns an error text when it cannot be done
// (a kind without a server cannot be switched on); nothing is changed then.
std::optional<std::string> setKindState(DesktopProxy& desktop, ProxyOverlay& overlay, ProxyKind kind, bool on);
// The tools have switched the desktop's proxy (or some of its kinds) and
// keep the user's own values to give back.
bool toolsHoldDesktop(const ProxyOverlay& overlay);
// Notes what the tools leave on the desktop and drops redundant records. Run
// before saving.
void noteWritten(const DesktopProxy& desktop, ProxyOverlay& overlay);

nlohmann::json overlayToJson(const ProxyOverlay& overlay);
// An unreadable overlay counts as empty: the desktop alone then decides.
ProxyOverlay overlayFromJson(const nlohmann::json& json);

}  // namespace standin
