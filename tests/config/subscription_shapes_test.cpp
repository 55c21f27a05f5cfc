// Ordinary YAML that panels write, each shape normalized on the local-fallback
// road and read by the stand-in core's own checks: the core accepts it and
// every group keeps the members the user expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "config/subscription_normalization.h"
#include "core_reader.h"
#include "support/memory_log.h"

namespace omra {
namespace {

using Members = std::map<std::string, std::vector<std::string>>;

// Each case holds a name for the failure report, the subscription text, and the groups with their
// members in order as the core should read them.
struct ShapeCase {
  std::string name;
  std::string text;
  Members groups;  // the subscription's groups and their members after normalization
};

// The result is keyed by group name, so group order is not compared but member order within a
// group is. A repeated group name would keep only its last member list.
Members groupMembers(const standin::CoreConfig& config) {
  Members out;
  for (const auto& group : config.groups) out[group.name] = group.members;
  return out;
}

// These are two real nodes and two informational entries; the cases expect the informational ones
// to disappear from every group.
const std::string kNodes =
    "proxies:\n"
    "  - {name: \"[IPLC] HK 01\", type: ss, server: hk.example.com, port: 443, cipher: aes-128-gcm, password: a}\n"
    "  - {name: JP 02, type: trojan, server: jp.example.com, port: 443, password: b}\n"
    "  - {name: \"剩余流量：12 GB\", type: ss, server: info.example.com, port: 443, cipher: aes-128-gcm, password: i}\n"
    "  - {name: \"套餐到期：2026-12-31\", type: ss, server: info.example.com, port: 443, cipher: aes-128-gcm, password: i}\n";

TEST(SubscriptionShapes, NormalizeIntoWhatTheCoreAcceptsWithTheExpectedGroups) {
  // Undeclared names such as Gone are dropped. A group left with only informational members gets
  // DIRECT alone. A group that uses a provider stays empty instead. The quoted, escaped and
  // apostrophe cases check that the list is split at the right commas. In the case that already
  // has an OM-AI group, the expected map also lists OM-AI-2 and the other generated service
  // groups, since the user's OM-AI is kept.
  const std::vector<ShapeCase> cases = {
      {"a \"]\" inside a quoted name of a flow list",
       kNodes + "proxy-groups:\n  - {name: Proxy, type: select, proxies: [\"[IPLC] HK 01\", \"JP 02\", Gone]}\n",
       {{"Proxy", {"[IPLC] HK 01", "JP 02"}}}},
      {"a group of informational pseudo-nodes only, flow and block",
       kNodes + "proxy-groups:\n  - {name: Proxy, type: select, proxies: [Info, JP 02]}\n"
                "  - {name: Info, type: select, proxies: [\"剩余流量：12 GB\", \"套餐到期：2026-12-31\"]}\n"
                "  - name: Info 2\n    type: select\n    proxies:\n      - 剩余流量：12 GB\n      - 套餐到期：2026-12-31\n"
                "  - name: Info 3\n    type: select\n    proxies: [剩余流量：12 GB]\n",
       {{"Proxy", {"Info", "JP 02"}}, {"Info", {"DIRECT"}}, {"Info 2", {"DIRECT"}}, {"Info 3", {"DIRECT"}}}},
      {"an emptied group that uses a proxy provider stays without members",
       kNodes + "proxy-providers:\n  panel: {type: file, path: ./panel.yaml}\n"
                "proxy-groups:\n  - name: Proxy\n    type: select\n    use: [panel]\n    proxies:\n"
                "      - 剩余流量：12 GB\n",
       {{"Proxy", {}}}},
      {"a comment line inside a compact block list",
       kNodes + "proxy-groups:\n- name: Proxy\n  type: select\n  proxies:\n  - \"[IPLC] HK 01\"\n  # backups\n  - Gone\n"
                "  - JP 02\n",
       {{"Proxy", {"[IPLC] HK 01", "JP 02"}}}},
      {"a comment after proxies: in the group and in the section header",
       "proxies: # nodes\n  - name: A\n    type: socks5\n    server: a.example.com\n    port: 1080\n"
       "proxy-groups: # groups\n  - name: Proxy\n    type: select\n    proxies: # members\n      - A\n      - Gone\n",
       {{"Proxy", {"A"}}}},
      {"an apostrophe inside an unquoted list item",
       "proxies:\n  - {name: Bob's node, type: socks5, server: b.example.com, port: 1080}\n"
       "  - {name: A, type: socks5, server: a.example.com, port: 1080}\n"
       "proxy-groups:\n  - {name: Proxy, type: select, proxies: [Bob's node, A, Gone]}\n",
       {{"Proxy", {"Bob's node", "A"}}}},
      {"a column-0 comment inside proxy-groups before an existing service group",
       kNodes + "proxy-groups:\n  - {name: Proxy, type: select, proxies: [JP 02]}\n# service groups\n"
                "  - {name: OM-AI, type: select, proxies: [Proxy]}\n",
       {{"Proxy", {"JP 02"}},
        {"OM-AI", {"Proxy"}},
        {"OM-AI-2", {"Proxy", "DIRECT"}},
        {"OM-Google", {"Proxy", "DIRECT"}},
        {"OM-Apple", {"DIRECT", "Proxy"}},
        {"OM-Microsoft", {"DIRECT", "Proxy"}},
        {"OM-Streaming", {"Proxy", "DIRECT"}}}},
      {"username before name in a flow map",
       "proxies:\n  - {type: socks5, username: u4, name: X, server: x.example.com, port: 1080, password: p}\n"
       "proxy-groups:\n  - {name: Proxy, type: select, proxies: [X]}\n",
       {{"Proxy", {"X"}}}},
      {"an escaped quote inside a flow-list item",
       "proxies:\n  - {name: \"A \\\"quoted\\\" node, 1\", type: socks5, server: a.example.com, port: 1080}\n"
       "  - {name: B, type: socks5, server: b.example.com, port: 1080}\n"
       "proxy-groups:\n  - {name: Proxy, type: select, proxies: [\"A \\\"quoted\\\" node, 1\", B]}\n",
       {{"Proxy", {"A \"quoted\" node, 1", "B"}}}},
  };
  // The core reader runs the core's own checks on the output, so a case fails if the core would
  // refuse the normalized text.
  const test::CoreReader core;
  for (const auto& c : cases) {
    // Every case goes through the local fallback normalization with the same fixed arguments.
    const auto out = fallbackNormalizedConfigText(c.text, false, "rule", "", "0123456789abcdef");
    const auto load = core.read(out);
    // A failed load ends the test at once and prints the core's problems and the output, because
    // the group comparison would mean nothing without a config.
    ASSERT_TRUE(load.config) << c.name << "\n" << test::CoreReader::problems(load) << "\n" << out;
    auto groups = groupMembers(*load.config);
    // The generated service groups are erased from the comparison unless the case expects OM-AI-2.
    // Only that one case, with an existing OM-AI, checks them; every other case compares the
    // subscription's own groups.
    if (c.groups.count("OM-AI-2") == 0) {
      for (const auto* generated : {"OM-AI", "OM-Google", "OM-Apple", "OM-Microsoft", "OM-Streaming"}) {
        groups.erase(generated);
      }
    }
    EXPECT_EQ(groups, c.groups) << c.name << "\n" << out;
  }
}

// A `dns` outbound has no server and no port and is no node to choose; both
// roads keep it as written, and the core accepts it.
TEST(SubscriptionShapes, DnsOutboundIsKeptAsWrittenOnBothRoads) {
  // The dns entry is in block form with only a name and a type, next to an ordinary flow entry,
  // and a group lists both.
  const std::string nodes =
      "proxies:\n"
      "  - {name: HK 01, type: ss, server: hk.example.com, port: 443, cipher: aes-128-gcm, password: a}\n"
      "  - name: dns-out\n    type: dns\n"
      "proxy-groups:\n  - {name: Proxy, type: select, proxies: [HK 01, dns-out]}\n";
  // This text carries tun, sniffer, dns, rule providers and rules ahead of the nodes, to go down
  // the server-managed road. The fallback input holds only the nodes.
  const std::string serverManaged =
      "tun:\n  enable: true\nsniffer:\n  enable: true\ndns:\n  enable: true\n  nameserver: [223.5.5.5]\n"
      "rule-providers:\n  private: {type: file, behavior: domain, format: mrs, path: ./ruleset/private.mrs}\n"
      "rules:\n  - RULE-SET,private,DIRECT\n  - MATCH,Proxy\ngeo-auto-update: true\n" + nodes;
  const test::CoreReader core;
  for (const auto& [road, input] : {std::pair<std::string, std::string>{"server-managed", serverManaged},
                                    {"fallback", nodes}}) {
    test::MemoryLog log;
    // Both inputs go through the same call with the same arguments. The log is collected in memory
    // and not checked.
    const auto out = normalizedConfigText(input, false, std::nullopt, {"rule", "", "0123456789abcdef"}, log);
    // The block entry has to survive byte for byte, with no server or port added and no change to
    // its form.
    EXPECT_NE(out.find("  - name: dns-out\n    type: dns\n"), std::string::npos) << road << "\n" << out;
    const auto load = core.read(out);
    ASSERT_TRUE(load.config) << road << "\n" << test::CoreReader::problems(load) << "\n" << out;
    const auto& proxies = load.config->proxies;
    // The entry is looked up by name among the proxies the core parsed, so it must exist there,
    // not only in the text.
    const auto dns = std::find_if(proxies.begin(), proxies.end(), [](const auto& p) { return p.name == "dns-out"; });
    ASSERT_NE(dns, proxies.end()) << road;
    EXPECT_EQ(dns->type, "dns");
    // dns-out stays a group member after HK 01, in order, on both roads.
    EXPECT_EQ(groupMembers(*load.config)["Proxy"], (std::vector<std::string>{"HK 01", "dns-out"})) << road;
  }
}

}  // namespace
}  // namespace omra
