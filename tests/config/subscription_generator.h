/*
 * Generates random subscription YAML from a seed, together with what a normalization of it must
 * keep. One Dice, a 64-bit Mersenne Twister seeded once, makes every choice in a fixed order, so a
 * seed always gives the same text, and adding, removing or moving a draw changes everything drawn
 * after it. Writer turns nodes into flow or block entries and scatters comments at an indentation
 * unit of 2 or 4 spaces. generateSubscription plans node and group names, derives each group's
 * expected members, then writes the sections as lines, shuffles them, adds markers and a tail, and
 * joins everything with one line ending.
 */
#pragma once
// Subscriptions in the shapes real panels emit, generated from a seed, with
// what their normalization must keep: block and flow styles, 2- and 4-space
// indentation, every node type, names with brackets, quotes, apostrophes,
// commas, "#", emoji and CJK, comments and blank lines in every section,
// CR LF, a byte order mark, "---" and "...", informational pseudo-nodes,
// undeclared members, nested groups, and the local keys in every spelling.
#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace omra::test {

struct GeneratedGroup {
  std::string name;
  // Only members that survive normalization appear here, in the order written: real nodes, other
  // groups, DIRECT and REJECT; when none survive and the group has no provider, DIRECT alone is
  // expected.
  std::vector<std::string> expectedMembers;  // after normalization, in order
  bool providers = false;                    // the group also uses a proxy provider
};

struct GeneratedSubscription {
  std::string text;
  // Informational pseudo-nodes are written as proxies too but never appear in this set.
  std::set<std::string> realNodes;  // the proxies the result must declare, and no other
  std::vector<GeneratedGroup> groups;
  // When true the text also holds tun, sniffer, rule-providers, rules, geo-auto-update and always
  // a dns section.
  bool serverManaged = false;  // carries the full profile
};

namespace generator {

// A REALITY public key the core reads: 32 bytes, unpadded URL-safe Base64.
constexpr std::string_view kRealityKey = "BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY";

class Dice {
 public:
  explicit Dice(uint64_t seed) : rng_(seed) {}
  // A draw in [0, n) taken by modulo; n of 0 returns 0, so no division by zero happens.
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng_() % n); }
  // Holds for draws 0 to percent-1 out of 100, so chance(30) is true for 30 of the 100 values.
  bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    // Every call here passes a non-empty list, since below(0) would return index 0.
    return items[below(items.size())];
  }
  template <class T>
  void shuffle(std::vector<T>& items) {
    // Fisher-Yates from the back: slot i-1 swaps with a drawn index in [0, i), so any order can
    // come out.
    for (size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[below(i)]);
  }

 private:
  std::mt19937_64 rng_;
};

// Tells whether s may be written unquoted. Empty text, an edge space, a trailing colon, a leading
// indicator, ": " or " #" inside, or a backslash all rule it out; in a flow context so does any of
// ,[]{}. So "US, Los Angeles" stays plain in a block but not in a flow list, and "Bob's node" is
// plain in both, since the apostrophe is not first.
inline bool plainSafe(std::string_view s, bool flow) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  if (s.find('\\') != std::string_view::npos) return false;  // kept plain it would be read as written; keep it simple
  return !flow || s.find_first_of(",[]{}") == std::string_view::npos;
}

