/*
 * Holds the active configuration, the user's group selections and the table of live connections,
 * and turns them into outbounds, dialed sockets, relayed traffic and controller JSON. mutex_
 * guards config_, mode_, applied_ and selections_; resolveLocked and the helpers selectedOf,
 * carriesTraffic, itemJson and globalMembers take no lock and are called with it held. route
 * matches a rule and resolveLocked walks group selections down to one proxy; dial connects through
 * that outbound; open registers a Connection under connectionsMutex_, relay pumps bytes both ways
 * and finish removes and closes it. While applied_ is false, the listing methods, groupMembers and
 * select report nothing configured.
 */
#include "engine.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace standin {

namespace {

// Wall-clock milliseconds since the epoch, used for connection start times and ids.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Formats UTC with milliseconds, e.g. 1500 gives "1970-01-01T00:00:01.500Z".
std::string isoTime(int64_t ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  tm utc{};
  ::gmtime_r(&seconds, &utc);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return buffer;
}

// IP-CIDR match of an address literal; a host name never matches.
bool matchesCidr(const std::string& host, const std::string& cidr) {
  // Host and network must parse in the same family, so an IPv4 host never matches an IPv6 network,
  // and a cidr without a slash demands an exact address.
  const size_t slash = cidr.find('/');
  const std::string network = cidr.substr(0, slash);
  unsigned char a[16] = {}, n[16] = {};
  int bytes = 0;
  if (::inet_pton(AF_INET, host.c_str(), a) == 1 && ::inet_pton(AF_INET, network.c_str(), n) == 1) {
    bytes = 4;
  } else if (::inet_pton(AF_INET6, host.c_str(), a) == 1 && ::inet_pton(AF_INET6, network.c_str(), n) == 1) {
    bytes = 16;
  } else {
    return false;
  }
  int bits = bytes * 8;
  if (slash != std::string::npos) {
    try {
      bits = std::stoi(cidr.substr(slash + 1));
    } catch (...) {
      return false;
    }
  }
  // A length outside 0..32 or 0..128 never matches; /0 matches any address of the family because
  // the loop never runs.
  if (bits < 0 || bits > bytes * 8) return false;
  for (int i = 0; i < bytes && bits > 0; ++i, bits -= 8) {
    // Whole bytes compare under 0xff, then the last partial byte under a high-bit mask: for /20
    // bytes 0 and 1 compare fully and byte 2 under 0xf0, since 0xff << 4 cast to unsigned char is
    // 0xf0.
    const unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    if ((a[i] & mask) != (n[i] & mask)) return false;
  }
  return true;
}

// The rule's name as the controller shows it, when the stand-in understands
// the rule; rule sets, geo rules and the rest never match.
Outbound unreachable() {
  Outbound out;
  out.kind = Outbound::Kind::Unreachable;
  return out;
}

std::optional<std::string> ruleMatches(const Rule& rule, const std::string& host) {
  // Domain rules compare case-insensitively; MATCH hits every host.
  const std::string h = lower(host);
  const std::string p = lower(rule.payload);
  if (rule.type == "MATCH") return "Match";
  if (rule.type == "DOMAIN") return h == p ? std::optional<std::string>("Domain") : std::nullopt;
  if (rule.type == "DOMAIN-SUFFIX") {
    // The host must equal the suffix or end with a dot plus it, so "a.example.com" matches
    // "example.com" while "badexample.com" does not.
    const bool hit = h == p || (h.size() > p.size() && h.compare(h.size() - p.size(), p.size(), p) == 0 &&
                                h[h.size() - p.size() - 1] == '.');
    return hit ? std::optional<std::string>("DomainSuffix") : std::nullopt;
  }
  if (rule.type == "DOMAIN-KEYWORD")
    return h.find(p) != std::string::npos ? std::optional<std::string>("DomainKeyword") : std::nullopt;
  if (rule.type == "IP-CIDR" || rule.type == "IP-CIDR6")
    return matchesCidr(host, rule.payload) ? std::optional<std::string>("IPCIDR") : std::nullopt;
  return std::nullopt;
}

// Copies one direction and adds each chunk to the connection's counter and the engine total. End
// of stream only half-closes the writing side so the other direction can finish; an error shuts
// both sockets fully so the opposite pump's recv returns and relay's join can complete.
void pump(int from, int to, std::atomic<int64_t>& counter, std::atomic<int64_t>& total) {
  constexpr size_t kBufferSize = 256 * 1024;
  std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  for (;;) {
    const ssize_t n = ::recv(from, buffer.get(), kBufferSize, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      ::shutdown(to, SHUT_WR);  // pass the half-close on
      return;
    }
    if (n < 0 || !sendAll(to, buffer.get(), static_cast<size_t>(n))) {
      ::shutdown(from, SHUT_RDWR);  // wakes the other direction too
      ::shutdown(to, SHUT_RDWR);
      return;
    }
    counter += n;
    total += n;
  }
}

}  // namespace

