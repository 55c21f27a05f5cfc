#include "dns_check.h"

#include <arpa/inet.h>

#include <cctype>

#include <set>
#include <vector>

#include "ip_prefix.h"
#include "text_fields.h"

namespace standin {

namespace {

std::string text(const YAML::Node& node) { return node && node.IsScalar() ? node.Scalar() : std::string(); }

bool isTrue(const YAML::Node& node) { return text(node) == "true"; }

std::vector<std::string> list(const YAML::Node& node) {
  std::vector<std::string> out;
  if (!node) return out;
  if (node.IsScalar() && !node.Scalar().empty()) out.push_back(node.Scalar());
  if (node.IsSequence()) {
    for (const auto& item : node) out.push_back(text(item));
  }
  return out;
}

// A nameserver as the core reads it: a bare address or name becomes udp://;
// the scheme must be one the resolver has.
std::optional<std::string> nameserverProblem(const std::vector<std::string>& servers) {
  static const std::set<std::string> schemes = {"udp", "tcp",    "tls",  "http", "https",
                                                "quic", "system", "dhcp", "rcode"};
  for (size_t i = 0; i < servers.size(); ++i) {
    const std::string& server = servers[i];
    if (server == "system") continue;
    const size_t sep = server.find("://");
    if (sep == std::string::npos) continue;  // read as udp://server
    const std::string scheme = server.substr(0, sep);
    if (!schemes.count(scheme)) return "DNS NameServer[" + std::to_string(i) + "] unsupport scheme: " + scheme;
  }
  return std::nullopt;
}

bool isFamilyPrefix(const std::string& prefix, int family) {
  if (!isIpPrefix(prefix)) return false;
  const std::string address = prefix.substr(0, prefix.find('/'));
  in6_addr parsed{};
  return ::inet_pton(family, address.c_str(), &parsed) == 1;
}

// A letter first, then letters, digits, '+', '-', '.': what Go's URL parser
// takes for a scheme before a colon.
bool readsAsScheme(const std::string& host) {
  if (host.empty() || !std::isalpha(static_cast<unsigned char>(host[0]))) return false;
  for (const char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool isAddress(const std::string& text) {
  in6_addr parsed{};
  return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1 || ::inet_pton(AF_INET6, text.c_str(), &parsed) == 1;
}

// A default nameserver must be a pure address: the host of udp, tcp, tls,
// quic, http and https servers an IP literal (system servers are exempt;
// dhcp and rcode ones never pass). The core tests the address it built with
// a second parse as a URL, so a host name that parser cannot read at all
// (one that does not start with a letter, or holds a character no scheme
// may) slips through, as it does in the core.
bool isPureAddressServer(std::string server) {
  if (server == "system") return true;
  if (isAddress(server)) return true;
  if (server.find("://") == std::string::npos) server = "udp://" + server;
  const size_t sep = server.find("://");
  const std::string scheme = server.substr(0, sep);
  if (scheme == "system" || server == "dhcp://system") return true;
  if (scheme == "dhcp" || scheme == "rcode") return false;
  std::string host = server.substr(sep + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    return close != std::string::npos && isAddress(host.substr(1, close - 1));
  }
  host = host.substr(0, host.find(':'));
  if (isAddress(host)) return true;
  const bool urlAddress = scheme == "http" || scheme == "https";
  return !urlAddress && !readsAsScheme(host);
}

// `default-nameserver` (the core's default is four addresses): not empty
// when given, every server readable, every one a pure address.
std::optional<std::string> defaultNameserverProblem(const YAML::Node& dns) {
  if (!dns["default-nameserver"]) return std::nullopt;
  const auto servers = list(dns["default-nameserver"]);
  if (servers.empty()) return std::string("default nameserver should have at least one nameserver");
  if (auto problem = nameserverProblem(servers)) return problem;
  for (const auto& server : servers) {
    if (!isPureAddressServer(server)) return std::string("default nameserver should be pure IP");
  }
  return std::nullopt;
}

// With `fallback` servers the fallback filter is loaded: its GeoIP code
// (`geoip`, on by default; `geoip-code`, default CN), its address prefixes,
// its domains and its geosite codes.
std::optional<std::string> fallbackFilterProblem(const YAML::Node& dns, GeodataCheck& geodata) {
  if (list(dns["fallback"]).empty()) return std::nullopt;
  const YAML::Node filter = dns["fallback-filter"];
  const bool mapped = filter && filter.IsMap();
  std::string geoipSwitch = mapped ? text(filter["geoip"]) : std::string();
  for (auto& c : geoipSwitch) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool geoip = geoipSwitch != "false" && geoipSwitch != "no" && geoipSwitch != "off";
  if (geoip) {
    std::string code = mapped && filter["geoip-code"] ? text(filter["geoip-code"]) : std::string("CN");
    if (auto problem = geodata.problemWithRule("GEOIP", code))
      return "load GeoIP dns fallback filter error, " + *problem;
  }
  if (!mapped) return std::nullopt;
  const auto prefixes = list(filter["ipcidr"]);
  for (size_t i = 0; i < prefixes.size(); ++i) {
    if (!isIpPrefix(prefixes[i]))
      return "DNS FallbackIP[" + std::to_string(i) + "] format error: netip.ParsePrefix(\"" + prefixes[i] +
             "\"): invalid prefix";
  }
  const auto domains = list(filter["domain"]);
  for (size_t i = 0; i < domains.size(); ++i) {
    if (!isValidDomainPattern(domains[i]))
      return "DNS FallbackDomain[" + std::to_string(i) + "] format error: invalid domain";
  }
  const auto codes = list(filter["geosite"]);
  for (size_t i = 0; i < codes.size(); ++i) {
    if (auto problem = geodata.problemWithRule("GEOSITE", codes[i]))
      return "DNS FallbackGeosite[" + std::to_string(i) + "] format error: " + *problem;
  }
  return std::nullopt;
}

// A nameserver-policy: every key's servers are read first, then each key
// (split at commas; `geosite:` and `rule-set:` keys carry their prefix to
// every part) must load or be a domain pattern.
std::optional<std::string> policyProblem(const YAML::Node& policy, const RuleProviderMap& providers,
                                         GeodataCheck& geodata) {
  if (!policy || !policy.IsMap()) return std::nullopt;
  std::vector<std::string> domains;
  for (const auto& entry : policy) {
    if (auto problem = nameserverProblem(list(entry.second))) return problem;
    const std::string key = text(entry.first);
    std::string lowered = key;
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool geosite = lowered.rfind("geosite:", 0) == 0;
    const bool ruleSet = lowered.rfind("rule-set:", 0) == 0;
    if (geosite || ruleSet) {
      for (const auto& name : entryNames(key)) domains.push_back((geosite ? "geosite:" : "rule-set:") + name);
    } else {
      for (const auto& part : splitFields(key, ',')) domains.push_back(part);
    }
  }
  for (const auto& domain : domains) {
    if (domain.rfind("rule-set:", 0) == 0) {
      if (auto problem = domainRuleSetProblem(domain.substr(9), providers)) return problem;
    } else if (domain.rfind("geosite:", 0) == 0) {
      if (auto problem = geodata.problemWithRule("GEOSITE", domain.substr(8))) return problem;
    } else if (!isValidDomainPattern(domain)) {
      return "DNS ResoverRule invalid domain: " + domain;
    }
  }
  return std::nullopt;
}

// `fake-ip-filter-mode: rule`: each filter is a rule whose target is the
// action; a RULE-SET must name a provider that is not `ipcidr`, and only
// domain rules (and MATCH) may filter.
std::optional<std::string> fakeIpRuleProblem(const std::vector<std::string>& filters,
                                             const RuleProviderMap& providers, GeodataCheck& geodata) {
  static const std::set<std::string> domainTypes = {"DOMAIN",       "DOMAIN-SUFFIX",   "DOMAIN-KEYWORD", "DOMAIN-REGEX",
                                                    "DOMAIN-WILDCARD", "GEOSITE", "RULE-SET",       "MATCH"};
  for (size_t i = 0; i < filters.size(); ++i) {
    const std::string& line = filters[i];
    const std::string where = "dns.fake-ip-filter[" + std::to_string(i) + "] [" + line + "] error: ";
    std::vector<std::string> fields;
    for (const auto& field : splitFields(line, ',')) fields.push_back(trimmedOf(field, " "));
    std::string action = fields.size() >= 2 ? fields.back() : std::string();
    for (auto& c : action) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (action != "fake-ip" && action != "real-ip")
      return where + "invalid action '" + action + "', must be 'fake-ip' or 'real-ip'";
    std::string type = fields[0];
    for (auto& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string payload = fields.size() > 2 ? fields[1] : std::string();
    if (type == "RULE-SET") {
      const auto it = providers.find(payload);
      if (it == providers.end()) return where + "rule-set '" + payload + "' not found";
      if (it->second.behavior == "ipcidr") return where + "rule-set behavior is IPCIDR, must be domain or classical";
    }
    if (type == "GEOSITE") {
      if (auto problem = geodata.problemWithRule(type, payload)) return where + *problem;
    }
    if (!domainTypes.count(type)) return where + "rule type '" + type + "' not supported, only domain-based rules allowed";
  }
  return std::nullopt;
}

}  // namespace

// The checks in the order the core's DNS parser makes them.
std::optional<std::string> dnsProblem(const YAML::Node& dns, bool ipv6, const RuleProviderMap& providers,
                                      GeodataCheck& geodata) {
  if (!dns || dns.IsNull()) return std::nullopt;
  if (!dns.IsMap()) return "yaml: unmarshal errors:\n  line " + std::to_string(dns.Mark().line + 1) +
                           ": cannot unmarshal !!str into config.RawDNS";
  const auto nameservers = list(dns["nameserver"]);
  if (isTrue(dns["enable"]) && dns["nameserver"] && nameservers.empty())
    return std::string("if DNS configuration is turned on, NameServer cannot be empty");
  const auto proxyServerNameservers = list(dns["proxy-server-nameserver"]);
  if (isTrue(dns["respect-rules"]) && proxyServerNameservers.empty())
    return std::string("if \u201crespect-rules\u201d is turned on, \u201cproxy-server-nameserver\u201d cannot be empty");
  for (const char* key : {"nameserver", "fallback"}) {
    if (auto problem = nameserverProblem(list(dns[key]))) return problem;
  }
  if (auto problem = policyProblem(dns["nameserver-policy"], providers, geodata)) return problem;
  if (auto problem = nameserverProblem(proxyServerNameservers)) return problem;
  if (auto problem = policyProblem(dns["proxy-server-nameserver-policy"], providers, geodata)) return problem;
  if (const YAML::Node policy = dns["proxy-server-nameserver-policy"];
      policy && policy.IsMap() && policy.size() > 0 && proxyServerNameservers.empty())
    return std::string("disallow empty `proxy-server-nameserver` when `proxy-server-nameserver-policy` is set");
  if (auto problem = nameserverProblem(list(dns["direct-nameserver"]))) return problem;
  if (auto problem = defaultNameserverProblem(dns)) return problem;
  if (const std::string range = text(dns["fake-ip-range"]); !range.empty()) {
    if (!isIpPrefix(range)) return "netip.ParsePrefix(\"" + range + "\"): invalid prefix";
    if (!isFamilyPrefix(range, AF_INET)) return std::string("dns.fake-ip-range must be a IPv4 prefix");
  }
  if (const std::string range6 = text(dns["fake-ip-range6"]); ipv6 && !range6.empty()) {
    if (!isIpPrefix(range6)) return "netip.ParsePrefix(\"" + range6 + "\"): invalid prefix";
    if (!isFamilyPrefix(range6, AF_INET6)) return std::string("dns.fake-ip-range6 must be a IPv6 prefix");
  }
  // The fake-ip filter is read only in fake-ip mode (the default mode is
  // redir-host): as rules with `fake-ip-filter-mode: rule`, else as domains.
  if (text(dns["enhanced-mode"]) == "fake-ip") {
    const auto filters = list(dns["fake-ip-filter"]);
    const bool rules = text(dns["fake-ip-filter-mode"]) == "rule";
    if (auto problem = rules ? fakeIpRuleProblem(filters, providers, geodata)
                             : domainListProblem(filters, providers, geodata))
      return problem;
  }
  return fallbackFilterProblem(dns, geodata);
}

}  // namespace standin
