#pragma once
// The machine's network as the stand-in tools show it: every interface that
// carries an address (loopback excepted) is one network service, named after
// the interface; an interface that is down is a disabled service. The default
// route comes from the kernel's routing tables.
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct NetworkService {
  std::string name;  // the interface name, also the device
  bool up = false;
  std::string ipv4Address;  // empty when none
  std::string ipv4Mask;
  std::string ipv6Address;  // first non-link-local address, empty when none
  std::string macAddress;   // empty when unknown
};

// In interface-index order.
std::vector<NetworkService> networkServices();
std::optional<NetworkService> findNetworkService(const std::string& name);

struct DefaultRoute {
  std::string interface;
  std::string gateway;  // empty when the route has none
  bool ipv6 = false;
};

// The IPv4 default route with the lowest metric, else the IPv6 one.
std::optional<DefaultRoute> defaultRoute();

// Parsers of /proc/net/route and /proc/net/ipv6_route.
std::optional<DefaultRoute> defaultRouteFromIPv4Table(const std::string& table);
std::optional<DefaultRoute> defaultRouteFromIPv6Table(const std::string& table);

}  // namespace standin
