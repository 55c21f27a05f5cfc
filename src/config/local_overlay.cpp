/*
 * Builds, as YAML text, the local settings every normalized configuration carries: the listener
 * and controller entries, the key set a subscription is stripped of, and the fixed DNS, sniffer
 * and TUN sections of the fallback road. Each builder appends literal lines to a string, so the
 * output's indentation is exactly what the literals hold. localListenerEntries is the one source
 * of the listener lines: serverManagedOverlay and fallbackLocalSettings both take them through
 * localListenerLines, so both roads write the same ports, secret and CORS rules in the same order.
 */
#include "config/local_overlay.h"

#include "state/constants.h"

namespace omra {

namespace {

// The mainland resolvers (DNS over HTTPS and over TLS) and the global one.
constexpr std::string_view kMainlandDoH = "https://dns.alidns.com/dns-query";
constexpr std::string_view kMainlandDoT = "tls://dot.pub";
constexpr std::string_view kGlobalDoH = "https://dns.google/dns-query";

// Writes the two mainland resolvers as sequence items, DoH first, each at the given indent and
// ending with a line end. The caller picks the indent for the key it writes under: six spaces
// under a nameserver-policy entry, four under a dns key.
std::string mainlandPair(std::string_view indent) {
  std::string out;
  for (const auto resolver : {kMainlandDoH, kMainlandDoT}) {
    out += indent;
    out += "- ";
    out += resolver;
    out += '\n';
  }
  return out;
}

// Concatenates the entries as they are; each entry's text already ends with a line end, so nothing
// goes between them.
std::string localListenerLines(std::string_view secret) {
  std::string out;
  for (const auto& entry : localListenerEntries(secret)) out += entry.text;
  return out;
}

}  // namespace

// The program's own ports and controller, reachable from this machine only.
// The controller demands `secret` (no secret: an empty one, for callers that
// build texts without an installation) and answers no web page: an empty
// origin list would mean every origin to the core, so the one origin allowed
// is the program's own page scheme, which no browser page can carry.
std::vector<LocalSettingEntry> localListenerEntries(std::string_view secret) {
  std::vector<LocalSettingEntry> entries;
  // The port numbers come from the shared constants and are written in decimal, unquoted.
  entries.push_back({"port", "port: " + std::to_string(httpProxyPort) + "\n"});
  entries.push_back({"socks-port", "socks-port: " + std::to_string(socksProxyPort) + "\n"});
  entries.push_back({"external-controller", "external-controller: 127.0.0.1:" + std::to_string(controllerPort) + "\n"});
  // The secret goes between double quotes as given, with no escaping, so it must hold no double
  // quote or backslash to read back unchanged; an empty secret gives secret: "".
  entries.push_back({"secret", "secret: \"" + std::string(secret) + "\"\n"});
  entries.push_back({"external-controller-cors",
                     "external-controller-cors:\n"
                     "  allow-origins:\n"
                     "    - vezevure://app\n"
                     "  allow-private-network: false\n"});
  // These two lines keep the listeners on this machine. Like every key written here, they are in
  // localAccessKeys, so the normalization can drop a subscription's own values and write these
  // instead.
  entries.push_back({"allow-lan", "allow-lan: false\n"});
  entries.push_back({"bind-address", "bind-address: 127.0.0.1\n"});
  return entries;
}

// Built once, on the first call, as a function-local static, which C++ initializes thread-safely;
// callers share the one set by reference. Every key localListenerEntries writes is in it.
const YamlKeySet& localAccessKeys() {
  static const YamlKeySet keys = {
      // listeners
      "port", "socks-port", "mixed-port", "redir-port", "tproxy-port", "listeners", "tunnels", "ss-config",
      "vmess-config", "tuic-server",
      // the controller, its access rules and what it serves
      "external-controller", "external-controller-tls", "external-controller-unix", "external-controller-pipe",
      "external-controller-cors", "external-ui", "external-ui-url", "external-doh-server", "secret",
      // who may use the listeners
      "authentication", "skip-auth-prefixes", "allow-lan", "bind-address", "lan-allowed-ips", "lan-disallowed-ips",
      // the host's packet filter, redirecting its traffic (and a LAN's it routes) into the core
      "iptables", "ebpf"};
  return keys;
}

std::string tunSettingsTail() {
  return "  stack: mixed\n"
         "  auto-route: true\n"
         "  auto-detect-interface: true\n"
         "  strict-route: true\n"
         "  dns-hijack:\n"
         "    - any:53\n"
         "    - tcp://any:53\n"
         "  inet6-address:\n"
         "    - fdfe:dcba:9876::1/126\n";
}

// Ends with the mode value and no line end, so anything appended after it has to start with one.
// The mode is written unquoted and must be a plain scalar.
std::string serverManagedOverlay(std::string_view mode, std::string_view secret) {
  std::string out =
      "# Local macOS bridge overrides. Routing, DNS, Sniffer, GEO data,\n"
      "# Rule Providers, nodes and proxy groups remain server-managed.\n";
  out += localListenerLines(secret);
  out += "mode: ";
  out += mode;
  return out;
}

// Unlike the overlay, every line here ends with a line end, including mode, so further sections
// can be appended directly.
std::string fallbackLocalSettings(std::string_view mode, std::string_view secret) {
  std::string out;
  out += localListenerLines(secret);
  out += "unified-delay: true\n";
  out += "tcp-concurrent: true\n";
  out += "log-level: info\n";
  out += "ipv6: true\n";
  out += "mode: ";
  out += mode;
  out += "\n";
  out += "geodata-mode: true\n";
  out += "geodata-loader: memconservative\n";
  out += "geo-auto-update: false\n";
  return out;
}

// One literal text with the mainland pair spliced in at five places and the global DoH constant
// once in fallback. Only the tun enable line depends on the argument.
std::string dnsSnifferTunTemplate(bool tun) {
  std::string out =
      "dns:\n"
      "  enable: true\n"
      "  cache-algorithm: arc\n"
      "  prefer-h3: false\n"
      "  use-hosts: true\n"
      "  use-system-hosts: true\n"
      "  respect-rules: true\n"
      "  ipv6: true\n"
      "  enhanced-mode: fake-ip\n"
      "  fake-ip-range: 198.18.0.1/16\n"
      "  fake-ip-range6: fdfe:dcba:9876::1/64\n"
      "  fake-ip-filter-mode: blacklist\n"
      "  fake-ip-filter:\n"
      "    - \"*.lan\"\n"
      "    - \"*.local\"\n"
      "    - \"rule-set:private\"\n"
      "    - \"rule-set:cn\"\n"
      "  default-nameserver:\n"
      "    - 223.5.5.5\n"
      "    - 119.29.29.29\n"
      "    - 1.1.1.1\n"
      "  nameserver-policy:\n"
      "    \"rule-set:private\":\n";
  // Names in the private and cn rule sets resolve through the mainland pair, written at six spaces
  // as items under each quoted policy key.
  out += mainlandPair("      ");
  out += "    \"rule-set:cn\":\n";
  out += mainlandPair("      ");
  out +=
      "    \"geosite:geolocation-!cn\":\n"
      "      - https://1.1.1.1/dns-query\n"
      "      - tls://1.1.1.1\n"
      "  nameserver:\n";
  // nameserver, proxy-server-nameserver and direct-nameserver each get the same pair at four
  // spaces, the item depth under a dns key.
  out += mainlandPair("    ");
  out += "  proxy-server-nameserver:\n";
  out += mainlandPair("    ");
  out += "  direct-nameserver:\n";
  out += mainlandPair("    ");
  out += "  direct-nameserver-follow-policy: false\n";
  out += "  fallback:\n";
  out += "    - https://1.1.1.1/dns-query\n";
  out += "    - tls://1.1.1.1\n";
  // The global resolver constant sits between literal entries, so its dash and line end are
  // written here around it.
  out += "    - ";
  out += kGlobalDoH;
  out += "\n";
  out +=
      "    - tls://8.8.8.8\n"
      "  fallback-filter:\n"
      "    geoip: true\n"
      "    geoip-code: CN\n"
      "    ipcidr:\n"
      "      - 240.0.0.0/4\n"
      "      - 0.0.0.0/32\n"
      "      - 127.0.0.1/32\n"
      "      - 100.64.0.0/10\n"
      "\n"
      "sniffer:\n"
      "  enable: true\n"
      "  force-dns-mapping: true\n"
      "  parse-pure-ip: true\n"
      "  override-destination: true\n"
      "  sniff:\n"
      "    HTTP:\n"
      "      ports: [80, 8080-8880]\n"
      "      override-destination: true\n"
      "    TLS:\n"
      "      ports: [443, 8443]\n"
      "    QUIC:\n"
      "      ports: [443, 8443]\n"
      "  skip-domain:\n"
      "    - \"Mijia Cloud\"\n"
      "    - \"+.push.apple.com\"\n"
      "\n"
      "tun:\n";
  // With tun false, the whole section is still written, only disabled, so the tail settings are
  // present either way.
  out += tun ? "  enable: true\n" : "  enable: false\n";
  out += tunSettingsTail();
  return out;
}

}  // namespace omra
