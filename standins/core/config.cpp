/*
 * Turns configuration text into a CoreConfig and collects every reason to refuse it. loadConfig
 * parses the first YAML document with yaml-cpp. Parse errors, excessive aliasing, duplicate keys
 * and a root that is not a mapping each stop it at once with `fatal`. After that, each reader
 * appends to `errors` and loading continues, so one file can report many problems. The order of
 * the readers matters: proxies fill the shared `names` set before groups add to it, and groups are
 * checked against proxies, groups and providers. Rules, tunnels, DNS and the sniffer then see
 * every name and rule provider. lookupHost resolves names through the `hosts` map on its own.
 */
#include "config.h"

#include "alias_limit.h"
#include "dns_check.h"
#include "geodata_check.h"
#include "proxy_check.h"
#include "proxy_provider_check.h"
#include "rule_check.h"
#include "safe_path.h"
#include "sniffer_check.h"
#include "text_fields.h"

#include <arpa/inet.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>

namespace standin {

namespace fs = std::filesystem;

namespace {

// Casts each byte to unsigned char, because std::tolower is undefined for negative char values;
// bytes outside ASCII pass through as they are.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Returns an empty string for text made only of spaces, tabs and line breaks; for example "  a b
// \n" becomes "a b".
std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Accepts an optional sign followed by at least one digit: "+80" gives 80, while "-", "1e3",
// "0x10" and " 80" give nothing.
std::optional<long long> parseInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  size_t pos = 0;
  if (text[0] == '+' || text[0] == '-') pos = 1;
  if (pos == text.size()) return std::nullopt;
  for (size_t i = pos; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  }
  // The length limit comes after the digit check and keeps std::stoll from throwing on overflow,
  // since 12 characters fit a long long. Large values that pass, such as 70000, are refused later
  // as out of range.
  if (text.size() > 12) return std::nullopt;
  return std::stoll(text);
}

// Gives an empty string for a missing node, a mapping or a sequence, so callers cannot tell these
// apart from an empty scalar.
std::string scalarText(const YAML::Node& node) {
  if (!node || !node.IsScalar()) return {};
  return node.Scalar();
}

// Case-insensitive, so "TRUE", "Yes" and "on" count as true; a missing key or any other word is
// false.
bool isTrue(const YAML::Node& node) {
  const std::string text = lower(scalarText(node));
  return text == "true" || text == "yes" || text == "on";
}

// Top-level ports are integers: the YAML decoder refuses a string (quoted
// numbers too) without naming the key; a number out of range is the
// listener's refusal.
void readTopLevelPort(const YAML::Node& root, const char* key, int& out, std::vector<std::string>& errors) {
  const YAML::Node node = root[key];
  if (!node || node.IsNull()) return;
  // yaml-cpp tags plain scalars "?" and quoted ones "!", so a quoted "7890" fails here just like a
  // word or a nested value.
  const auto number = node.IsScalar() && node.Tag() == "?" ? parseInteger(node.Scalar()) : std::nullopt;
  if (!number) {
    // yaml-cpp marks are zero-based; the message numbers lines from 1.
    const std::string line = std::to_string(node.Mark().line + 1);
    errors.push_back("Parse config error: yaml: unmarshal errors:\n  line " + line + ": cannot unmarshal " +
                     (node.IsScalar() ? "!!str `" + node.Scalar() + "`" : std::string(node.IsMap() ? "!!map" : "!!seq")) +
                     " into int");
    return;
  }
  // For example `port: 70000` gives "invalid value for 'port': 70000". `out` is written only when
  // the value passes, so the field keeps its default otherwise.
  if (*number < 0 || *number > 65535) {
    errors.push_back(std::string("Parse config error: invalid value for '") + key + "': " + std::to_string(*number));
    return;
  }
  out = static_cast<int>(*number);
}

// A function-local static, built once on first use. Lookups match the type exactly as written, so
// "SS" finds nothing.
const std::map<std::string, std::string>& proxyTypeNames() {
  static const std::map<std::string, std::string> names = {
      {"direct", "Direct"},       {"reject", "Reject"},       {"http", "Http"},
      {"socks5", "Socks5"},       {"ss", "Shadowsocks"},      {"ssr", "ShadowsocksR"},
      {"snell", "Snell"},         {"vmess", "Vmess"},         {"vless", "Vless"},
      {"trojan", "Trojan"},       {"hysteria", "Hysteria"},   {"hysteria2", "Hysteria2"},
      {"wireguard", "WireGuard"}, {"tuic", "Tuic"},           {"ssh", "Ssh"},
      {"mieru", "Mieru"},         {"anytls", "AnyTLS"},       {"dns", "Dns"},
      {"sudoku", "Sudoku"},       {"masque", "Masque"},       {"trusttunnel", "TrustTunnel"},
  };
  return names;
}

const std::map<std::string, std::string>& groupTypeNames() {
  static const std::map<std::string, std::string> names = {
      {"select", "Selector"},         {"url-test", "URLTest"}, {"fallback", "Fallback"},
      {"load-balance", "LoadBalance"},
  };
  return names;
}

// A bad entry is reported and skipped while the loop goes on. Accepted names go into `names`,
// which readGroups shares, so a group cannot take a proxy's name.
void readProxies(const YAML::Node& root, CoreConfig& config, std::set<std::string>& names,
                 std::vector<std::string>& errors) {
  const YAML::Node list = root["proxies"];
  if (!list || list.IsNull()) return;
  if (!list.IsSequence()) {
    errors.push_back("Parse config error: 'proxies' is not a list");
    return;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const YAML::Node item = list[i];
    const std::string where = "proxy " + std::to_string(i);
    if (!item.IsMap()) {
      errors.push_back(where + ": not a mapping");
      continue;
    }
    auto check = checkProxy(item);
    if (!check.node) {
      errors.push_back(where + ": " + check.problem);
      continue;
    }
    // A builtin name is refused before the insert is tried, so it never enters `names`.
    if (isBuiltinTarget(check.node->name) || !names.insert(check.node->name).second) {
      errors.push_back("proxy " + check.node->name + " is the duplicate name");
      continue;
    }
    config.proxies.push_back(std::move(*check.node));
  }
}

// `hosts`: name -> address, name, or a list of addresses (the first is used).
void readHosts(const YAML::Node& root, CoreConfig& config, std::vector<std::string>& errors) {
  // Names are trimmed and lower-cased, values only trimmed. Two keys that differ only in case
  // collapse into one entry, and the later one in iteration order wins.
  const YAML::Node map = root["hosts"];
  if (!map || map.IsNull()) return;
  if (!map.IsMap()) {
    errors.push_back("Parse config error: 'hosts' is not a mapping");
    return;
  }
  for (const auto& entry : map) {
    const std::string name = lower(trim(scalarText(entry.first)));
    std::string value;
    if (entry.second.IsScalar()) {
      value = trim(entry.second.Scalar());
    } else if (entry.second.IsSequence() && entry.second.size() > 0) {
      value = trim(scalarText(entry.second[0]));
    }
    // A value that is a mapping, an empty list, or a list whose first item is not a scalar ends up
    // empty and is refused here.
    if (name.empty() || value.empty()) {
      errors.push_back("Parse config error: hosts: " + (name.empty() ? std::string("an empty name") : name) +
                       " is not a valid value");
      continue;
    }
    config.hosts[name] = value;
  }
}

// For "a.b.example.com" the lookups are: the exact name, "+.a.b.example.com", then
// "*.b.example.com", ".b.example.com" and "+.b.example.com", then ".example.com" and
// "+.example.com", then ".com" and "+.com". The first hit wins.
std::optional<std::string> matchHost(const std::map<std::string, std::string>& hosts, const std::string& name) {
  if (const auto it = hosts.find(name); it != hosts.end()) return it->second;
  if (const auto it = hosts.find("+." + name); it != hosts.end()) return it->second;
  for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
    const std::string parent = name.substr(dot + 1);
    // A trailing dot leaves an empty parent, and the search stops there.
    if (parent.empty()) break;
    // Only the nearest parent is exactly one label above the name, so "*." patterns match only
    // there.
    const bool oneLabelBelow = name.find('.') == dot;
    for (const std::string& pattern : {oneLabelBelow ? "*." + parent : std::string(), "." + parent, "+." + parent}) {
      if (pattern.empty()) continue;
      if (const auto it = hosts.find(pattern); it != hosts.end()) return it->second;
    }
  }
  return std::nullopt;
}

