#pragma once
// What the program reads from the outputs of networksetup, route and scutil,
// and the networksetup verbs of each proxy kind. Pure functions: an output is
// the tool's whole text (standard output followed by standard error).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sysproxy/system_proxy_records.h"

namespace omra {

// The three proxy kinds, in the order they are always handled.
inline constexpr const char* kProxyKindWeb = "web";
inline constexpr const char* kProxyKindSecureWeb = "secureWeb";
inline constexpr const char* kProxyKindSocks = "socks";
inline constexpr const char* kProxyKinds[] = {kProxyKindWeb, kProxyKindSecureWeb, kProxyKindSocks};

struct ProxyCommandNames {
  std::string get;    // "-getwebproxy"
  std::string set;    // "-setwebproxy"
  std::string state;  // "-setwebproxystate"
};
// None for anything but "web", "secureWeb" and "socks".
std::optional<ProxyCommandNames> proxyCommandNames(std::string_view kind);

struct NetworkServiceDevice {
  std::string service;
  std::string device;
  bool operator==(const NetworkServiceDevice&) const = default;
};

// "-listallnetworkservices": the enabled services, in order.
std::vector<std::string> parseNetworkServiceList(std::string_view output);
// "-listnetworkserviceorder": (service, device) of the numbered services.
std::vector<NetworkServiceDevice> parseNetworkServiceOrder(std::string_view output);
// "route -n get default": the interface, or "".
std::string parseDefaultRouteInterface(std::string_view output);
// "-getinfo": the service shows an IP address (not none, not 0.0.0.0).
bool serviceInfoShowsIPAddress(std::string_view output);
// "-get...proxy": one kind of one service.
SystemProxyEndpoint parseProxyEndpoint(std::string_view output);

// The keys of the system's current proxy dictionary the program checks.
using EffectiveProxyValues = std::map<std::string, std::string>;
// "scutil --proxy": at most the nine HTTP, HTTPS and SOCKS keys.
EffectiveProxyValues parseEffectiveProxyValues(std::string_view output);

}  // namespace omra
