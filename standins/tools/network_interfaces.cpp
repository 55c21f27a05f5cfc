/*
 * Builds the list of network services from getifaddrs and finds the default route by parsing the
 * kernel's IPv4 and IPv6 routing tables as text. networkServices merges each interface's separate
 * per-family entries into one record keyed by name. It then adds the link-layer address taken from
 * that interface's AF_PACKET entry and orders the result by interface index. The two table parsers
 * take the whole file text, so they work on any string; defaultRoute reads both proc files and
 * tries IPv4 before IPv6.
 */
#include "network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace standin {

namespace {

// Bits of the hexadecimal Flags column in both tables; only routes that are up and not reject
// routes are candidates.
constexpr unsigned kRouteUp = 0x0001;
constexpr unsigned kRouteGateway = 0x0002;
constexpr unsigned kRouteReject = 0x0200;

// A missing or unreadable file yields an empty string, which the parsers turn into no route.
std::string readWholeFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Families other than IPv4 and IPv6 leave the zeroed buffer untouched, so the result is an empty
// string.
std::string addressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  }
  return text;
}

bool isLinkLocal(const sockaddr* address) {
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
  return IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr);
}

}  // namespace

std::vector<NetworkService> networkServices() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::map<std::string, NetworkService> byName;
  std::map<std::string, std::string> macs;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // Entries without an address and every loopback entry are skipped, so lo never becomes a
    // service.
    if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    const int family = entry->ifa_addr->sa_family;
    const std::string name = entry->ifa_name;
    if (family == AF_PACKET) {
      const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
      std::string mac;
      for (int i = 0; i < link->sll_halen; ++i) {
        char part[4];
        // Each byte becomes two lowercase hex digits, with a colon before every byte but the
        // first: six bytes give 17 characters such as 00:1a:2b:3c:4d:5e.
        std::snprintf(part, sizeof part, i ? ":%02x" : "%02x", link->sll_addr[i]);
        mac += part;
      }
      // Kept apart because the packet entry may come before or after the address entries; an
      // interface with only a packet entry never becomes a service.
      macs[name] = mac;
      continue;
    }
    if (family != AF_INET && family != AF_INET6) continue;
    // A record is created on an interface's first IPv4 or IPv6 entry; later entries with the same
    // name update that record.
    NetworkService& service = byName[name];
    service.name = name;
    service.up = entry->ifa_flags & IFF_UP;
    // Only the first IPv4 address with its mask and the first non-link-local IPv6 address are
    // kept.
    if (family == AF_INET && service.ipv4Address.empty()) {
      service.ipv4Address = addressText(entry->ifa_addr);
      if (entry->ifa_netmask) service.ipv4Mask = addressText(entry->ifa_netmask);
    } else if (family == AF_INET6 && service.ipv6Address.empty() && !isLinkLocal(entry->ifa_addr)) {
      service.ipv6Address = addressText(entry->ifa_addr);
    }
  }
  ::freeifaddrs(list);
  std::vector<NetworkService> services;
  for (auto& [name, service] : byName) {
    // An interface without a packet entry gets an empty MAC, since operator[] yields an empty
    // string.
    service.macAddress = macs[name];
    services.push_back(std::move(service));
  }
  // The map iterates by name; this re-sorts by kernel index, so eth1 with index 2 precedes eth0
  // with index 3. A name that has vanished gets index 0 and sorts first.
  std::sort(services.begin(), services.end(), [](const NetworkService& a, const NetworkService& b) {
    return ::if_nametoindex(a.name.c_str()) < ::if_nametoindex(b.name.c_str());
  });
  return services;
}

std::optional<NetworkService> findNetworkService(const std::string& name) {
  for (auto& service : networkServices()) {
    if (service.name == name) return service;
  }
  return std::nullopt;
}

std::optional<DefaultRoute> defaultRouteFromIPv4Table(const std::string& table) {
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the header
  std::optional<DefaultRoute> best;
  long bestMetric = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    // Lines with fewer than eight fields, such as a trailing blank line, are skipped.
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    unsigned long flagBits = 0;
    long metricValue = 0;
    // A flags or metric field that is not a number skips the line instead of letting the exception
    // escape.
    try {
      flagBits = std::stoul(flags, nullptr, 16);
      metricValue = std::stol(metric);
    } catch (const std::exception&) {
      continue;
    }
    if (destination != "00000000" || mask != "00000000" || !(flagBits & kRouteUp) || (flagBits & kRouteReject)) {
      continue;
    }
    if (best && metricValue >= bestMetric) continue;
    DefaultRoute route;
    route.interface = iface;
    // Without the gateway bit the route is on-link and the gateway stays empty.
    if (flagBits & kRouteGateway) {
      in_addr address{};
      // Example on a little-endian host: the field 0101A8C0 parses to 0x0101A8C0, whose bytes in
      // memory are C0 A8 01 01, printed as 192.168.1.1.
      address.s_addr = static_cast<in_addr_t>(std::strtoul(gateway.c_str(), nullptr, 16));  // kernel byte order
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &address, text, sizeof text);
      route.gateway = text;
    }
    best = route;
    bestMetric = metricValue;
  }
  return best;
}

// The IPv6 table has no header; destination and next hop are 32 hex digits, and the prefix length
// and metric are hex. The lowest-metric up, non-reject ::/0 route not on lo wins, and ties keep
// the earlier line.
std::optional<DefaultRoute> defaultRouteFromIPv6Table(const std::string& table) {
  std::istringstream lines(table);
  std::string line;
  std::optional<DefaultRoute> best;
  unsigned long bestMetric = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string destination, prefix, source, sourcePrefix, nextHop, metric, refcnt, use, flags, iface;
    if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refcnt >> use >> flags >>
          iface)) {
      continue;
    }
    unsigned long flagBits = 0;
    unsigned long metricValue = 0;
    try {
      flagBits = std::stoul(flags, nullptr, 16);
      metricValue = std::stoul(metric, nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    if (destination != std::string(32, '0') || prefix != "00" || iface == "lo" || !(flagBits & kRouteUp) ||
        (flagBits & kRouteReject)) {
      continue;
    }
    if (best && metricValue >= bestMetric) continue;
    DefaultRoute route;
    route.interface = iface;
    route.ipv6 = true;
    // An all-zero next hop means no gateway; a next hop that is not 32 digits also leaves it
    // empty.
    if (nextHop != std::string(32, '0') && nextHop.size() == 32) {
      in6_addr address{};
      for (size_t i = 0; i < 16; ++i)
        address.s6_addr[i] = static_cast<uint8_t>(std::strtoul(nextHop.substr(i * 2, 2).c_str(), nullptr, 16));
      char text[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET6, &address, text, sizeof text);
      route.gateway = text;
    }
    best = route;
    bestMetric = metricValue;
  }
  return best;
}

std::optional<DefaultRoute> defaultRoute() {
  // The IPv6 table is consulted only when the IPv4 table yields no route, whatever the metrics.
  if (auto route = defaultRouteFromIPv4Table(readWholeFile("/proc/net/route"))) return route;
  return defaultRouteFromIPv6Table(readWholeFile("/proc/net/ipv6_route"));
}

}  // namespace standin
