#pragma once
// KDE Plasma's proxy settings: the [Proxy Settings] group of KIO's
// kioslaverc. The tools write ProxyType (0 none, 1 manual, 2 script,
// 3 discovery, 4 environment), ReversedException and the httpProxy,
// httpsProxy and socksProxy addresses, which KIO keeps as "SCHEME://HOST PORT"
// (a space before the port) in Plasma 5 and 6 alike; ftpProxy, NoProxyFor and
// the script's address stay the user's.
//
// Everything here is pure: reading the file's text, what the tools' manual
// setting looks like, and what gives the user's keys back.
#include <array>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "proxy_overlay.h"

namespace standin {

inline constexpr const char* kKioProxyGroup = "Proxy Settings";
inline constexpr std::array<const char*, 5> kKioProxyKeyNames{"ProxyType", "ReversedException", "httpProxy",
                                                              "httpsProxy", "socksProxy"};

// Key -> value; none when the key is not in the file.
using KioProxyKeys = std::map<std::string, std::optional<std::string>>;

// The keys of kKioProxyKeyNames as the file's text holds them, unescaped as
// KConfig reads them.
KioProxyKeys parseKioProxyKeys(const std::string& fileText);
// Manual mode with the kinds the desktop has in use (the others empty) and
// the exceptions meaning "not through the proxy".
KioProxyKeys kioKeysFor(const DesktopProxy& desktop);

// The user's keys from before the tools switched the proxy on, and what the
// tools last wrote; kept in the overlay file while the tools hold the proxy.
struct KioRecord {
  KioProxyKeys saved;
  KioProxyKeys written;
  bool fileExisted = true;
  bool operator==(const KioRecord&) const = default;
};

// What gives the user's keys back: each key still as the tools wrote it gets
// its saved value; a key that shows something else was changed by the user
// (or never written, the run cut short) and stays.
KioProxyKeys kioKeysToRestore(const KioRecord& record, const KioProxyKeys& current);

nlohmann::json kioRecordToJson(const KioRecord& record);
std::optional<KioRecord> kioRecordFromJson(const nlohmann::json& json);

}  // namespace standin
