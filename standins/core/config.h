#pragma once
// The core configuration: what the stand-in reads from the YAML file, and the
// checks that decide whether the file is accepted.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace standin {

struct ProxyNode {
  std::string name;
  std::string type;  // as written in the file ("direct", "http", "socks5", "ss", "dns", ...)
  std::string server;
  int port = 0;
  std::string username;
  std::string password;
  bool udp = false;
};

struct ProxyGroup {
  std::string name;
  std::string type;  // "select", "url-test", "fallback", "load-balance", "relay"
  std::vector<std::string> members;
  std::vector<std::string> providers;  // `use`
};

struct Rule {
  std::string raw;
  std::string type;  // upper-cased
  std::string payload;
  std::string target;
  std::vector<std::string> params;
};

// A rule provider as the controller lists it.
struct RuleProviderInfo {
  std::string vehicle;   // "file", "http", "inline"
  std::string behavior;  // "domain", "ipcidr", "classical"
  std::string format;    // "yaml", "text", "mrs"
  std::vector<std::string> payload;  // an inline provider's rules
};

struct CoreConfig {
  int port = 0;
  int socksPort = 0;
  int mixedPort = 0;
  bool allowLan = false;
  std::string bindAddress = "*";
  std::string mode = "rule";
  std::string logLevel = "info";
  bool ipv6 = false;
  bool tunEnable = false;
  std::string externalController;
  std::string secret;
  // `external-controller-cors`; without it every origin and private
  // networks are allowed.
  std::vector<std::string> corsAllowOrigins = {"*"};
  bool corsAllowPrivateNetwork = true;
  std::vector<ProxyNode> proxies;
  std::vector<ProxyGroup> groups;
  std::vector<Rule> rules;
  std::set<std::string> ruleProviders;
  std::map<std::string, RuleProviderInfo> ruleProviderInfo;
  // `file` rule providers: name -> the file read when the configuration is
  // applied (no `path`: the home directory itself, as the core resolves "").
  std::map<std::string, std::filesystem::path> ruleProviderFiles;
  std::set<std::string> proxyProviders;
  // `hosts`: a lower-cased name pattern ("name", "*.parent", ".parent",
  // "+.parent") to an address or another name.
  std::map<std::string, std::string> hosts;
};

struct ConfigLoad {
  std::optional<CoreConfig> config;  // present exactly when accepted
  std::string fatal;                 // a YAML error: "Parse config error: yaml: line N: ..."
  std::vector<std::string> errors;   // everything else that refuses the file
};

// Parses and checks configuration text; `homeDir` is the core's -d directory
// (relative rule-provider paths are taken from there).
ConfigLoad loadConfig(const std::string& text, const std::filesystem::path& homeDir);

// The address `hosts` gives `name` (following names mapped to other names),
// or `name` itself when no entry matches: exact entries first, then "*.parent"
// for one label below its parent, then ".parent" and "+.parent" (the latter
// also the parent itself) from the nearest parent outwards.
std::string lookupHost(const std::map<std::string, std::string>& hosts, const std::string& name);

// Names every core knows without a configuration.
bool isBuiltinTarget(const std::string& name);

// The controller's type name for a configuration type ("ss" -> "Shadowsocks").
std::string apiProxyType(const std::string& configType);
std::string apiGroupType(const std::string& configType);

// "rule", "global" or "direct" for a mode word of any case; nothing otherwise.
std::optional<std::string> parseMode(const std::string& word);

}  // namespace standin
