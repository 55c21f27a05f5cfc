#include "dns_check.h"

#include <arpa/inet.h>

#include <set>
#include <vector>

#include "ip_prefix.h"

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

}  // namespace

std::optional<std::string> dnsProblem(const YAML::Node& dns, bool ipv6) {
  if (!dns || dns.IsNull()) return std::nullopt;
  if (!dns.IsMap()) return "yaml: unmarshal errors:\n  line " + std::to_string(dns.Mark().line + 1) +
                           ": cannot unmarshal !!str into config.RawDNS";
  const auto nameservers = list(dns["nameserver"]);
  if (isTrue(dns["enable"]) && dns["nameserver"] && nameservers.empty())
    return std::string("if DNS configuration is turned on, NameServer cannot be empty");
  const auto proxyServerNameservers = list(dns["proxy-server-nameserver"]);
  if (isTrue(dns["respect-rules"]) && proxyServerNameservers.empty())
    return std::string("if \u201crespect-rules\u201d is turned on, \u201cproxy-server-nameserver\u201d cannot be empty");
  for (const char* key : {"nameserver", "fallback", "proxy-server-nameserver", "direct-nameserver",
                          "default-nameserver"}) {
    if (auto problem = nameserverProblem(list(dns[key]))) return problem;
  }
  for (const char* key : {"nameserver-policy", "proxy-server-nameserver-policy"}) {
    const YAML::Node policy = dns[key];
    if (!policy || !policy.IsMap()) continue;
    for (const auto& entry : policy) {
      if (auto problem = nameserverProblem(list(entry.second))) return problem;
    }
  }
  if (const YAML::Node policy = dns["proxy-server-nameserver-policy"];
      policy && policy.IsMap() && policy.size() > 0 && proxyServerNameservers.empty())
    return std::string("disallow empty `proxy-server-nameserver` when `proxy-server-nameserver-policy` is set");
  if (const std::string range = text(dns["fake-ip-range"]); !range.empty()) {
    if (!isIpPrefix(range)) return "netip.ParsePrefix(\"" + range + "\"): invalid prefix";
    if (!isFamilyPrefix(range, AF_INET)) return std::string("dns.fake-ip-range must be a IPv4 prefix");
  }
  if (const std::string range6 = text(dns["fake-ip-range6"]); ipv6 && !range6.empty()) {
    if (!isIpPrefix(range6)) return "netip.ParsePrefix(\"" + range6 + "\"): invalid prefix";
    if (!isFamilyPrefix(range6, AF_INET6)) return std::string("dns.fake-ip-range6 must be a IPv6 prefix");
  }
  // With `fake-ip-filter-mode: rule` every filter is a rule whose target is
  // the action.
  if (text(dns["fake-ip-filter-mode"]) == "rule") {
    const auto filters = list(dns["fake-ip-filter"]);
    for (size_t i = 0; i < filters.size(); ++i) {
      const std::string& line = filters[i];
      const size_t comma = line.rfind(',');
      std::string action = comma == std::string::npos ? std::string() : line.substr(comma + 1);
      for (auto& c : action) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      while (!action.empty() && action.front() == ' ') action.erase(0, 1);
      while (!action.empty() && action.back() == ' ') action.pop_back();
      if (action != "fake-ip" && action != "real-ip")
        return "dns.fake-ip-filter[" + std::to_string(i) + "] [" + line + "] error: invalid action '" + action +
               "', must be 'fake-ip' or 'real-ip'";
    }
  }
  return std::nullopt;
}

}  // namespace standin