bool isAddressLiteral(const std::string& text) {
  // in6_addr is large enough for either family, so one buffer serves both inet_pton calls.
  in6_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1 || ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Checks each entry in this order: name, type, removed relay type, known type, members or
// providers, then name clash. The first failure skips the entry.
void readGroups(const YAML::Node& root, CoreConfig& config, std::set<std::string>& names,
                std::vector<std::string>& errors) {
  const YAML::Node list = root["proxy-groups"];
  if (!list || list.IsNull()) return;
  if (!list.IsSequence()) {
    errors.push_back("Parse config error: 'proxy-groups' is not a list");
    return;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const YAML::Node item = list[i];
    const std::string where = "proxy group " + std::to_string(i);
    if (!item.IsMap()) {
      errors.push_back(where + ": not a mapping");
      continue;
    }
    ProxyGroup group;
    group.name = scalarText(item["name"]);
    group.type = scalarText(item["type"]);  // compared as written: "Select" is no type
    if (group.name.empty()) {
      errors.push_back(where + ": missing name");
      continue;
    }
    if (group.type.empty()) {
      // A missing or non-scalar type is worded differently from a missing name, and by index only.
      errors.push_back("proxy group[" + std::to_string(i) + "]: format error");
      continue;
    }
    const std::string label = "proxy group[" + std::to_string(i) + "]";
    if (group.type == "relay") {
      errors.push_back(label + ": unsupported type: The group [" + group.name +
                       "] with relay type was removed, please using dialer-proxy instead");
      continue;
    }
    if (!groupTypeNames().count(group.type)) {
      errors.push_back(label + ": unsupported type: " + group.type);
      continue;
    }
    if (const YAML::Node members = item["proxies"]; members && members.IsSequence()) {
      for (const auto& m : members) group.members.push_back(scalarText(m));
    }
    if (const YAML::Node use = item["use"]; use && use.IsSequence()) {
      for (const auto& p : use) group.providers.push_back(scalarText(p));
    }
    const bool includeAll = isTrue(item["include-all"]) || isTrue(item["include-all-proxies"]) ||
                            isTrue(item["include-all-providers"]);
    if (group.members.empty() && group.providers.empty() && !includeAll) {
      errors.push_back(label + ": " + group.name + ": `use` or `proxies` missing");
      continue;
    }
    if (isBuiltinTarget(group.name) || !names.insert(group.name).second) {
      errors.push_back("proxy group " + group.name + ": the duplicate name");
      continue;
    }
    // Only proxies accepted by readProxies are added, after the listed members and without
    // repeating them; groups and provider contents are not added.
    if (includeAll) {
      for (const auto& p : config.proxies) {
        if (std::find(group.members.begin(), group.members.end(), p.name) == group.members.end())
          group.members.push_back(p.name);
      }
    }
    config.groups.push_back(std::move(group));
  }
}

// A member must be a proxy, a group (both are in `names`) or a builtin target. A provider must
// appear under `proxy-providers`, which loadConfig collects before this runs.
void checkGroupMembers(CoreConfig& config, const std::set<std::string>& names, std::vector<std::string>& errors) {
  for (const auto& group : config.groups) {
    for (const auto& member : group.members) {
      if (!names.count(member) && !isBuiltinTarget(member))
        errors.push_back("proxy group [" + group.name + "]: proxy '" + member + "' not found");
    }
    for (const auto& provider : group.providers) {
      if (!config.proxyProviders.count(provider))
        errors.push_back("proxy group [" + group.name + "]: proxy provider '" + provider + "' not found");
    }
  }
  // A group that reaches itself through its members can never pick a proxy.
  std::map<std::string, const ProxyGroup*> byName;
  for (const auto& g : config.groups) byName[g.name] = &g;
  // A depth-first search per group: state 1 means the name is on the current path, so meeting it
  // again closes a loop.
  std::map<std::string, int> state;  // 0 new, 1 on the path, 2 done
  std::set<std::string> reported;
  // Returns true when any loop can be reached from `name`, not only one through it. With A->B,
  // B->C and C->B, visiting A meets B while B is still on the path, so A is reported as well as B
  // and C.
  std::function<bool(const std::string&)> visit = [&](const std::string& name) -> bool {
    auto it = byName.find(name);
    // Proxies, builtins and unknown names are not groups, so they end the search without a loop.
    if (it == byName.end()) return false;
    int& s = state[name];
    if (s == 1) return true;
    if (s == 2) return false;
    s = 1;
    bool loop = false;
    // `visit(m)` comes first so every member is searched even after a loop has been found.
    for (const auto& m : it->second->members) loop = visit(m) || loop;
    state[name] = 2;
    return loop;
  };
  for (const auto& g : config.groups) {
    // The search state is cleared for each group so its verdict does not depend on earlier
    // searches; the cost is one full search per group.
    state.clear();
    if (visit(g.name) && reported.insert(g.name).second)
      errors.push_back("proxy group [" + g.name + "]: loop is detected");
  }
}

// Rule providers as the core's provider parser reads them: `type` and
// `behavior` must be present, then the behavior, the format and the vehicle
// type are checked in that order; a `file` provider's path, and an `http`
// provider's when given, must be a safe path. The errors carry no prefix.
void readRuleProviders(const YAML::Node& root, const fs::path& home, CoreConfig& config,
                       std::vector<std::string>& errors) {
  const YAML::Node map = root["rule-providers"];
  if (!map || map.IsNull()) return;
  if (!map.IsMap()) {
    errors.push_back("Parse config error: 'rule-providers' is not a mapping");
    return;
  }
  for (const auto& entry : map) {
    const std::string name = scalarText(entry.first);
    const YAML::Node item = entry.second;
    if (!item.IsMap()) {
      errors.push_back("rule provider [" + name + "]: not a mapping");
      continue;
    }
    // A key that is present but holds YAML null counts as missing.
    const auto present = [&](const char* key) { return item[key] && !item[key].IsNull(); };
    if (!present("type") || !present("behavior")) {
      // When both keys are missing, only 'type' is reported.
      errors.push_back(std::string("key '") + (present("type") ? "behavior" : "type") + "' missing");
      continue;
    }
    RuleProviderInfo info;
    info.vehicle = scalarText(item["type"]);  // compared as written: "File" is no type
    info.behavior = scalarText(item["behavior"]);
    info.format = scalarText(item["format"]);
    if (info.behavior != "domain" && info.behavior != "ipcidr" && info.behavior != "classical") {
      errors.push_back("unsupported behavior type: " + info.behavior);
      continue;
    }
    // An absent or non-scalar `format` falls back to "yaml".
    if (info.format.empty()) info.format = "yaml";
    if (info.format != "yaml" && info.format != "text" && info.format != "mrs") {
      errors.push_back("unsupported format type: " + info.format);
      continue;
    }
    if (info.vehicle != "file" && info.vehicle != "http" && info.vehicle != "inline") {
      errors.push_back("unsupported vehicle type: " + info.vehicle);
      continue;
    }
    if (const YAML::Node payload = item["payload"]; payload && payload.IsSequence()) {
      for (const auto& line : payload) info.payload.push_back(scalarText(line));
    }
    const std::string path = scalarText(item["path"]);
    // The provider is recorded before its path is checked, so rules and DNS can name it; an unsafe
    // path still refuses the file through `errors`.
    config.ruleProviders.insert(name);
    config.ruleProviderInfo[name] = info;
    if (info.vehicle == "inline") continue;
    // An http provider without a path keeps its download under a name of its
    // own; a file provider without one reads the home directory itself.
    if (info.vehicle == "http" && path.empty()) continue;
    if (!isSafePath(home, path)) {
      // Relative paths are shown resolved in the home directory, so the message names the place
      // that would actually be read.
      const std::string shown = fs::path(path).is_absolute() ? path : resolveInHome(home, path).string();
      errors.push_back(notSafePathError(home, shown));
      continue;
    }
    // The check neither loads a rule set nor looks for its file (only
    // applying a configuration does), so a missing or broken file passes.
    if (info.vehicle == "file") config.ruleProviderFiles[name] = resolveInHome(home, path);
  }
}

// Each line is checked by checkRule against proxies, groups and rule providers. The error quotes
// the index and the line, and a non-scalar item is checked as an empty line.
void readRules(const YAML::Node& root, CoreConfig& config, const RuleNames& names, GeodataCheck& geodata,
               std::vector<std::string>& errors) {
  const YAML::Node list = root["rules"];
  if (!list || list.IsNull()) return;
  if (!list.IsSequence()) {
    errors.push_back("Parse config error: 'rules' is not a list");
    return;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string line = scalarText(list[i]);
    auto check = checkRule(line, names, geodata);
    if (!check.rule) {
      errors.push_back("rules[" + std::to_string(i) + "] [" + line + "] error: " + check.problem);
      continue;
    }
    config.rules.push_back(std::move(*check.rule));
  }
}

// `external-ui` must lie inside DIR or SAFE_PATHS and `external-ui-name`
// must stay inside it (a relative path that does not climb out).
std::optional<std::string> controllerProblem(const YAML::Node& root, const fs::path& home) {
  const std::string ui = scalarText(root["external-ui"]);
  if (!ui.empty() && !isSafePath(home, ui)) return notSafePathError(home, ui);
  const std::string uiName = scalarText(root["external-ui-name"]);
  if (!uiName.empty()) {
    // After normalization, "ui/../../x" becomes "../x", which starts with ".." and is refused;
    // "ui/./x" becomes "ui/x" and passes.
    const fs::path name = fs::path(uiName).lexically_normal();
    if (name.is_absolute() || name.empty() || *name.begin() == "..")
      return "external UI name is not local: " + uiName;
  }
  return std::nullopt;
}

// A tunnel's proxy, when it names one, must exist: one-line tunnels are
// `network,address,target[,proxy]`, the others have a `proxy` key.
std::optional<std::string> tunnelsProblem(const YAML::Node& tunnels, const std::set<std::string>& names) {
  // Reports only the first tunnel whose proxy is unknown; other tunnel fields are not checked.
  if (!tunnels || !tunnels.IsSequence()) return std::nullopt;
  for (const auto& tunnel : tunnels) {
    std::string proxy;
    if (tunnel.IsScalar()) {
      // Only a line with exactly four fields names a proxy; three fields mean no proxy to check.
      const auto fields = splitFields(tunnel.Scalar(), ',');
      if (fields.size() == 4) proxy = trim(fields[3]);
    } else if (tunnel.IsMap()) {
      proxy = scalarText(tunnel["proxy"]);
    }
    // "GLOBAL" is accepted here though isBuiltinTarget does not list it.
    if (!proxy.empty() && !names.count(proxy) && !isBuiltinTarget(proxy) && proxy != "GLOBAL")
      return "tunnel proxy " + proxy + " not found";
  }
  return std::nullopt;
}

// The core's YAML library refuses a mapping that holds a key twice (keys
// compared by their text, however quoted), in every mapping of the document.
std::optional<std::string> duplicateKey(const YAML::Node& node) {
  // Walks mappings and sequences depth-first in document order and returns the first duplicate
  // found. Keys that are not scalars are not compared.
  if (node.IsMap()) {
    std::map<std::string, int> seen;
    for (const auto& entry : node) {
      if (entry.first.IsScalar()) {
        const int line = entry.first.Mark().line + 1;
        const auto [earlier, added] = seen.emplace(entry.first.Scalar(), line);
        if (!added) {
          return "line " + std::to_string(line) + ": mapping key \"" + entry.first.Scalar() +
                 "\" already defined at line " + std::to_string(earlier->second);
        }
      }
      if (auto inner = duplicateKey(entry.second)) return inner;
    }
  } else if (node.IsSequence()) {
    for (const auto& item : node) {
      if (auto inner = duplicateKey(item)) return inner;
    }
  }
  return std::nullopt;
}

}  // namespace

