/*
 * Splits a "host:port" text into host and port, requires the port to be one to five digits no
 * higher than 65535, and then asks inet_pton whether the host is a numeric IPv4 or IPv6 loopback
 * address.
 */
#include "launcher/listen_address.h"

#include <arpa/inet.h>

#include <string>

namespace omra::launcher {

bool loopbackListenAddress(std::string_view text) {
  const std::string hostPort(text);
  std::string host, port;
  // A bracketed host must be followed directly by ":" and a port: "[::1]:53" gives host "::1" and
  // port "53", while "[::1]" is refused.
  if (!hostPort.empty() && hostPort.front() == '[') {
    const size_t close = hostPort.find(']');
    if (close == std::string::npos || close + 1 >= hostPort.size() || hostPort[close + 1] != ':') return false;
    host = hostPort.substr(1, close - 1);
    port = hostPort.substr(close + 2);
  } else {
    const size_t colon = hostPort.find(':');
    // Exactly one colon is allowed, so an unbracketed IPv6 text is refused.
    if (colon == std::string::npos || hostPort.find(':', colon + 1) != std::string::npos) return false;
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535) {
    return false;
  }
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace omra::launcher