// mode_ starts as the file's mode; setMode overrides it until the next apply.
Engine::Engine(CoreConfig config) : config_(std::move(config)), mode_(config_.mode) {}

void Engine::awaitFirstApply() {
  std::lock_guard lock(mutex_);
  applied_ = false;
}

void Engine::apply(CoreConfig config) {
  std::lock_guard lock(mutex_);
  applied_ = true;
  // A selection survives only if the group of that name in the new config still lists the chosen
  // member.
  std::map<std::string, std::string> kept;
  for (const auto& group : config.groups) {
    auto it = selections_.find(group.name);
    if (it != selections_.end() &&
        std::find(group.members.begin(), group.members.end(), it->second) != group.members.end())
      kept[group.name] = it->second;
  }
  // Replacing config_ before the GLOBAL check matters: globalMembers reads the new proxies and
  // groups. mode_ is reset to the file's mode, discarding setMode.
  config_ = std::move(config);
  mode_ = config_.mode;
  const auto global = selections_.find("GLOBAL");
  if (global != selections_.end()) {
    const auto members = globalMembers();
    if (std::find(members.begin(), members.end(), global->second) != members.end()) kept["GLOBAL"] = global->second;
  }
  selections_ = std::move(kept);
}

CoreConfig Engine::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

std::string Engine::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