// Case-sensitive: "direct" is not a builtin target.
bool isBuiltinTarget(const std::string& name) {
  return name == "DIRECT" || name == "REJECT" || name == "REJECT-DROP" || name == "PASS" || name == "COMPATIBLE";
}

// An unknown type is returned unchanged, so "foo" stays "foo".
std::string apiProxyType(const std::string& configType) {
  const auto it = proxyTypeNames().find(configType);
  return it == proxyTypeNames().end() ? configType : it->second;
}

std::string apiGroupType(const std::string& configType) {
  const auto it = groupTypeNames().find(configType);
  return it == groupTypeNames().end() ? configType : it->second;
}

std::string lookupHost(const std::map<std::string, std::string>& hosts, const std::string& name) {
  if (hosts.empty() || isAddressLiteral(name)) return name;
  std::string current = lower(name);
  for (int depth = 0; depth < 8; ++depth) {
    const auto mapped = matchHost(hosts, current);
    if (!mapped) break;
    current = *mapped;
    if (isAddressLiteral(current)) return current;
    current = lower(current);
  }
  // When the chain ends where it began, the caller's own spelling and case are returned; otherwise
  // the last name reached, lower-cased.
  return current == lower(name) ? name : current;
}

// Returns the lower-cased word, so " Global " gives "global".
std::optional<std::string> parseMode(const std::string& word) {
  const std::string mode = lower(trim(word));
  if (mode == "rule" || mode == "global" || mode == "direct") return mode;
  return std::nullopt;
}

