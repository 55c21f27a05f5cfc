// Stand-in for macOS's networksetup, over the Linux desktop's proxy settings.
//   networksetup -listallnetworkservices
//   networksetup -listnetworkserviceorder
//   networksetup -getinfo SERVICE
//   networksetup -get{web,secureweb,socksfirewall}proxy SERVICE
//   networksetup -set{web,secureweb,socksfirewall}proxy SERVICE HOST PORT
//   networksetup -set{web,secureweb,socksfirewall}proxystate SERVICE on|off
// Exit status 0 on success, 1 with a message on standard error otherwise.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop_proxy_store.h"
#include "network_interfaces.h"

using namespace standin;

namespace {

// Both listing commands print this line first, and down interfaces get an asterisk.
constexpr const char* kServiceListHeader = "An asterisk (*) denotes that a network service is disabled.";

// Every error path returns through here: one line on standard error, exit status 1.
int fail(const std::string& message) {
  std::fprintf(stderr, "** Error: %s\n", message.c_str());
  return 1;
}

int listAllNetworkServices() {
  std::printf("%s\n", kServiceListHeader);
  for (const auto& service : networkServices()) std::printf("%s%s\n", service.up ? "" : "*", service.name.c_str());
  return 0;
}

int listNetworkServiceOrder() {
  std::printf("%s\n", kServiceListHeader);
  int number = 0;
  for (const auto& service : networkServices()) {
    // Only up services are numbered: up eth0, down wlan0, up eth1 print (1) eth0, (*) wlan0, (2)
    // eth1. The interface name is printed as service, hardware port and device alike.
    const std::string label = service.up ? std::to_string(++number) : "*";
    std::printf("(%s) %s\n(Hardware Port: %s, Device: %s)\n\n", label.c_str(), service.name.c_str(),
                service.name.c_str(), service.name.c_str());
  }
  return 0;
}

// Only the IPv4 default route supplies a router, and only when it leaves through this interface
// with a gateway. With an IPv6 or gatewayless default route the router prints none.
int getInfo(const NetworkService& service) {
  const auto route = defaultRoute();
  const bool routesHere = route && !route->ipv6 && route->interface == service.name && !route->gateway.empty();
  std::printf("Manual Configuration\n");
  std::printf("IP address: %s\n", service.ipv4Address.empty() ? "none" : service.ipv4Address.c_str());
  std::printf("Subnet mask: %s\n", service.ipv4Mask.empty() ? "none" : service.ipv4Mask.c_str());
  std::printf("Router: %s\n", routesHere ? route->gateway.c_str() : "none");
  std::printf("IPv6: Automatic\n");
  std::printf("IPv6 IP address: %s\n", service.ipv6Address.empty() ? "none" : service.ipv6Address.c_str());
  std::printf("IPv6 Router: none\n");
  // The Ethernet line is left out for interfaces whose MAC is unknown.
  if (!service.macAddress.empty()) std::printf("Ethernet Address: %s\n", service.macAddress.c_str());
  return 0;
}

// One proxy command: the kind it acts on, and whether it reads, sets the server, or switches the
// kind on or off.
struct Verb {
  ProxyKind kind;
  enum { Get, Set, State } action;
};

// Maps the nine proxy command names to kind and action; any other name, -getinfo included, gives
// nullopt.
std::optional<Verb> proxyVerb(const std::string& name) {
  static const std::map<std::string, Verb> verbs = {
      {"-getwebproxy", {ProxyKind::Web, Verb::Get}},
      {"-setwebproxy", {ProxyKind::Web, Verb::Set}},
      {"-setwebproxystate", {ProxyKind::Web, Verb::State}},
      {"-getsecurewebproxy", {ProxyKind::SecureWeb, Verb::Get}},
      {"-setsecurewebproxy", {ProxyKind::SecureWeb, Verb::Set}},
      {"-setsecurewebproxystate", {ProxyKind::SecureWeb, Verb::State}},
      {"-getsocksfirewallproxy", {ProxyKind::Socks, Verb::Get}},
      {"-setsocksfirewallproxy", {ProxyKind::Socks, Verb::Set}},
      {"-setsocksfirewallproxystate", {ProxyKind::Socks, Verb::State}},
  };
  auto it = verbs.find(name);
  if (it == verbs.end()) return std::nullopt;
  return it->second;
}

std::optional<int> parsePort(const std::string& text) {
  // Only one to five digits pass, so signs and spaces are refused and atoi cannot overflow. For
  // example, 00080 gives 80, while 0 and 65536 fail the range check.
  if (text.empty() || text.size() > 5) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const int port = std::atoi(text.c_str());
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

int runProxyVerb(const Verb& verb, const std::vector<std::string>& args) {
  std::string error;
  // Opening the store can fail for every verb, get included; its error text is printed as given.
  auto store = DesktopProxyStore::open(error);
  if (!store) return fail(error);

  if (verb.action == Verb::Get) {
    ProxyOverlay overlay = store->readOverlay();
    const DesktopProxy desktop = store->read();
    // Stale records are dropped before reporting, so a parked server the user has since overridden
    // on the desktop is not shown. The cleaned overlay is not written back here.
    forgetStaleRecords(desktop, overlay);
    const ReportedProxy reported = reportKind(desktop, overlay, verb.kind);
    std::printf("Enabled: %s\nServer: %s\nPort: %d\nAuthenticated Proxy Enabled: %d\n",
                reported.enabled ? "Yes" : "No", reported.value.host.c_str(), reported.value.port,
                reported.authenticated ? 1 : 0);
    return 0;
  }

  std::optional<std::string> failure;
  if (verb.action == Verb::Set) {
    // args[0] is the service, already checked by main; HOST and PORT follow.
    if (args.size() != 3) return fail("usage: SERVICE HOST PORT (authenticated proxies are not supported)");
    const auto port = parsePort(args[2]);
    if (args[1].empty() || !port) return fail("The parameters were not valid.");
    // setKindServer cannot fail, so the lambda always returns no error text.
    failure = changeDesktopProxy(*store, [&](DesktopProxy& desktop, ProxyOverlay& overlay) {
      setKindServer(desktop, overlay, verb.kind, HostPort{args[1], *port});
      return std::optional<std::string>();
    });
  } else {
    if (args.size() != 2 || (args[1] != "on" && args[1] != "off")) return fail("usage: SERVICE on|off");
    failure = changeDesktopProxy(*store, [&](DesktopProxy& desktop, ProxyOverlay& overlay) {
      // An error from setKindState, such as switching on a kind with no server, becomes the
      // command's failure.
      return setKindState(desktop, overlay, verb.kind, args[1] == "on");
    });
  }
  return failure ? fail(*failure) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: networksetup -COMMAND [ARGUMENTS]");
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  // These two take no arguments; given any, they fall through and are reported as unknown
  // commands.
  if (command == "-listallnetworkservices" && args.empty()) return listAllNetworkServices();
  if (command == "-listnetworkserviceorder" && args.empty()) return listNetworkServiceOrder();

  const auto verb = proxyVerb(command);
  if (command != "-getinfo" && !verb) return fail(command + " is not a known command");
  if (args.empty()) return fail("a network service name is needed");
  // Every service shares the desktop's one proxy setting; the name must
  // still be one of them.
  const auto service = findNetworkService(args[0]);
  // The service is checked before the -getinfo argument count and before any proxy verb runs.
  if (!service) return fail(args[0] + " is not a recognized network service.");
  if (command == "-getinfo") return args.size() == 1 ? getInfo(*service) : fail("usage: -getinfo SERVICE");
  // Get verbs take only the service; runProxyVerb checks the argument counts of the set and state
  // verbs.
  if (verb->action == Verb::Get && args.size() != 1) return fail("usage: " + command + " SERVICE");
  return runProxyVerb(*verb, args);
}