void Engine::setMode(const std::string& mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

// A GLOBAL group in the file wins; otherwise DIRECT, REJECT, then each proxy and each group in
// file order.
std::vector<std::string> Engine::globalMembers() const {
  for (const auto& g : config_.groups) {
    if (g.name == "GLOBAL") return g.members;
  }
  std::vector<std::string> members = {"DIRECT", "REJECT"};
  for (const auto& p : config_.proxies) members.push_back(p.name);
  for (const auto& g : config_.groups) members.push_back(g.name);
  return members;
}

bool Engine::carriesTraffic(const std::string& member) const {
  // A name that resolves to nothing, Unreachable or Reject cannot carry traffic; Direct, Http and
  // Socks5 can.
  const auto out = resolveLocked(member, 1);
  return out && out->kind != Outbound::Kind::Unreachable && out->kind != Outbound::Kind::Reject;
}

// A group without members reports COMPATIBLE, which resolves to Reject. Pins matter only for
// select, url-test and fallback; other types take their first working member.
std::string Engine::selectedOf(const ProxyGroup& group) const {
  if (group.members.empty()) return "COMPATIBLE";
  const auto pinned = selections_.find(group.name);
  if (group.type == "select") return pinned != selections_.end() ? pinned->second : group.members.front();
  // A pinned member of an automatic group is used while it can carry traffic.
  if (pinned != selections_.end() && (group.type == "url-test" || group.type == "fallback")) {
    if (carriesTraffic(pinned->second)) return pinned->second;
    // A fallback pin that no longer carries traffic is erased for good, while a url-test pin stays
    // and is used again once its member works.
    if (group.type == "fallback") selections_.erase(pinned);
  }
  // Automatic groups take their first member that can carry traffic.
  for (const auto& m : group.members) {
    if (carriesTraffic(m)) return m;
  }
  // When no member carries traffic the first member is still returned.
  return group.members.front();
}

Json Engine::itemJson(const std::string& name) const {
  // Defaults every item shares; the branches below overwrite type and udp and add the group
  // fields.
  Json item = {{"name", name}, {"udp", true}, {"xudp", false}, {"tfo", false},
               {"alive", true}, {"history", Json::array()}, {"extra", Json::object()}};
  auto groupItem = [&](const std::string& type, const std::vector<std::string>& all, const std::string& now) {
    item["type"] = type;
    item["all"] = all;
    item["now"] = now;
    item["hidden"] = false;
    item["icon"] = "";
  };
  // Groups of the file first: a file may define GLOBAL itself.
  for (const auto& g : config_.groups) {
    if (g.name == name) {
      groupItem(apiGroupType(g.type), g.members, selectedOf(g));
      if (g.type == "url-test" || g.type == "fallback") {
        const auto pinned = selections_.find(g.name);
        // fixed is the pinned member, or empty when the group follows its own choice.
        item["fixed"] = pinned != selections_.end() ? pinned->second : "";
      }
      return item;
    }
  }
  if (name == "GLOBAL") {
    const auto members = globalMembers();
    const auto it = selections_.find("GLOBAL");
    // The built GLOBAL shows its pin or else its first member, DIRECT.
    groupItem("Selector", members, it != selections_.end() ? it->second : members.front());
    return item;
  }
  for (const auto& p : config_.proxies) {
    if (p.name == name) {
      item["type"] = apiProxyType(p.type);
      // udp is reported for proxies flagged so and for every direct proxy.
      item["udp"] = p.udp || p.type == "direct";
      return item;
    }
  }
  static const std::map<std::string, std::string> builtins = {
      {"DIRECT", "Direct"}, {"REJECT", "Reject"}, {"REJECT-DROP", "RejectDrop"},
      {"PASS", "Pass"},     {"COMPATIBLE", "Compatible"}};
  // Any other name is reported as "Unknown".
  item["type"] = builtins.count(name) ? builtins.at(name) : "Unknown";
  return item;
}

Json Engine::proxiesJson() const {
  std::lock_guard lock(mutex_);
  Json proxies = Json::object();
  if (!applied_) return Json{{"proxies", proxies}};
  // Builtins go in first, then proxies and groups, then GLOBAL; a later entry of the same name
  // replaces the earlier one.
  for (const auto& name : {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE"}) proxies[name] = itemJson(name);
  for (const auto& p : config_.proxies) proxies[p.name] = itemJson(p.name);
  for (const auto& g : config_.groups) proxies[g.name] = itemJson(g.name);
  proxies["GLOBAL"] = itemJson("GLOBAL");
  return Json{{"proxies", proxies}};
}

std::optional<Json> Engine::proxyJson(const std::string& name) const {
  std::lock_guard lock(mutex_);
  if (!applied_) return std::nullopt;
  const bool known = isBuiltinTarget(name) || name == "GLOBAL" ||
                     std::any_of(config_.proxies.begin(), config_.proxies.end(),
                                 [&](const ProxyNode& p) { return p.name == name; }) ||
                     std::any_of(config_.groups.begin(), config_.groups.end(),
                                 [&](const ProxyGroup& g) { return g.name == name; });
  if (!known) return std::nullopt;
  return itemJson(name);
}

Json Engine::rulesJson() const {
  std::lock_guard lock(mutex_);
  Json rules = Json::array();
  for (const auto& r : config_.rules) {
    // Every rule reports size -1.
    rules.push_back({{"type", r.type}, {"payload", r.payload}, {"proxy", r.target}, {"size", -1}});
  }
  return Json{{"rules", rules}};
}

Json Engine::proxyProvidersJson() const {
  Json providers = Json::object();
  // Takes no lock itself because proxyProviderJson locks mutex_.
  if (auto provider = proxyProviderJson("default")) providers["default"] = *provider;
  return Json{{"providers", providers}};
}

std::optional<Json> Engine::proxyProviderJson(const std::string& name) const {
  std::lock_guard lock(mutex_);
  if (!applied_ || name != "default") return std::nullopt;
  // The single "default" provider lists DIRECT, REJECT, every proxy and every group, but not
  // GLOBAL.
  std::vector<std::string> names = {"DIRECT", "REJECT"};
  for (const auto& p : config_.proxies) names.push_back(p.name);
  for (const auto& g : config_.groups) names.push_back(g.name);
  Json proxies = Json::array();
  for (const auto& member : names) proxies.push_back(itemJson(member));
  return Json{{"name", "default"},   {"type", "Proxy"},  {"vehicleType", "Compatible"},
              {"proxies", proxies}, {"testUrl", ""},    {"expectedStatus", "*"}};
}

Json Engine::ruleProvidersJson() const {
  static const std::map<std::string, std::string> behaviors = {
      {"domain", "Domain"}, {"ipcidr", "IPCIDR"}, {"classical", "Classical"}};
  static const std::map<std::string, std::string> formats = {
      {"yaml", "YamlRule"}, {"text", "TextRule"}, {"mrs", "MrsRule"}};
  static const std::map<std::string, std::string> vehicles = {{"file", "File"}, {"http", "HTTP"}, {"inline", "Inline"}};
  std::lock_guard lock(mutex_);
  Json providers = Json::object();
  if (!applied_) return Json{{"providers", providers}};
  for (const auto& [name, info] : config_.ruleProviderInfo) {
    // at throws for a behavior, format or vehicle outside these tables. Inline providers report no
    // format and count their payload entries; others report zero rules.
    Json item = {{"behavior", behaviors.at(info.behavior)},
                 {"format", info.vehicle == "inline" ? "" : formats.at(info.format)},
                 {"name", name},
                 {"ruleCount", info.vehicle == "inline" ? info.payload.size() : 0},
                 {"type", "Rule"},
                 {"vehicleType", vehicles.at(info.vehicle)},
                 {"updatedAt", "0001-01-01T00:00:00Z"}};
    if (info.vehicle == "inline" && !info.payload.empty()) item["payload"] = info.payload;
    providers[name] = item;
  }
  return Json{{"providers", providers}};
}

std::optional<std::vector<std::string>> Engine::groupMembers(const std::string& name) const {
  std::lock_guard lock(mutex_);
  if (!applied_) return std::nullopt;
  for (const auto& g : config_.groups) {
    if (g.name == name) return g.members;
  }
  if (name == "GLOBAL") return globalMembers();
  return std::nullopt;
}

Engine::SelectResult Engine::select(const std::string& group, const std::string& member) {
  std::lock_guard lock(mutex_);
  if (!applied_) return SelectResult::NoSuchGroup;
  const ProxyGroup* found = nullptr;
  // No break: with duplicate names the last group is the one checked.
  for (const auto& g : config_.groups) {
    if (g.name == group) found = &g;
  }
  if (!found) {
    if (group != "GLOBAL") return SelectResult::NoSuchGroup;
    const auto members = globalMembers();
    if (std::find(members.begin(), members.end(), member) == members.end()) return SelectResult::NoSuchMember;
    selections_["GLOBAL"] = member;
    return SelectResult::Ok;
  }
  // Only select, url-test and fallback take a pin; a pin on the built GLOBAL accepts any of
  // globalMembers.
  if (found->type != "select" && found->type != "url-test" && found->type != "fallback")
    return SelectResult::NotSelector;
  if (std::find(found->members.begin(), found->members.end(), member) == found->members.end())
    return SelectResult::NoSuchMember;
  selections_[group] = member;
  return SelectResult::Ok;
}

// Drops the pin of an automatic group so it picks for itself again; false for any other type or
// unknown name.
bool Engine::unfix(const std::string& group) {
  std::lock_guard lock(mutex_);
  for (const auto& g : config_.groups) {
    if (g.name != group) continue;
    if (g.type != "url-test" && g.type != "fallback") return false;
    selections_.erase(group);
    return true;
  }
  return false;
}

// Depth beyond 32 gives Unreachable, bounding long group chains. Proxies are searched before
// groups, so a proxy shadows a group of the same name; an unknown proxy type is Unreachable but
// still carries its server details.
std::optional<Outbound> Engine::resolveLocked(const std::string& name, int depth) const {
  if (depth > 32) return unreachable();
  Outbound out;
  if (name == "DIRECT" || name == "PASS") {
    out.kind = Outbound::Kind::Direct;
  } else if (name == "REJECT" || name == "REJECT-DROP" || name == "COMPATIBLE") {
    out.kind = Outbound::Kind::Reject;
  } else {
    for (const auto& p : config_.proxies) {
      if (p.name != name) continue;
      if (p.type == "direct") {
        out.kind = Outbound::Kind::Direct;
      } else if (p.type == "http") {
        out.kind = Outbound::Kind::Http;
      } else if (p.type == "socks5") {
        out.kind = Outbound::Kind::Socks5;
      } else if (p.type == "reject") {
        out.kind = Outbound::Kind::Reject;
      } else {
        out.kind = Outbound::Kind::Unreachable;
      }
      out.server = p.server;
      out.port = p.port;
      out.username = p.username;
      out.password = p.password;
      out.chain = {name};
      return out;
    }
    const ProxyGroup* group = nullptr;
    for (const auto& g : config_.groups) {
      if (g.name == name) group = &g;
    }
    std::string member;
    if (group) {
      if (group->type == "relay") {
        out.kind = Outbound::Kind::Unreachable;
        out.chain = {name};
        return out;
      }
      member = selectedOf(*group);
    } else if (name == "GLOBAL") {
      const auto it = selections_.find("GLOBAL");
      member = it != selections_.end() ? it->second : globalMembers().front();
    } else {
      return std::nullopt;
    }
    // Each group level appends its name, so the chain runs from the proxy outward, e.g. {"node",
    // "Auto", "GLOBAL"}. A member naming nothing turns the whole result Unreachable rather than
    // nullopt.
    auto inner = resolveLocked(member, depth + 1);
    if (!inner) return unreachable();
    inner->chain.push_back(name);
    return inner;
  }
  out.chain = {name};
  return out;
}

std::optional<Outbound> Engine::resolve(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return resolveLocked(name, 0);
}

Outbound Engine::route(const std::string& host) const {
  std::lock_guard lock(mutex_);
  // direct mode skips the rules; resolving DIRECT always yields a value, so the dereference holds.
  if (mode_ == "direct") return *resolveLocked("DIRECT", 0);
  if (mode_ == "global") return resolveLocked("GLOBAL", 0).value_or(unreachable());
  // First matching rule wins; a PASS target is skipped so matching goes on, and no match falls
  // back to DIRECT. rule and rulePayload are set only on a rule match.
  for (const auto& rule : config_.rules) {
    const auto name = ruleMatches(rule, host);
    if (!name || rule.target == "PASS") continue;
    Outbound out = resolveLocked(rule.target, 0).value_or(unreachable());
    out.rule = *name;
    out.rulePayload = rule.payload;
    return out;
  }
  return *resolveLocked("DIRECT", 0);
}

std::string Engine::hostAddress(const std::string& host) const {
  std::lock_guard lock(mutex_);
  return lookupHost(config_.hosts, host);
}

Socket Engine::dial(const Outbound& outbound, const std::string& host, int port, Millis timeout,
                    std::string& early, std::string& error) const {
  switch (outbound.kind) {
    case Outbound::Kind::Reject:
      // Errors name the first chain entry, the proxy itself rather than the outer group.
      error = "rejected by " + (outbound.chain.empty() ? std::string("REJECT") : outbound.chain.front());
      return Socket();
    case Outbound::Kind::Unreachable:
      error = "proxy " + (outbound.chain.empty() ? std::string() : outbound.chain.front()) + " is unreachable";
      return Socket();
    case Outbound::Kind::Direct:
      // The destination, or the proxy server below, is first looked up in the configured hosts.
      return dialTcp(hostAddress(host), port, timeout, error);
    case Outbound::Kind::Http:
    case Outbound::Kind::Socks5: {
      Socket s = dialTcp(hostAddress(outbound.server), outbound.port, timeout, error);
      if (!s) return s;
      // The handshake runs under the caller's timeout; afterwards timeouts are set to zero before
      // the socket is returned. Only the HTTP handshake fills early.
      setTimeouts(s.fd(), timeout);
      const bool ok = outbound.kind == Outbound::Kind::Http
                          ? httpConnectHandshake(s.fd(), host, port, outbound.username, outbound.password, early, error)
                          : socks5Handshake(s.fd(), host, port, outbound.username, outbound.password, error);
      if (!ok) return Socket();
      setTimeouts(s.fd(), Millis(0));
      return s;
    }
  }
  return Socket();
}

std::optional<int64_t> Engine::delay(const std::string& name, const std::string& url, Millis timeout,
                                     std::string& error) const {
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start); };
  // The test runs under a deadline: whatever ends once it has passed is a timeout.
  auto failed = [&](std::string why) -> std::optional<int64_t> {
    // Once the deadline has passed any failure reads "timeout", whatever its cause.
    error = elapsed() >= timeout ? "timeout" : std::move(why);
    return std::nullopt;
  };
  const auto parsed = parseURL(url);
  if (!parsed) return failed("invalid url");
  const auto outbound = resolve(name);
  if (!outbound) return failed("proxy not found");
  std::string early;
  std::string dialError;
  Socket s = dial(*outbound, parsed->host, parsed->port, timeout, early, dialError);
  if (!s) return failed(dialError);
  if (parsed->scheme == "http") {
    // The request gets what is left of the budget, floored at 1 ms.
    setTimeouts(s.fd(), std::max(Millis(1), timeout - elapsed()));
    const std::string request = "GET " + parsed->pathAndQuery + " HTTP/1.1\r\nHost: " +
                                joinHostPort(parsed->host, parsed->port) +
                                "\r\nUser-Agent: clash.meta\r\nConnection: close\r\n\r\n";
    // Bytes the handshake already read count as the start of the answer.
    std::string answer = early;
    char chunk[512];
    if (!sendAll(s.fd(), request)) return failed("request failed");
    // Reads until the first line break or 4096 bytes; only the "HTTP/" prefix is checked, never
    // the status code.
    while (answer.find("\r\n") == std::string::npos && answer.size() < 4096) {
      const ssize_t n = ::recv(s.fd(), chunk, sizeof chunk, 0);
      if (n <= 0) break;
      answer.append(chunk, static_cast<size_t>(n));
    }
    if (answer.compare(0, 5, "HTTP/") != 0) return failed("no HTTP answer");
  }
  // An https target counts as reached once the tunnel to it is open.
  const Millis took = elapsed();
  if (took >= timeout) return failed("timeout");
  // Results are at least 1 ms, so a sub-millisecond test reports 1.
  return std::max<int64_t>(1, took.count());
}

std::shared_ptr<Connection> Engine::open(const std::string& host, int port, const std::string& inbound,
                                         const Outbound& outbound, int clientFd, int remoteFd) {
  auto c = std::make_shared<Connection>();
  c->host = host;
  c->port = port;
  c->inbound = inbound;
  c->outbound = outbound;
  c->startedMs = nowMs();
  c->clientFd = clientFd;
  c->remoteFd = remoteFd;
  std::lock_guard lock(connectionsMutex_);
  char id[40];
  // The id mixes the low 32 bits of the start time with a counter taken under connectionsMutex_,
  // e.g. counter 5 ends it in "000000000005", so two connections in the same process never share
  // one.
  std::snprintf(id, sizeof id, "%08llx-0000-4000-8000-%012llx", static_cast<unsigned long long>(c->startedMs & 0xffffffff),
                static_cast<unsigned long long>(nextId_++));
  c->id = id;
  connections_[c->id] = c;
  return c;
}

void Engine::relay(const std::shared_ptr<Connection>& c, const std::string& early, const std::string& pending) {
  bool ok = true;
  // Bytes read from upstream during the handshake go to the client first, and bytes already read
  // from the client go upstream, each counted like pumped traffic.
  if (!early.empty()) {
    ok = sendAll(c->clientFd, early);
    if (ok) {
      c->download += static_cast<int64_t>(early.size());
      downloadTotal_ += static_cast<int64_t>(early.size());
    }
  }
  if (ok && !pending.empty()) {
    ok = sendAll(c->remoteFd, pending);
    if (ok) {
      c->upload += static_cast<int64_t>(pending.size());
      uploadTotal_ += static_cast<int64_t>(pending.size());
    }
  }
  if (ok) {
    // Download pumps on its own thread while upload runs on the caller, so relay blocks until both
    // directions end; finish runs even when an early send failed.
    std::thread down([this, c] { pump(c->remoteFd, c->clientFd, c->download, downloadTotal_); });
    pump(c->clientFd, c->remoteFd, c->upload, uploadTotal_);
    down.join();
  }
  finish(c);
}

void Engine::finish(const std::shared_ptr<Connection>& c) {
  {
    std::lock_guard lock(connectionsMutex_);
    connections_.erase(c->id);
  }
  // Only after it left the table: closeAll never touches a closed descriptor.
  ::close(c->clientFd);
  ::close(c->remoteFd);
}

Json Engine::connectionsJson() const {
  std::lock_guard lock(connectionsMutex_);
  Json list = Json::array();
  for (const auto& [id, c] : connections_) {
    in6_addr probe{};
    // in6_addr is large enough for either family; literal addresses are shown as destinationIP,
    // names as host.
    const bool literal = ::inet_pton(AF_INET, c->host.c_str(), &probe) == 1 ||
                         ::inet_pton(AF_INET6, c->host.c_str(), &probe) == 1;
    list.push_back({{"id", id},
                    {"metadata",
                     {{"network", "tcp"},
                      {"type", c->inbound},
                      {"host", literal ? "" : c->host},
                      {"destinationIP", literal ? c->host : ""},
                      {"destinationPort", std::to_string(c->port)},
                      {"sourceIP", "127.0.0.1"},
                      {"sourcePort", ""}}},
                    {"upload", c->upload.load()},
                    {"download", c->download.load()},
                    {"start", isoTime(c->startedMs)},
                    {"chains", c->outbound.chain},
                    {"rule", c->outbound.rule},
                    {"rulePayload", c->outbound.rulePayload}});
  }
  return Json{{"downloadTotal", downloadTotal_.load()},
              {"uploadTotal", uploadTotal_.load()},
              {"connections", list},
              {"memory", 0}};
}

void Engine::closeAll() {
  std::lock_guard lock(connectionsMutex_);
  // Only shuts the sockets down; the pumps then return and their relay calls finish, which erases
  // and closes each connection.
  for (const auto& [id, c] : connections_) {
    ::shutdown(c->clientFd, SHUT_RDWR);
    ::shutdown(c->remoteFd, SHUT_RDWR);
  }
}

bool Engine::close(const std::string& id) {
  std::lock_guard lock(connectionsMutex_);
  const auto it = connections_.find(id);
  // Unknown ids return false; a known one is shut down here and removed later by its own finish.
  if (it == connections_.end()) return false;
  ::shutdown(it->second->clientFd, SHUT_RDWR);
  ::shutdown(it->second->remoteFd, SHUT_RDWR);
  return true;
}

}  // namespace standin
