/*
 * Table tests for the parsers in proxy_tool_output, which turn the text printed by networksetup,
 * route and scutil into values; no process is run. Each case pairs a tool output with the expected
 * value, and the case name or the output is streamed into the failure so a failing row can be
 * found. The cases fix the edge rules: which lines are dropped, how lines are trimmed, where
 * matching is case-sensitive, which of several repeated lines wins, and what an unparsable or
 * overflowing number becomes.
 */
#include "sysproxy/proxy_tool_output.h"

#include <gtest/gtest.h>

namespace omra {
namespace {

// The header line, services marked disabled with a leading asterisk, and empty lines are dropped.
// The remaining lines keep their order and are trimmed, including a trailing carriage return.
TEST(ProxyToolOutput, ServiceList) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> services;
  };
  const Case cases[] = {
      {"header, disabled and empty lines dropped",
       "An asterisk (*) denotes that a network service is disabled.\nWi-Fi\n*Bluetooth PAN\n\n",
       {"Wi-Fi"}},
      {"order kept, lines trimmed",
       "  USB 10/100/1000 LAN \r\nWi-Fi\nThunderbolt Bridge",
       {"USB 10/100/1000 LAN", "Wi-Fi", "Thunderbolt Bridge"}},
      {"only the header", "An asterisk (*) denotes that a network service is disabled.\n", {}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseNetworkServiceList(c.output), c.services) << c.name;
}

// A numbered line such as "(1) Wi-Fi" opens a service, and the next line carrying "Device: "
// supplies its device.
TEST(ProxyToolOutput, ServiceOrder) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<NetworkServiceDevice> pairs;
  };
  const Case cases[] = {
      {"a disabled service is not a numbered line",
       "An asterisk (*) denotes that a network service is disabled.\n"
       "(1) Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n\n"
       "(*) Bluetooth PAN\n(Hardware Port: Bluetooth PAN, Device: en5)\n",
       {{"Wi-Fi", "en0"}}},
      {"an empty device gives no pair and ends the service",
       "(1) Thunderbolt Bridge\n(Hardware Port: Thunderbolt Bridge, Device: )\n(Hardware Port: x, Device: en9)\n",
       {}},
      {"device at the end of the line, lines between are skipped",
       "(2) Ethernet\nsomething else\n(Hardware Port: Ethernet, Device: en7)\n(10) VPN\n(Device: utun3\n",
       {{"Ethernet", "en7"}, {"VPN", "utun3"}}},
      {"a hardware line without a service before it", "(Hardware Port: Wi-Fi, Device: en0)\n", {}},
      {"Device: is case-sensitive", "(1) Wi-Fi\n(Hardware Port: Wi-Fi, device: en0)\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseNetworkServiceOrder(c.output), c.pairs) << c.name;
}

// The interface comes from the first "interface:" line, whatever its indent. An error text or
// empty output gives an empty string.
TEST(ProxyToolOutput, DefaultRouteInterface) {
  const std::string macOS =
      "   route to: default\ndestination: default\n       mask: default\n    gateway: 192.168.1.1\n"
      "  interface: en0\n      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING>\n";
  EXPECT_EQ(parseDefaultRouteInterface(macOS), "en0");
  EXPECT_EQ(parseDefaultRouteInterface("interface: en1\ninterface: en2\n"), "en1");  // the first wins
  EXPECT_EQ(parseDefaultRouteInterface("Interface: en1\n"), "");                     // case-sensitive
  EXPECT_EQ(parseDefaultRouteInterface("route: writing to routing socket: not in table"), "");
  EXPECT_EQ(parseDefaultRouteInterface(""), "");
}

TEST(ProxyToolOutput, ServiceInfoIPAddress) {
  struct Case {
    std::string output;
    bool shows;
  };
  const Case cases[] = {
      {"DHCP Configuration\nIP address: 192.168.1.5\nSubnet mask: 255.255.255.0\n", true},
      {"IP Address: none\n", false},
      {"IP address: 0.0.0.0\n", false},
      {"IP address: \nIPv6 IP address: fd00::2\n", false},
      {"Manual Configuration\nRouter: 10.0.0.1\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(serviceInfoShowsIPAddress(c.output), c.shows) << c.output;
}

// Keys match in any case, and "Yes", "ON" and "true" all switch the endpoint on. A port that is
// not a number, or that overflows, becomes 0. The server is trimmed but keeps its inner colon.
// Output without a colon gives the default endpoint.
TEST(ProxyToolOutput, ProxyEndpoint) {
  struct Case {
    std::string output;
    SystemProxyEndpoint endpoint;
  };
  const Case cases[] = {
      {"Enabled: Yes\nServer: 127.0.0.1\nPort: 7890\nAuthenticated Proxy Enabled: 0\n",
       {true, "127.0.0.1", 7890, false}},
      {"Enabled: No\nServer: proxy\nPort: 80a\nAuthenticated Proxy Enabled: 1\n", {false, "proxy", 0, true}},
      {"enabled: ON\nserver:  host:8080 \nport: 99999999999999999999\n", {true, "host:8080", 0, false}},
      {"Enabled: true\nEnabled: 0\nServer: a\nServer: b\n", {false, "b", 0, false}},  // later lines override
      {"Some error text without a colon\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseProxyEndpoint(c.output), c.endpoint) << c.output;
}

// The ExceptionsList array and its nested "0 : *.local" entry are not kept; only HTTPEnable is
// left.
TEST(ProxyToolOutput, EffectiveValues) {
  EXPECT_EQ(parseEffectiveProxyValues("<dictionary> {\n  ExceptionsList : <array> {\n    0 : *.local\n  }\n"
                                      "  HTTPEnable : 1\n}\n"),
            (EffectiveProxyValues{{"HTTPEnable", "1"}}));
  const std::string full =
      "<dictionary> {\n  HTTPEnable : 1\n  HTTPPort : 34210\n  HTTPProxy : 127.0.0.1\n  HTTPSEnable : 1\n"
      "  HTTPSPort : 34210\n  HTTPSProxy : 127.0.0.1\n  ProxyAutoConfigEnable : 0\n  SOCKSEnable : 1\n"
      "  SOCKSPort : 34211\n  SOCKSProxy : ::1\n  httpenable : 0\n}\n";
  const EffectiveProxyValues values = parseEffectiveProxyValues(full);
  // Two of the eleven entries are not kept, and the lower-case httpenable does not replace
  // HTTPEnable.
  EXPECT_EQ(values.size(), 9u);
  EXPECT_EQ(values.at("SOCKSProxy"), "::1");  // split at the first colon only
  EXPECT_EQ(values.at("HTTPEnable"), "1");    // keys are case-sensitive
}

// Each kind name maps to its get, set and state verbs. The lookup is case-sensitive, so "Web" and
// "ftp" get no entry.
TEST(ProxyToolOutput, CommandNames) {
  EXPECT_EQ(proxyCommandNames("web")->state, "-setwebproxystate");
  EXPECT_EQ(proxyCommandNames("secureWeb")->get, "-getsecurewebproxy");
  EXPECT_EQ(proxyCommandNames("socks")->set, "-setsocksfirewallproxy");
  EXPECT_FALSE(proxyCommandNames("ftp"));
  EXPECT_FALSE(proxyCommandNames("Web"));
}

}  // namespace
}  // namespace omra
