/*
 * Keeps the per-kind on/off model consistent with the desktop's single mode across separate runs
 * of the tools. A run loads the desktop and the overlay and calls forgetStaleRecords so that user
 * edits win. It then applies reportKind, setKindServer or setKindState to the pair in memory and
 * calls noteWritten, so each surviving record remembers what was left on the desktop.
 * overlayToJson and overlayFromJson carry the overlay to and from its file.
 */
#include "proxy_overlay.h"

namespace standin {

namespace {

// True when a kind other than this one would still keep manual mode in use.
bool anyOtherInUse(const DesktopProxy& desktop, ProxyKind kind) {
  for (ProxyKind other : kAllProxyKinds) {
    if (other != kind && kindInUse(desktop, other)) return true;
  }
  return false;
}

bool anyInUse(const DesktopProxy& desktop) {
  for (ProxyKind kind : kAllProxyKinds) {
    if (kindInUse(desktop, kind)) return true;
  }
  return false;
}

}  // namespace

// A written snapshot alone does not stop the overlay from counting as empty.
bool ProxyOverlay::empty() const {
  if (savedMode) return false;
  for (const auto& kind : kinds) {
    if (kind.parked || kind.saved) return false;
  }
  return true;
}

// Parked servers alone do not count, because they never changed the desktop.
bool toolsHoldDesktop(const ProxyOverlay& overlay) {
  if (overlay.savedMode) return true;
  for (const auto& kind : overlay.kinds) {
    if (kind.saved) return true;
  }
  return false;
}

bool kindInUse(const DesktopProxy& desktop, ProxyKind kind) {
  // In auto or none mode no kind is in use, whatever its host.
  return desktop.mode == "manual" && !desktop.at(kind).host.empty();
}

ReportedProxy reportKind(const DesktopProxy& desktop, const ProxyOverlay& overlay, ProxyKind kind) {
  ReportedProxy reported;
  reported.enabled = kindInUse(desktop, kind);
  const auto& parked = overlay.at(kind).parked;
  // The parked server is shown only for a kind that is off. An enabled kind, or an off kind with
  // nothing parked, reports the desktop's value, whose host may be empty.
  reported.value = !reported.enabled && parked ? *parked : desktop.at(kind);
  // GNOME keeps credentials for the HTTP proxy only.
  reported.authenticated = kind == ProxyKind::Web && desktop.useAuthentication;
  return reported;
}

void forgetStaleRecords(const DesktopProxy& desktop, ProxyOverlay& overlay) {
  const bool toolsHoldManual = desktop.mode == "manual";
  if (!toolsHoldManual) overlay.savedMode.reset();
  for (ProxyKind kind : kAllProxyKinds) {
    KindOverlay& record = overlay.at(kind);
    // A record with no snapshot, or one the desktop no longer matches, is cleared whole, parked
    // value included. So noteWritten must run before every save.
    if (!record.written || *record.written != desktop.at(kind)) {
      record = {};
      continue;
    }
    // Saved values exist only while the tools hold the desktop in manual mode.
    if (!toolsHoldManual) record.saved.reset();
  }
}

void setKindServer(DesktopProxy& desktop, ProxyOverlay& overlay, ProxyKind kind, HostPort value) {
  // An in-use kind changes on the desktop directly, since it stays on either way.
  if (kindInUse(desktop, kind)) {
    desktop.at(kind) = std::move(value);
  } else {
    // Writing it to the desktop now could switch it on (manual mode) or would
    // change the user's own keys before they are saved: park it instead.
    overlay.at(kind).parked = std::move(value);
  }
}

std::optional<std::string> setKindState(DesktopProxy& desktop, ProxyOverlay& overlay, ProxyKind kind, bool on) {
  KindOverlay& record = overlay.at(kind);
  if (on) {
    if (kindInUse(desktop, kind)) return std::nullopt;
    const HostPort value = record.parked ? *record.parked : desktop.at(kind);
    // Checked before any change, so this error leaves desktop and overlay untouched.
    if (value.host.empty()) return std::string("no proxy server is set for this kind");
    if (!anyInUse(desktop)) {
      // Taking the desktop into manual mode: remember its mode, and empty the
      // hosts that manual mode would otherwise put into use.
      if (!overlay.savedMode) overlay.savedMode = desktop.mode;
      // Example: mode none with the user's http at proxy.local:8080 while socks is switched on.
      // savedMode becomes none, http is saved and parked at proxy.local:8080 with its host
      // cleared, and socks then takes its value under manual mode.
      for (ProxyKind other : kAllProxyKinds) {
        if (other == kind || desktop.at(other).host.empty()) continue;
        KindOverlay& otherRecord = overlay.at(other);
        if (!otherRecord.saved) otherRecord.saved = desktop.at(other);
        if (!otherRecord.parked) otherRecord.parked = desktop.at(other);
        desktop.at(other).host.clear();
      }
      desktop.mode = "manual";
    }
    // Only the first switch-on saves the desktop's own value of this kind, so later ones cannot
    // overwrite the user's original.
    if (!record.saved) record.saved = desktop.at(kind);
    desktop.at(kind) = value;
    record.parked.reset();
    return std::nullopt;
  }

  // Switching off a kind that is not in use succeeds without changing anything.
  if (!kindInUse(desktop, kind)) return std::nullopt;
  const HostPort before = desktop.at(kind);
  if (anyOtherInUse(desktop, kind)) {
    // Manual mode stays for the other kinds; only an empty host keeps this
    // one out of use.
    if (!record.saved) record.saved = before;
    // The port comes from the saved value, so the desktop keeps the user's port for this kind
    // while its host is empty.
    desktop.at(kind) = HostPort{"", record.saved->port};
  } else {
    // The last kind: give the desktop back its own mode and keys.
    desktop.mode = overlay.savedMode.value_or("none");
    overlay.savedMode.reset();
    for (ProxyKind each : kAllProxyKinds) {
      KindOverlay& eachRecord = overlay.at(each);
      if (eachRecord.saved) desktop.at(each) = *eachRecord.saved;
      eachRecord.saved.reset();
    }
  }
  // In either branch, the server that was in use is parked for the get verbs and for the next
  // switch-on.
  record.parked = before;
  return std::nullopt;
}

void noteWritten(const DesktopProxy& desktop, ProxyOverlay& overlay) {
  if (desktop.mode != "manual") overlay.savedMode.reset();
  for (ProxyKind kind : kAllProxyKinds) {
    KindOverlay& record = overlay.at(kind);
    // A parked value is redundant once the kind is in use or the desktop already shows it.
    if (record.parked && (kindInUse(desktop, kind) || *record.parked == desktop.at(kind))) record.parked.reset();
    if (record.saved && desktop.mode != "manual") record.saved.reset();
    if (record.parked || record.saved) {
      // Only records that still hold something get a snapshot for the next forgetStaleRecords to
      // compare.
      record.written = desktop.at(kind);
    } else {
      record.written.reset();
    }
  }
}

namespace {

nlohmann::json hostPortJson(const std::optional<HostPort>& value) {
  // An absent value becomes JSON null, which hostPortFrom reads back as absent.
  if (!value) return nullptr;
  return nlohmann::json{{"host", value->host}, {"port", value->port}};
}

std::optional<HostPort> hostPortFrom(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || !it->is_object()) return std::nullopt;
  auto host = it->find("host");
  auto port = it->find("port");
  // A malformed entry loses only that field; the kind's other fields still load.
  if (host == it->end() || !host->is_string() || port == it->end() || !port->is_number_integer()) return std::nullopt;
  return HostPort{host->get<std::string>(), port->get<int>()};
}

// Indexed by the ProxyKind value, so the order must follow the enum.
constexpr std::array<const char*, 3> kKindNames{"web", "secureWeb", "socks"};

}  // namespace