ConfigLoad loadConfig(const std::string& text, const fs::path& homeDir) {
  ConfigLoad load;
  YAML::Node root;
  try {
    // Parse errors carry yaml-cpp's zero-based line, shown from 1.
    root = YAML::Load(text);  // the first document only, as the core reads it
  } catch (const YAML::Exception& e) {
    load.fatal = "Parse config error: yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg;
    return load;
  }
  // Decoding stops at the first alias that tips the share, before the keys
  // of the mappings are compared.
  if (hasExcessiveAliasing(text)) {
    load.fatal = "Parse config error: yaml: document contains excessive aliasing";
    return load;
  }
  if (const auto duplicate = duplicateKey(root)) {
    load.fatal = "Parse config error: yaml: unmarshal errors:\n  " + *duplicate;
    return load;
  }
  // An empty document becomes an empty mapping, so every field keeps its default.
  if (root.IsNull()) root = YAML::Node(YAML::NodeType::Map);
  if (!root.IsMap()) {
    load.fatal = "Parse config error: yaml: line 1: cannot unmarshal the document into a configuration mapping";
    return load;
  }
  CoreConfig config;
  auto& errors = load.errors;
  readTopLevelPort(root, "port", config.port, errors);
  readTopLevelPort(root, "socks-port", config.socksPort, errors);
  readTopLevelPort(root, "mixed-port", config.mixedPort, errors);
  // Redirect and TProxy ports are only checked; their values are dropped.
  int unused = 0;
  readTopLevelPort(root, "redir-port", unused, errors);
  readTopLevelPort(root, "tproxy-port", unused, errors);
  config.allowLan = isTrue(root["allow-lan"]);
  // A key that is present but not a scalar sets an empty address.
  if (root["bind-address"]) config.bindAddress = scalarText(root["bind-address"]);
  if (root["mode"]) {
    const auto mode = parseMode(scalarText(root["mode"]));
    if (!mode) {
      errors.push_back("Parse config error: invalid mode: " + scalarText(root["mode"]));
    } else {
      config.mode = *mode;
    }
  }
  if (root["log-level"]) config.logLevel = scalarText(root["log-level"]);
  // `config.ipv6` is false when the key is absent, while the DNS check below treats absence as on.
  config.ipv6 = isTrue(root["ipv6"]);
  if (const YAML::Node tun = root["tun"]; tun && tun.IsMap()) config.tunEnable = isTrue(tun["enable"]);
  config.externalController = scalarText(root["external-controller"]);
  config.secret = scalarText(root["secret"]);
  if (const YAML::Node cors = root["external-controller-cors"]; cors && cors.IsMap()) {
    if (const YAML::Node origins = cors["allow-origins"]; origins && origins.IsSequence()) {
      // Clearing drops the default "*", so an empty list allows no origin.
      config.corsAllowOrigins.clear();
      for (const auto& origin : origins) config.corsAllowOrigins.push_back(scalarText(origin));
    }
    if (const YAML::Node network = cors["allow-private-network"]; network && network.IsScalar())
      config.corsAllowPrivateNetwork = isTrue(network);
  }

  // Collected before groups so checkGroupMembers can find the providers named in `use`.
  if (const YAML::Node providers = root["proxy-providers"]; providers && providers.IsMap()) {
    for (const auto& entry : providers) config.proxyProviders.insert(scalarText(entry.first));
  }
  if (auto problem = controllerProblem(root, homeDir)) errors.push_back(*problem);
  std::set<std::string> names;
  readProxies(root, config, names, errors);
  if (auto problem = proxyProvidersProblem(root["proxy-providers"], homeDir)) errors.push_back(*problem);
  readGroups(root, config, names, errors);
  checkGroupMembers(config, names, errors);
  readRuleProviders(root, homeDir, config, errors);
  // One geodata check is shared by sub-rules, rules, DNS and the sniffer.
  GeodataCheck geodata(homeDir, isTrue(root["geodata-mode"]), geoxUrlsOf(root["geox-url"]));
  RuleNames ruleNames{names, config.ruleProviders, {}};
  // Sub-rules are read with the same RuleNames before the main rules.
  readSubRules(root, ruleNames, geodata, errors);
  readRules(root, config, ruleNames, geodata, errors);
  readHosts(root, config, errors);
  // The core's default for `ipv6` is on.
  const bool ipv6 = !root["ipv6"] || root["ipv6"].IsNull() || isTrue(root["ipv6"]);
  if (auto problem = dnsProblem(root["dns"], ipv6, config.ruleProviderInfo, geodata)) errors.push_back(*problem);
  if (auto problem = tunnelsProblem(root["tunnels"], names)) errors.push_back(*problem);
  if (auto problem = snifferProblem(root["sniffer"], config.ruleProviderInfo, geodata)) errors.push_back(*problem);
  // `errors` follow the order of the checks, so errors.front() is the first problem met; the
  // config is kept only when there are none.
  if (errors.empty()) load.config = std::move(config);
  return load;
}

}  // namespace standin
