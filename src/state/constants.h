#pragma once
// Values fixed for the life of the process.
#include <cstdint>

namespace omra {

inline constexpr int httpProxyPort = 34210;   // the core's HTTP proxy ("port")
inline constexpr int socksProxyPort = 34211;  // the core's SOCKS5 proxy ("socks-port")
inline constexpr int controllerPort = 34212;  // the core's REST controller
inline constexpr const char* controllerBase = "http://127.0.0.1:34212";
inline constexpr const char* selectorGroup = "SELECT";
inline constexpr int64_t routingProfileVersion = 2026071316;

inline constexpr const char* kFrontendScheme = "vezevure";
inline constexpr const char* kFrontendHost = "app";
inline constexpr const char* kShellPagePath = "/native-shell.html";
inline constexpr const char* kShellPageURL = "vezevure://app/native-shell.html";

}  // namespace omra