nlohmann::json overlayToJson(const ProxyOverlay& overlay) {
  nlohmann::json json = nlohmann::json::object();
  json["savedMode"] = overlay.savedMode ? nlohmann::json(*overlay.savedMode) : nlohmann::json(nullptr);
  for (ProxyKind kind : kAllProxyKinds) {
    const KindOverlay& record = overlay.at(kind);
    json[kKindNames[static_cast<size_t>(kind)]] = {
        {"parked", hostPortJson(record.parked)},
        {"saved", hostPortJson(record.saved)},
        {"written", hostPortJson(record.written)},
    };
  }
  return json;
}

ProxyOverlay overlayFromJson(const nlohmann::json& json) {
  ProxyOverlay overlay;
  // A non-object document, or a missing kind, leaves default empty records.
  if (!json.is_object()) return overlay;
  auto mode = json.find("savedMode");
  if (mode != json.end() && mode->is_string()) overlay.savedMode = mode->get<std::string>();
  for (ProxyKind kind : kAllProxyKinds) {
    auto it = json.find(kKindNames[static_cast<size_t>(kind)]);
    if (it == json.end() || !it->is_object()) continue;
    KindOverlay& record = overlay.at(kind);
    record.parked = hostPortFrom(*it, "parked");
    record.saved = hostPortFrom(*it, "saved");
    record.written = hostPortFrom(*it, "written");
  }
  return overlay;
}

}  // namespace standin