// Doubles each apostrophe, so Bob's node becomes 'Bob''s node'.
inline std::string singleQuoted(std::string_view s) {
  std::string out = "'";
  for (const char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

inline std::string doubleQuoted(std::string_view s, bool escapeNonAscii) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (escapeNonAscii && c >= 0xE0 && c < 0xF0 && i + 2 < s.size()) {
      // A three-byte character written as \uXXXX.
      const unsigned code = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                            (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
      // Skips the two follower bytes already folded into the escape.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A scalar in one of the styles that can hold `s` in that context.
inline std::string scalar(Dice& dice, std::string_view s, bool flow) {
  // Plain-safe text draws from four styles and other text from three. Styles 2 and 3 are plain
  // only when plain is allowed, 0 is single-quoted, and the rest are double-quoted. Plain-safe
  // text thus comes out plain half the time; other text is double-quoted two times in three.
  const size_t style = dice.below(plainSafe(s, flow) ? 4 : 3);
  if (style == 3 || (style == 2 && plainSafe(s, flow))) return std::string(s);
  if (style == 0) return singleQuoted(s);
  return doubleQuoted(s, dice.chance(30));
}

inline const std::vector<std::string>& nodeNameStems() {
  // The stems test quoting: YAML indicators at the start, ": " and " #" inside, brackets, braces,
  // commas, both quote marks and a backslash; generateSubscription appends a number to each and
  // makes it unique.
  static const std::vector<std::string> stems = {
      "🇭🇰 香港",        "🇯🇵 日本",        "🇺🇸 US",           "🇸🇬 新加坡",     "台湾 BGP",
      "[IPLC] HK",       "JP [Premium]",   "Bob's node",       "韩国 {KR}",      "US, Los Angeles",
      "x # y",           "He said \"hi\"", "A 'quoted' one",   "東京#2",         "Café ☕",
      "DE: Frankfurt",   "node\\path",     "100% 高速",        "@home",          "*star",
      "&and",            "!bang",          "? mark",           "- dash",         "中转 → HK",
      "a]b",             "{curly}",        "name: inside",     "username",       "🇬🇧 London, UK",
  };
  return stems;
}

inline const std::vector<std::string>& groupNameStems() {
  static const std::vector<std::string> stems = {
      "🎬 Streaming [HK]", "Bob's picks", "Apple, Inc", "♻️ 自动", "🐟 漏网之鱼", "He said \"go\"",
      "x # y group",        "? odd",       "- dash group", "{braced} grp", "US: West", "🇯🇵 Japan [All]",
  };
  return stems;
}

// Main group names (rules name them, so no comma).
inline const std::vector<std::string>& mainGroupNames() {
  // These names go into the final MATCH rule, so none of them holds a comma.
  static const std::vector<std::string> names = {"🚀 节点选择", "Proxy", "PROXY", "节点选择", "SELECT", "欧姆加速",
                                                 "🚀 Node [Main]"};
  return names;
}

inline std::string informationalName(Dice& dice) {
  static const std::vector<std::string> forms = {"剩余流量：%d.5 GB", "套餐到期：2026-12-%d", "Remaining Traffic: %d GB",
                                                 "Expires: 2026-09-%d", "距离下次重置剩余：%d 天", "Next Reset: %d days"};
  std::string form = dice.pick(forms);
  const auto at = form.find("%d");
  // Fills the one %d of the drawn form with a number from 10 to 28.
  return form.replace(at, 2, std::to_string(10 + dice.below(19)));
}

struct Node {
  std::string name;
  std::string type;
  // Written as an ss proxy on info.example.com, but kept out of realNodes and out of every
  // expected member list.
  bool informational = false;
};

class Writer {
 public:
  // unit is the number of spaces per indentation level, 2 or 4 as drawn in generateSubscription.
  Writer(Dice& dice, int unit) : dice_(dice), unit_(unit) {}

  std::string indent(int levels) const { return std::string(static_cast<size_t>(levels * unit_), ' '); }

  // A comment line now and then: at column 0, at `levels`, or deeper, with
  // text that looks like YAML.
  void maybeComment(std::vector<std::string>& out, int levels, int percent = 15) {
    if (!dice_.chance(percent)) return;
    static const std::vector<std::string> texts = {"# note", "# don't: [x, y]", "# - name: Ghost", "#proxies: [a]",
                                                   "# 备用节点 \"backup\"", "# {name: x}"};
    // A where of 0 puts the comment at column 0, 1 at levels, 2 one level deeper; one time in five
    // a blank line follows.
    const size_t where = dice_.below(3);
    const std::string lead = where == 0 ? "" : indent(levels + static_cast<int>(where) - 1);
    out.push_back(lead + dice_.pick(texts));
    if (dice_.chance(20)) out.emplace_back();
  }

  std::string trailingComment() {
    // One call in ten adds a comment, and half of those put brackets, braces and an apostrophe
    // after the " #".
    if (!dice_.chance(10)) return "";
    return dice_.chance(50) ? " # ok" : " # it's [fine], {really}";
  }

  // The fields of a node besides its name, as key and value text.
  std::vector<std::pair<std::string, std::string>> nodeFields(const Node& node, size_t index) {
    // Servers and ports follow the node's position: index 3 gets n3.example.com and port 446; all
    // informational nodes share info.example.com.
    const std::string server = node.informational ? "info.example.com" : "n" + std::to_string(index) + ".example.com";
    std::vector<std::pair<std::string, std::string>> fields = {{"type", node.type}};
    // A direct node has only its type, with no server or port.
    if (node.type == "direct") return fields;
    fields.emplace_back("server", server);
    fields.emplace_back("port", std::to_string(443 + index));
    if (node.type == "ss") {
      fields.emplace_back("cipher", "aes-128-gcm");
      fields.emplace_back("password", "pw" + std::to_string(index));
    } else if (node.type == "vmess") {
      fields.emplace_back("uuid", "7d1e2c3b-4a5f-4e6d-8c7b-9a0f1e2d3c4b");
      fields.emplace_back("alterId", "0");
      fields.emplace_back("cipher", "auto");
    } else if (node.type == "vless") {
      fields.emplace_back("uuid", "2b1f7c3e-1d2a-4f0e-9c1b-6a7d8e9f0a1b");
      fields.emplace_back("network", "tcp");
      fields.emplace_back("tls", "true");
      fields.emplace_back("flow", "xtls-rprx-vision");
    } else if (node.type == "socks5" || node.type == "http") {
      // The user name before the name (a flow map must not take it for one).
      fields.insert(fields.begin(), {"username", "u" + std::to_string(index)});
      fields.emplace_back("password", "p#" + std::to_string(index));
    } else if (node.type == "wireguard") {
      fields.emplace_back("ip", "172.16.0.2");
      fields.emplace_back("private-key", "eCwEkOM27+1ZijQsFrM447ziCe5Rg41cWn4eTX62WjT=");
      fields.emplace_back("public-key", "Cr8hWlKvtDt7nrvf+f0brNQQzabAqrjfBvas9pmowjo=");
    } else if (node.type == "hysteria") {
      fields.emplace_back("auth-str", "secret-" + std::to_string(index));
      // These values carry their own quotes and are written as given.
      fields.emplace_back("up", "'30 Mbps'");
      fields.emplace_back("down", "'200 Mbps'");
    } else if (node.type == "snell") {
      fields.emplace_back("psk", "psk-" + std::to_string(index));
    } else if (node.type == "ssr") {
      fields.emplace_back("cipher", "aes-256-cfb");
      fields.emplace_back("password", "pw-" + std::to_string(index));
      fields.emplace_back("obfs", "plain");
      fields.emplace_back("protocol", "origin");
    } else if (node.type == "ssh" || node.type == "mieru") {
      fields.emplace_back("username", "user" + std::to_string(index));
      fields.emplace_back("password", "pw-" + std::to_string(index));
      if (node.type == "mieru") fields.emplace_back("transport", "TCP");
    } else {
      // The remaining types, trojan, hysteria2, tuic and anytls, get a password, and tuic also a
      // uuid.
      fields.emplace_back("password", "pw-" + std::to_string(index));
      if (node.type == "tuic") fields.emplace_back("uuid", "00000000-0000-0000-0000-000000000001");
    }
    return fields;
  }

  std::string flowValue(std::string_view value) {
    // In a flow map any value holding '#' is single-quoted; the socks5 and http passwords such as
    // p#3 are the values that hold one.
    if (value.find('#') != std::string_view::npos) return singleQuoted(value);
    return std::string(value);
  }

  void flowNode(std::vector<std::string>& out, const Node& node, size_t index, int levels) {
    auto fields = nodeFields(node, index);
    // The name may land at any of the size+1 positions, already styled for a flow context by
    // scalar.
    const size_t at = dice_.below(fields.size() + 1);
    fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(at), {"name", scalar(dice_, node.name, true)});
    std::string line = indent(levels) + "- {";
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) line += ", ";
      line += fields[i].first + ": " + (fields[i].first == "name" ? fields[i].second : flowValue(fields[i].second));
    }
    // A vless entry sometimes carries a nested flow map, and an anytls entry sometimes leaves a
    // trailing comma before the closing brace.
    if (node.type == "vless" && dice_.chance(60))
      line += ", reality-opts: {public-key: " + std::string(kRealityKey) + ", short-id: 0a1b}";
    if (node.type == "anytls" && dice_.chance(30)) line += ",";
    line += "}" + trailingComment();
    out.push_back(line);
  }

  void blockNode(std::vector<std::string>& out, const Node& node, size_t index, int levels) {
    auto fields = nodeFields(node, index);
    // In block form the name lands among the first three keys at most.
    const size_t at = dice_.below(std::min<size_t>(fields.size() + 1, 3));
    fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(at), {"name", scalar(dice_, node.name, false)});
    for (size_t i = 0; i < fields.size(); ++i) {
      // The first key opens the entry with "- "; later keys line up under it, two spaces in.
      const std::string lead = i == 0 ? indent(levels) + "- " : indent(levels) + "  ";
      std::string value = fields[i].first == "name" ? fields[i].second : fields[i].second;
      if (fields[i].first == "password" && value.find('#') != std::string::npos) value = doubleQuoted(value, false);
      out.push_back(lead + fields[i].first + ": " + value + trailingComment());
      // A comment may follow any key but the first, one level deeper than the dash.
      if (i > 0) maybeComment(out, levels + 1, 5);
    }
    if (node.type == "wireguard" && dice_.chance(60)) {
      // Nested flow maps inside an entry are not entries of their own.
      out.push_back(indent(levels) + "  peers:");
      // The peers list sits one unit deeper and holds a flow map.
      out.push_back(indent(levels) + "  " + indent(1) +
                    "- {server: 162.159.192.1, port: 2480, public-key: Cr8hWlKvtDt7nrvf+f0brNQQzabAqrjfBvas9pmowjo=, "
                    "allowed-ips: ['0.0.0.0/0']}");
    }
    if (node.type == "vless" && dice_.chance(60)) {
      // reality-opts is a block map one unit deeper than the entry's keys.
      out.push_back(indent(levels) + "  reality-opts:");
      out.push_back(indent(levels) + "  " + indent(1) + "public-key: " + std::string(kRealityKey));
      out.push_back(indent(levels) + "  " + indent(1) + "short-id: 0a1b");
    }
  }

 private:
  Dice& dice_;
  int unit_;
};

}  // namespace generator

