// Ordinary YAML that panels write, each shape normalized on the local-fallback
// road and read by the stand-in core's own checks: the core accepts it and
// every group keeps the members the user expects.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "config/subscription_normalization.h"
#include "core_reader.h"
#include "support/memory_log.h"

namespace omra {
namespace {

using Members = std::map<std::string, std::vector<std::string>>;

struct ShapeCase {
  std::string name;
  std::string text;
  Members groups;  // the subscription's groups and their members after normalization
};

Members groupMembers(const standin::CoreConfig& config) {
  Members out;
  for (const auto& group : config.groups) out[group.name] = group.members;
  return out;
}

const std::string kNodes =
    "proxies:\n"
    "  - {name: \"[IPLC] HK 01\", type: ss, server: hk.example.com, port: 443, cipher: aes-128-gcm, password: a}\n"
    "  - {name: JP 02, type: trojan, server: jp.example.com, port: 443, password: b}\n"
    "  - {name: \"剩余流量：12 GB\", type: ss, server: info.example.com, port: 443, cipher: aes-128-gcm, password: i}\n"
    "  - {name: \"套餐到期：2026-12-31\", type: ss, server: info.example.com, port: 443, cipher: aes-128-gcm, password: i}\n";

TEST(SubscriptionShapes, NormalizeIntoWhatTheCoreAcceptsWithTheExpectedGroups) {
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
  const test::CoreReader core;
  for (const auto& c : cases) {
    const auto out = fallbackNormalizedConfigText(c.text, false, "rule", "", "0123456789abcdef");
    const auto load = core.read(out);
    ASSERT_TRUE(load.config) << c.name << "\n" << test::CoreReader::problems(load) << "\n" << out;
    auto groups = groupMembers(*load.config);
    if (c.groups.count("OM-AI-2") == 0) {
      for (const auto* generated : {"OM-AI", "OM-Google", "OM-Apple", "OM-Microsoft", "OM-Streaming"}) {
        groups.erase(generated);
      }
    }
    EXPECT_EQ(groups, c.groups) << c.name << "\n" << out;
  }
}

// The core's own example configuration declares nodes in block style under
// "proxies: # socks5", a column-0 comment among them, groups naming nodes,
// groups, built-ins and one undeclared node. Every declared member stays, on
// both roads.
TEST(SubscriptionShapes, CoreExampleConfigurationKeepsEveryDeclaredMember) {
  const auto text = test::readText(std::filesystem::path(OMRA_SOURCE_DIR) / "tests/config/fixtures/mihomo_example_config.yaml");
  const YAML::Node input = YAML::Load(text);
  std::set<std::string> declared = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE"};
  for (const auto& proxy : input["proxies"]) declared.insert(proxy["name"].Scalar());
  for (const auto& group : input["proxy-groups"]) declared.insert(group["name"].Scalar());
  Members expected;
  for (const auto& group : input["proxy-groups"]) {
    auto& members = expected[group["name"].Scalar()];
    for (const auto& member : group["proxies"]) {
      if (declared.count(member.Scalar()) != 0) members.push_back(member.Scalar());
    }
  }
  ASSERT_EQ(expected.size(), 7u);
  ASSERT_EQ(expected["Proxy"], (std::vector<std::string>{"ss1", "ss2", "auto"}));  // "vmess1" is declared nowhere

  test::MemoryLog log;
  const std::string secret = "0123456789abcdef";
  const auto server = normalizedConfigText(text, false, std::nullopt, {"rule", "", secret}, log);
  EXPECT_EQ(log.messages().back(), "native.config.source: xboard-mihomo2026");
  const auto fallback = fallbackNormalizedConfigText(text, false, "rule", "", secret);
  for (const auto* out : {&server, &fallback}) {
    const auto documents = YAML::LoadAll(*out);
    ASSERT_EQ(documents.size(), 1u);
    Members kept;
    std::set<std::string> nodes;
    for (const auto& proxy : documents[0]["proxies"]) nodes.insert(proxy["name"].Scalar());
    EXPECT_EQ(nodes.size(), 30u);
    for (const auto& group : documents[0]["proxy-groups"]) {
      auto& members = kept[group["name"].Scalar()];
      for (const auto& member : group["proxies"]) members.push_back(member.Scalar());
    }
    for (const auto& [name, members] : expected) EXPECT_EQ(kept[name], members) << name;
    // No key is written twice, and the local settings hold.
    const auto load = test::CoreReader().read(*out);
    EXPECT_EQ(load.fatal.find("already defined"), std::string::npos) << load.fatal;
    EXPECT_EQ(documents[0]["external-controller"].Scalar(), "127.0.0.1:34212");
    EXPECT_FALSE(documents[0]["external-controller-tls"]);
    EXPECT_FALSE(documents[0]["external-controller-unix"]);
    EXPECT_FALSE(documents[0]["listeners"]);
  }
}

}  // namespace
}  // namespace omra
