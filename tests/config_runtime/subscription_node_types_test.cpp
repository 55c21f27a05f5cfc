// A subscription with every node type the panel's Clash.Meta format writes
// goes through the update (normalization, the core's check, the running
// core) into the node list; a node of a type the core lacks is named.
#include <gtest/gtest.h>

#include "config/unsupported_proxy_type.h"
#include "config_world.h"

namespace omra {
namespace {

using test::ConfigWorld;

// The proxies as the panel writes them (standins/panel/every-node-type.json
// through the panel stand-in), with informational copies in front.
constexpr const char* kPanelNodes = R"(proxies:
    - { name: '剩余流量：200 GB', type: socks5, server: 127.0.0.1, port: 1080, udp: true, username: u, password: u }
    - { name: '[vless]套餐到期：2100-01-01', type: socks5, server: 127.0.0.1, port: 1080, udp: true, username: u, password: u }
    - { name: 过滤掉2条线路, type: socks5, server: 127.0.0.1, port: 1080, udp: true, username: u, password: u }
    - { name: '香港 01', type: socks5, server: 127.0.0.1, port: 1080, udp: true, username: u, password: u }
    - { name: 'VLESS REALITY', type: vless, server: 192.0.2.20, port: 443, uuid: 3b1f8e2a-6c4d-4e5f-9a7b-1c2d3e4f5a6b, alterId: 0, cipher: auto, udp: true, flow: xtls-rprx-vision, encryption: none, tls: true, skip-cert-verify: false, servername: www.example.com, reality-opts: { public-key: jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0, short-id: 0123abcd }, client-fingerprint: chrome, network: tcp }
    - { name: 'VLESS xhttp', type: vless, server: 192.0.2.21, port: 443, uuid: 3b1f8e2a-6c4d-4e5f-9a7b-1c2d3e4f5a6b, alterId: 0, cipher: auto, udp: true, flow: null, encryption: mlkem768x25519plus.native.0rtt.jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0, tls: true, skip-cert-verify: false, servername: vl.omra.example, ech-opts: { enable: true, config: AEX+DQBBpQAgACB/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAEAAEAAQASY2xvdWRmbGFyZS1lY2guY29tAAA= }, network: xhttp, xhttp-opts: { path: /xh, host: vl.omra.example, mode: auto } }
    - { name: 'Hysteria2 01', server: 192.0.2.22, port: 20000, sni: hy.omra.example, up: 100, down: 200, skip-cert-verify: false, ports: 20000-20100, hop-interval: 30, type: hysteria2, password: 3b1f8e2a-6c4d-4e5f-9a7b-1c2d3e4f5a6b, obfs: salamander, obfs-password: obfs-secret }
    - { name: 'TUIC 01', type: tuic, server: 192.0.2.23, port: 8443, udp: true, uuid: 3b1f8e2a-6c4d-4e5f-9a7b-1c2d3e4f5a6b, password: 3b1f8e2a-6c4d-4e5f-9a7b-1c2d3e4f5a6b, skip-cert-verify: false, sni: tuic.omra.example, alpn: [h3], congestion-controller: bbr, udp-relay-mode: native }
    - { name: 'AnyTLS 01', type: anytls, server: 192.0.2.24, port: 443, password: 3b1f8e2a-6c4d-4e5f-9a7b-1c2d3e4f5a6b, udp: true, sni: any.omra.example, skip-cert-verify: true, ech-opts: { enable: true, query-server-name: ech.omra.example } }
    - { name: 'Mieru 01', type: mieru, server: 192.0.2.25, port: 2999, username: 3b1f8e2a-6c4d-4e5f-9a7b-1c2d3e4f5a6b, password: 3b1f8e2a-6c4d-4e5f-9a7b-1c2d3e4f5a6b, transport: TCP }
    - { name: 'Trojan gRPC', type: trojan, server: 192.0.2.26, port: 443, password: 3b1f8e2a-6c4d-4e5f-9a7b-1c2d3e4f5a6b, udp: true, skip-cert-verify: false, sni: tr.omra.example, network: grpc, grpc-opts: { grpc-service-name: tr } }
    - { name: 'SS obfs', type: ss, server: 192.0.2.27, port: 8388, cipher: aes-128-gcm, password: 3b1f8e2a-6c4d-4e5f-9a7b-1c2d3e4f5a6b, udp: true, plugin: obfs, plugin-opts: { mode: http, host: www.bing.com } }
)";

// The nine entries of kPanelNodes that must reach the node list: the socks5 node plus one node for
// each other type the panel writes. Only membership is checked, so the order here does not matter.
const std::vector<std::string> kRealNodes = {"香港 01",   "VLESS REALITY", "VLESS xhttp", "Hysteria2 01", "TUIC 01",
                                             "AnyTLS 01", "Mieru 01",      "Trojan gRPC", "SS obfs"};
// The first three entries of kPanelNodes. They are valid socks5 proxies and groupsOf(all) makes
// them members of every group, yet the first test expects none of them in the node list.
const std::vector<std::string> kInformational = {"剩余流量：200 GB", "[vless]套餐到期：2100-01-01", "过滤掉2条线路"};

// Builds the YAML tail that follows the proxies. It has a select group OMRA, a url-test group and
// a fallback group over the given names, and one MATCH rule sending everything to OMRA. The result
// must come after a proxies block whose entries define every name passed in.
std::string groupsOf(const std::vector<std::string>& names) {
  std::string members;
  // Joins the names as single-quoted, comma-separated YAML scalars. For example {"a", "b"} gives
  // 'a', 'b', because only the first name goes without the leading comma. The quotes keep names
  // with spaces, brackets or double quotes as one scalar.
  for (const auto& name : names) members += (members.empty() ? "'" : ", '") + name + "'";
  // OMRA names the two automatic groups and DIRECT ahead of the nodes. Those two groups list only
  // the nodes, so no group refers back to OMRA or to itself.
  return "proxy-groups:\n    - { name: OMRA, type: select, proxies: [自动选择, 故障转移, DIRECT, " + members +
         "] }\n    - { name: 自动选择, type: url-test, proxies: [" + members +
         "], url: 'http://www.gstatic.com/generate_204', interval: 300, tolerance: 50 }\n"
         "    - { name: 故障转移, type: fallback, proxies: [" + members +
         "], url: 'http://www.gstatic.com/generate_204', interval: 300 }\nrules:\n    - 'MATCH,OMRA'\n";
}

// Real time, because the update ends by running the core and the node list is read from its
// controller. expectCore also makes sure no core left from an earlier test answers instead.
TEST(SubscriptionNodeTypes, EveryTypeOfThePanelRunsAndReachesTheNodeList) {
  ConfigWorld world(ConfigWorld::Time::Real);
  world.expectCore();
  std::vector<std::string> all = kInformational;
  all.insert(all.end(), kRealNodes.begin(), kRealNodes.end());
  // A single scripted answer, which the server repeats for any further request. Its groups include
  // the informational names, so those are referenced by groups and still must not become choices.
  world.server.answer({{200, std::string(kPanelNodes) + groupsOf(all), {}}});
  auto result = world.updateSubscription(Json::array({test::kServiceSubscription}));
  ASSERT_TRUE(result.ok()) << result.error().description();

  // getServers asks the running core through NodeSelection, so this reflects what the core loaded,
  // not what was written to disk.
  const Json servers = world.getServers();
  ASSERT_TRUE(servers.is_object()) << servers;
  for (const auto& name : kRealNodes) EXPECT_TRUE(servers.contains(name)) << name << "\n" << servers.dump();
  // The panel's informational copies are no choice.
  for (const auto& name : kInformational) EXPECT_FALSE(servers.contains(name)) << name << "\n" << servers.dump();
  // The stored configuration is decrypted to check that normalization kept the nested transport
  // options of the VLESS nodes and did not drop them.
  const std::string config = world.decrypted(world.locations.protectedConfigURL);
  EXPECT_NE(config.find("xhttp-opts"), std::string::npos);
  EXPECT_NE(config.find("reality-opts"), std::string::npos);
}

// Virtual time is enough here, because the update stops at the core's check and never starts the
// core.
TEST(SubscriptionNodeTypes, ANodeOfATypeTheCoreLacksIsNamedAndNothingChanges) {
  ConfigWorld world(ConfigWorld::Time::Virtual);
  // An earlier configuration on disk, so the unchanged-files check below compares real sizes and
  // hashes rather than "<missing>" markers.
  world.storage.writeProtectedData("earlier raw\n", world.locations.protectedRawConfigURL);
  world.storage.writeProtectedString("earlier config\n", world.locations.protectedConfigURL);
  world.storage.writeProtectedString("earlier config\n", world.locations.lastGoodProtectedConfigURL);
  test::writeText(world.locations.configYamlURL, "earlier runtime\n");
  // Snapshot of all five files an update may touch, taken before the request.
  const auto before = world.configurationFiles();
  // A panel's own template may carry a type this core does not have.
  const std::string body = std::string(kPanelNodes) +
                           "    - { name: '新 \"节点\"', type: naive, server: 192.0.2.30, port: 443, username: u }\n" +
                           groupsOf({"香港 01", "新 \"节点\""});
  // The extra node is also a member of the groups, so the configuration is otherwise complete and
  // the unknown type is the only thing that can fail.
  world.server.answer({{200, body, {}}});
  auto result = world.updateSubscription(Json::array({test::kServiceSubscription}));
  ASSERT_FALSE(result.ok());
  // 43 is the same code the update test expects for a failed core check, not a status from the
  // server.
  EXPECT_EQ(result.error().code(), 43);
  // The expected text is built from the node's name exactly as it appears, inner double quotes
  // included, together with its type naive.
  EXPECT_EQ(result.error().description(), unsupportedProxyMessage({"新 \"节点\"", "naive"}));
  EXPECT_EQ(world.configurationFiles(), before);
}

}  // namespace
}  // namespace omra