inline GeneratedSubscription generateSubscription(uint64_t seed) {
  using namespace generator;
  Dice dice(seed);
  const int unit = dice.chance(50) ? 2 : 4;
  Writer w(dice, unit);
  GeneratedSubscription result;
  // About a third of the subscriptions carry the full profile.
  result.serverManaged = dice.chance(35);

  // Names: unique across nodes and groups.
  std::set<std::string> taken = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE"};
  const auto uniqueName = [&](std::string base) {
    std::string name = base;
    // A taken name gets " 2", " 3" and so on: a second "Proxy" becomes "Proxy 2", a third "Proxy
    // 3".
    for (int n = 2; taken.count(name) != 0; ++n) name = base + " " + std::to_string(n);
    taken.insert(name);
    return name;
  };

  static const std::vector<std::string> types = {"ss",     "vmess",  "vless", "trojan", "hysteria2", "tuic",
                                                 "anytls", "socks5", "http",  "direct", "snell",     "ssr",
                                                 "hysteria", "wireguard", "ssh", "mieru"};
  std::vector<Node> nodes;
  // One to ten real nodes; the appended 10+i keeps two nodes from one stem apart even before
  // uniqueName.
  const size_t real = 1 + dice.below(10);
  for (size_t i = 0; i < real; ++i) {
    const auto& stem = dice.pick(nodeNameStems());
    nodes.push_back({uniqueName(stem + " " + std::to_string(10 + i)), dice.pick(types), false});
  }
  // Zero to three informational nodes.
  const size_t informational = dice.below(4);
  for (size_t i = 0; i < informational; ++i) {
    nodes.push_back({uniqueName(informationalName(dice)), "ss", true});
  }
  // The shuffle mixes informational and real nodes, and the position after it is the index that
  // sets each node's server and port.
  dice.shuffle(nodes);
  std::vector<std::string> realNames, infoNames;
  for (const auto& node : nodes) {
    (node.informational ? infoNames : realNames).push_back(node.name);
    if (!node.informational) result.realNodes.insert(node.name);
  }

  // Groups: the first is the main one; a group lists only groups after it.
  struct Plan {
    std::string name;
    std::vector<std::string> members;
    bool providers = false;
  };
  std::vector<Plan> plans;
  // One to five groups; a repeated OM-AI gets a numeric suffix from uniqueName.
  const size_t groupCount = 1 + dice.below(5);
  for (size_t g = 0; g < groupCount; ++g) {
    std::string name = g == 0 ? uniqueName(dice.pick(mainGroupNames()))
                              : uniqueName(dice.chance(15) ? std::string("OM-AI") : dice.pick(groupNameStems()));
    plans.push_back({name, {}, false});
  }
  bool needsProvider = false;
  for (size_t g = 0; g < plans.size(); ++g) {
    auto& plan = plans[g];
    // Shapes for groups after the first: 0 lists only informational nodes, 1 only undeclared
    // names, 2 one informational node plus the provider. Shapes 0 and 2 need informational nodes
    // and fall through to the mixed list without them, as does the first group.
    const size_t shape = dice.below(10);
    if (g > 0 && shape == 0 && !infoNames.empty()) {
      plan.members = infoNames;  // informational only
    } else if (g > 0 && shape == 1) {
      plan.members = {"[Offline] Gone 1", "Gone 2"};  // nothing the subscription declares
    } else if (g > 0 && shape == 2 && !infoNames.empty()) {
      plan.members = {infoNames.front()};
      plan.providers = true;
      needsProvider = true;
    } else {
      for (const auto& name : realNames) {
        if (dice.chance(70)) plan.members.push_back(name);
      }
      for (size_t later = g + 1; later < plans.size(); ++later) {
        // Only later groups are inserted, at the front, so no group can reach itself through its
        // members.
        if (dice.chance(40)) plan.members.insert(plan.members.begin(), plans[later].name);
      }
      if (dice.chance(40)) plan.members.push_back("DIRECT");
      if (dice.chance(10)) plan.members.push_back("REJECT");
      for (const auto& name : infoNames) {
        // Informational names land at drawn positions among the members.
        if (dice.chance(50)) plan.members.insert(plan.members.begin() + static_cast<std::ptrdiff_t>(dice.below(plan.members.size() + 1)), name);
      }
      // An undeclared name, which normalization must drop.
      if (dice.chance(30)) plan.members.push_back("[Gone] " + std::to_string(g));
      // A mixed list that drew nothing gets the first real node; realNames is never empty, since
      // at least one real node is made.
      if (plan.members.empty()) plan.members.push_back(realNames.front());
    }
  }
  for (const auto& plan : plans) {
    GeneratedGroup group{plan.name, {}, plan.providers};
    for (const auto& member : plan.members) {
      // Members are kept in order when they are a real node, a group, DIRECT or REJECT;
      // informational and undeclared names drop out.
      const bool isGroup = std::any_of(plans.begin(), plans.end(), [&](const Plan& p) { return p.name == member; });
      if (result.realNodes.count(member) != 0 || isGroup || member == "DIRECT" || member == "REJECT") {
        group.expectedMembers.push_back(member);
      }
    }
    // Shape 1 lists two undeclared names, nothing survives, and DIRECT is expected alone; a
    // provider group of shape 2 expects an empty list instead.
    if (group.expectedMembers.empty() && !plan.providers) group.expectedMembers.push_back("DIRECT");
    result.groups.push_back(std::move(group));
  }

  // Sections.
  std::vector<std::vector<std::string>> sections;
  const auto section = [&](std::vector<std::string> lines) { sections.push_back(std::move(lines)); };

  {  // proxies
    std::vector<std::string> lines;
    lines.push_back(dice.chance(20) ? "proxies: # nodes" : (dice.chance(10) ? "\"proxies\":" : "proxies:"));
    // List items sit at the key's column a quarter of the time, otherwise one unit deeper.
    const int levels = dice.chance(25) ? 0 : 1;
    for (size_t i = 0; i < nodes.size(); ++i) {
      w.maybeComment(lines, levels);
      if (dice.chance(55)) {
        w.flowNode(lines, nodes[i], i, levels);
      } else {
        w.blockNode(lines, nodes[i], i, levels);
      }
    }
    section(std::move(lines));
  }

  {  // proxy-groups
    std::vector<std::string> lines;
    lines.push_back(dice.chance(15) ? "proxy-groups: # groups" : "proxy-groups:");
    const int levels = dice.chance(25) ? 0 : 1;
    static const std::vector<std::string> groupTypes = {"select", "url-test", "fallback", "load-balance"};
    for (const auto& plan : plans) {
      w.maybeComment(lines, levels);
      // The first plan is always a select group; other types get a url and interval.
      const std::string type = &plan == &plans.front() ? "select" : dice.pick(groupTypes);
      std::vector<std::string> extra;
      if (type != "select") extra = {"url: 'https://www.gstatic.com/generate_204'", "interval: 300"};
      // Names the proxy-providers entry that needsProvider adds further down.
      if (plan.providers) extra.push_back("use: [panel]");
      // Flow entries shuffle their fields, so the name need not come first.
      if (dice.chance(45)) {  // a flow entry
        std::vector<std::string> fields = {"name: " + scalar(dice, plan.name, true), "type: " + type};
        std::string list = "proxies: [";
        for (size_t i = 0; i < plan.members.size(); ++i) list += (i ? ", " : "") + scalar(dice, plan.members[i], true);
        fields.push_back(list + "]");
        for (const auto& e : extra) fields.push_back(e);
        dice.shuffle(fields);
        std::string line = w.indent(levels) + "- {";
        for (size_t i = 0; i < fields.size(); ++i) line += (i ? ", " : "") + fields[i];
        lines.push_back(line + "}" + w.trailingComment());
        continue;
      }
      std::vector<std::string> keys = {"name: " + scalar(dice, plan.name, false), "type: " + type};
      for (const auto& e : extra) keys.push_back(e);
      // Block keys are shuffled too, so an entry may open with type or url.
      dice.shuffle(keys);
      const std::string keyLead = w.indent(levels) + "  ";
      for (size_t i = 0; i < keys.size(); ++i) lines.push_back((i == 0 ? w.indent(levels) + "- " : keyLead) + keys[i]);
      if (dice.chance(35)) {
        std::string list = keyLead + "proxies: [";
        for (size_t i = 0; i < plan.members.size(); ++i) list += (i ? ", " : "") + scalar(dice, plan.members[i], true);
        lines.push_back(list + "]" + w.trailingComment());
        continue;
      }
      lines.push_back(keyLead + (dice.chance(25) ? "proxies: # members" : "proxies:"));
      // Compact lists put their dashes at the key's column, otherwise one unit deeper; comments,
      // column-0 notes and blank lines are scattered between the items.
      const bool compact = dice.chance(40);
      const std::string itemLead = keyLead + (compact ? "" : w.indent(1));
      for (const auto& member : plan.members) {
        if (dice.chance(12)) lines.push_back(itemLead + "# " + (dice.chance(50) ? "backups" : "it's \"here\""));
        if (dice.chance(6)) lines.push_back("# column-0 note");
        if (dice.chance(5)) lines.emplace_back();
        lines.push_back(itemLead + "- " + scalar(dice, member, false) + w.trailingComment());
      }
    }
    section(std::move(lines));
  }

  // The provider section is written only when some group uses it.
  if (needsProvider) {
    section({"proxy-providers:", w.indent(1) + "panel:", w.indent(2) + "type: file",
             w.indent(2) + "path: ./providers/panel.yaml"});
  }

  // The local keys, in the spellings a subscription may use.
  static const std::vector<std::vector<std::string>> localKeys = {
      {"mixed-port: 7890"},
      {"\"mixed-port\": 7890"},
      {"port : 7890"},
      {"'socks-port': 7891"},
      {"allow-lan: true"},
      {"allow-lan : true # LAN"},
      {"bind-address: '*'"},
      {"\"external-controller\": 0.0.0.0:9090"},
      {"external-controller : 0.0.0.0:9090"},
      {"? external-controller", ": 0.0.0.0:9090"},
      {"? \"external-controller-tls\"", ": 0.0.0.0:9443"},
      {"\"external\\x2Dcontroller\": 0.0.0.0:9091"},
      {"external-controller-unix: mihomo.sock"},
      {"secret: \"panel\""},
      {"'secret' : panel"},
      {"external-controller-cors: {allow-origins: ['*'], allow-private-network: true}"},
      {"external-controller-cors:", "  allow-origins:", "    - '*'", "  allow-private-network: true"},
      {"external-ui: ui", "external-ui-url: https://ui.example.com/ui.zip"},
      {"authentication:", "  - \"user:pass\""},
      {"listeners:", "- name: open-in", "  type: mixed", "  port: 10808", "  listen: 0.0.0.0"},
      {"mode: global"},
      {"mode : direct"},
      {"log-level: debug"},
  };
  std::vector<std::vector<std::string>> picked;
  std::set<std::string> usedKeys;
  // Up to six draws; a key already used is skipped, so fewer entries may come out.
  for (size_t i = 0, count = dice.below(7); i < count; ++i) {
    const auto& entry = dice.pick(localKeys);
    // One spelling per key: the subscription itself never holds a key twice.
    std::string key = entry.front();
    // The first match wins, so order matters: mixed-port and socks-port precede port, and the
    // specific external-controller keys and external-ui precede external. That last entry then
    // stands for the plain, escaped and "?" spellings of external-controller, so only one of them
    // is kept. For example "'socks-port': 7891" maps to socks-port, not port.
    for (const char* known : {"mixed-port", "socks-port", "port", "allow-lan", "bind-address", "external-controller-tls",
                              "external-controller-unix", "external-controller-cors", "external-ui", "authentication",
                              "listeners", "mode", "log-level", "secret", "external"}) {
      if (key.find(known) != std::string::npos) {
        key = known;
        break;
      }
    }
    if (usedKeys.insert(key).second) picked.push_back(entry);
  }
  for (auto& lines : picked) section(std::move(lines));

  // dns is written always for a server-managed subscription and half the time otherwise; its DoH
  // address holds '#' and is single-quoted.
  if (result.serverManaged || dice.chance(50)) {
    std::vector<std::string> dns = {"dns:", w.indent(1) + "enable: true"};
    w.maybeComment(dns, 1, 40);
    dns.push_back(w.indent(1) + "nameserver:");
    dns.push_back(w.indent(2) + "- 223.5.5.5");
    dns.push_back(w.indent(2) + "- 'https://doh.example.com/dns-query#h3=true'");
    section(std::move(dns));
  }

  const std::string mainGroup = plans.front().name;
  // The whole "MATCH,<group>" rule goes through scalar, so it may come out quoted.
  const auto ruleTarget = [&](const std::string& target) { return scalar(dice, "MATCH," + target, false); };
  if (result.serverManaged) {
    section({"tun:", w.indent(1) + "enable: false", w.indent(1) + "stack: system"});
    section({"sniffer:", w.indent(1) + "enable: true"});
    if (dice.chance(50)) {
      section({"rule-providers:", w.indent(1) + "cn:", w.indent(2) + "type: http", w.indent(2) + "behavior: domain",
               w.indent(2) + "format: mrs", w.indent(2) + "url: https://rules.example.com/cn.mrs",
               w.indent(2) + "path: ./ruleset/cn.mrs", w.indent(2) + "interval: 86400"});
    } else {
      // The flow form puts a column-0 comment between the section key and its only entry.
      section({"rule-providers: # providers", "# a note", w.indent(1) +
               "cn: {type: file, behavior: domain, format: mrs, path: ./ruleset/cn.mrs}"});
    }
    section({"rules:", w.indent(1) + "- RULE-SET,cn,DIRECT", w.indent(1) + "- GEOIP,CN,DIRECT",
             w.indent(1) + "- " + ruleTarget(mainGroup)});
    section({dice.chance(50) ? "geo-auto-update: true" : "geo-auto-update: false"});
  } else if (dice.chance(60)) {
    section({"rules:", "- DOMAIN-SUFFIX,example.org," + std::string("DIRECT"), "- " + ruleTarget(mainGroup)});
  }

  // Top-level sections come out in drawn order.
  dice.shuffle(sections);
  std::vector<std::string> lines;
  if (dice.chance(20)) lines.push_back("# generated by the panel: \"test\" [1]");
  // An optional leading marker, which opens the first document.
  if (dice.chance(15)) lines.push_back(dice.chance(50) ? "---" : "--- # document");
  for (const auto& s : sections) {
    for (const auto& line : s) lines.push_back(line);
    if (dice.chance(25)) lines.emplace_back();
    if (dice.chance(10)) lines.push_back("# between sections");
  }
  // The tail: 0 adds an end marker and a controller line after it, 1 a second document with a
  // controller and a port, 2 a lone end marker, 3 to 5 nothing. No line of any tail belongs to the
  // first document.
  const size_t tail = dice.below(6);
  if (tail == 0) {
    lines.push_back("...");
    lines.push_back("external-controller: 0.0.0.0:9999");
  } else if (tail == 1) {
    lines.push_back("---");
    lines.push_back("external-controller: 0.0.0.0:9999");
    lines.push_back("port: 1");
  } else if (tail == 2) {
    lines.push_back("...");
  }

  std::string text;
  // One line ending for every line, the last included: CR LF one time in five.
  const std::string end = dice.chance(20) ? "\r\n" : "\n";
  // A byte order mark one time in ten, ahead of the first line.
  if (dice.chance(10)) text += "\xEF\xBB\xBF";
  for (const auto& line : lines) text += line + end;
  result.text = std::move(text);
  return result;
}

}  // namespace omra::test
