// Stand-in for macOS's route, over the kernel's routing tables.
//   route -n get default   the default route and its interface
#include <cstdio>
#include <string>
#include <vector>

#include "network_interfaces.h"

using namespace standin;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Only these exact three arguments are accepted; anything else prints usage and exits 64.
  if (args != std::vector<std::string>{"-n", "get", "default"}) {
    std::fprintf(stderr, "usage: route -n get default\n");
    return 64;
  }
  const auto route = defaultRoute();
  if (!route) {
    std::fprintf(stderr, "route: writing to routing socket: not in table\n");
    return 1;
  }
  std::printf("   route to: default\n");
  std::printf("destination: default\n");
  std::printf("       mask: default\n");
  // The gateway line and the GATEWAY flag appear only for a route through a gateway; the interface
  // is printed either way.
  if (!route->gateway.empty()) std::printf("    gateway: %s\n", route->gateway.c_str());
  std::printf("  interface: %s\n", route->interface.c_str());
  std::printf("      flags: <UP,%sDONE,STATIC>\n", route->gateway.empty() ? "" : "GATEWAY,");
  // The metrics block is fixed text; none of it comes from the routing tables.
  std::printf(" recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n");
  std::printf("       0         0         0         0         0         0      1500         0\n");
  return 0;
}
