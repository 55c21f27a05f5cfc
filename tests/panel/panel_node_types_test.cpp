// The node types of the panel's Clash.Meta format (VLESS with REALITY, ECH,
// xhttp and encryption, Hysteria 2, TUIC, AnyTLS, Mieru, Trojan over gRPC,
// Shadowsocks with a plugin) as the stand-in writes them, the core's check of
// them, and the informational nodes the panel puts in front.
#include <gtest/gtest.h>

#include "base/process.h"
#include "panel_standin.h"
#include "support/shipped_geodata.h"

namespace omra {
namespace {

using test::PanelStandin;

constexpr const char* kToken = "5f1a7c2e9b3d4a6f8e0c1b2a3d4e5f60";
constexpr const char* kUuid = "3b1f8e2a-6c4d-4e5f-9a7b-1c2d3e4f5a6b";

Json everyNodeType() {
  return Json::parse(
      test::readText(std::filesystem::path(OMRA_SOURCE_DIR) / "standins/panel/every-node-type.json"));
}

std::string download(const PanelStandin& panel, const std::string& query) {
  auto res = panel.https()->Get((std::string("/s/") + kToken + "?flag=clash.meta" + query).c_str());
  EXPECT_TRUE(res && res->status == 200);
  return res ? res->body : "";
}

// The names of the proxies section's entries, in order.
std::vector<std::string> proxyNames(const std::string& yaml) {
  std::vector<std::string> names;
  const size_t begin = yaml.find("proxies:\n"), end = yaml.find("proxy-groups:\n");
  for (size_t at = yaml.find("    - { name: ", begin); at < end; at = yaml.find("    - { name: ", at + 1)) {
    const size_t start = at + 14, stop = yaml.find(", type: ", start) < yaml.find(", server: ", start)
                                             ? yaml.find(", type: ", start)
                                             : yaml.find(", server: ", start);
    std::string name = yaml.substr(start, stop - start);
    if (name.size() >= 2 && name.front() == '\'') name = name.substr(1, name.size() - 2);
    names.push_back(name);
  }
  return names;
}

TEST(PanelNodeTypes, EachTypeIsWrittenAsThePanelWritesItAndPassesTheCoresCheck) {
  PanelStandin panel(everyNodeType());
  const std::string yaml = download(panel, "");
  const std::string u = kUuid;
  const std::vector<std::pair<const char*, std::string>> lines = {
      {"VLESS REALITY",
       "{ name: 'VLESS REALITY', type: vless, server: 192.0.2.20, port: 443, uuid: " + u +
           ", alterId: 0, cipher: auto, udp: true, flow: xtls-rprx-vision, encryption: none, tls: true, "
           "skip-cert-verify: false, servername: www.example.com, reality-opts: { public-key: "
           "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0, short-id: 0123abcd }, client-fingerprint: chrome, "
           "network: tcp }"},
      // No flow: the panel writes the key with null. ECH's config loses its white space.
      {"VLESS xhttp",
       "{ name: 'VLESS xhttp', type: vless, server: 192.0.2.21, port: 443, uuid: " + u +
           ", alterId: 0, cipher: auto, udp: true, flow: null, encryption: "
           "mlkem768x25519plus.native.0rtt.jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0, tls: true, "
           "skip-cert-verify: false, servername: vl.omra.example, ech-opts: { enable: true, config: "
           "AEX+DQBBpQAgACB/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAEAAEAAQASY2xvdWRmbGFyZS1lY2guY29tAAA= }, "
           "network: xhttp, xhttp-opts: { path: /xh, host: vl.omra.example, mode: auto } }"},
      // A port range: the first port, and the range; "type" comes after the common keys.
      {"Hysteria2 01",
       "{ name: 'Hysteria2 01', server: 192.0.2.22, port: 20000, sni: hy.omra.example, up: 100, down: 200, "
       "skip-cert-verify: false, ports: 20000-20100, hop-interval: 30, type: hysteria2, password: " +
           u + ", obfs: salamander, obfs-password: obfs-secret }"},
      {"TUIC 01", "{ name: 'TUIC 01', type: tuic, server: 192.0.2.23, port: 8443, udp: true, uuid: " + u +
                      ", password: " + u +
                      ", skip-cert-verify: false, sni: tuic.omra.example, alpn: [h3], congestion-controller: bbr, "
                      "udp-relay-mode: native }"},
      {"AnyTLS 01", "{ name: 'AnyTLS 01', type: anytls, server: 192.0.2.24, port: 443, password: " + u +
                        ", udp: true, sni: any.omra.example, skip-cert-verify: true, ech-opts: { enable: true, "
                        "query-server-name: ech.omra.example } }"},
      {"Mieru 01", "{ name: 'Mieru 01', type: mieru, server: 192.0.2.25, port: 2999, username: " + u +
                       ", password: " + u + ", transport: TCP }"},
      {"Trojan gRPC", "{ name: 'Trojan gRPC', type: trojan, server: 192.0.2.26, port: 443, password: " + u +
                          ", udp: true, skip-cert-verify: false, sni: tr.omra.example, network: grpc, grpc-opts: { "
                          "grpc-service-name: tr } }"},
      {"SS obfs", "{ name: 'SS obfs', type: ss, server: 192.0.2.27, port: 8388, cipher: aes-128-gcm, password: " + u +
                      ", udp: true, plugin: obfs, plugin-opts: { mode: http, host: www.bing.com } }"},
  };
  for (const auto& [name, line] : lines)
    EXPECT_NE(yaml.find("    - " + line + "\n"), std::string::npos) << name << "\n" << line << "\nin\n" << yaml;

  test::TempDir home;
  test::copyShippedGeodata(home.path());
  test::writeText(home / "config.yaml", yaml);
  ProcessOptions options;
  options.executable =
      (std::filesystem::path(OMRA_BUNDLE_DIR) / "resources" / "libs" / "linux" / "clash.mihomo").string();
  options.arguments = {"-t", "-d", home.path().string(), "-f", (home / "config.yaml").string()};
  const auto check = runProcessToCompletion(options, std::chrono::seconds(20));
  EXPECT_EQ(check.exit.status, 0) << check.standardOutput << check.standardError;
}

TEST(PanelNodeTypes, InformationalNodesFollowTheSettingsAndTheRequestsFilter) {
  struct Case {
    const char* what;
    Json settings;
    std::string query;
    std::vector<std::string> names;
  };
  const std::vector<std::string> all = {"香港 01",     "VLESS REALITY", "VLESS xhttp", "Hysteria2 01", "TUIC 01",
                                        "AnyTLS 01",   "Mieru 01",      "Trojan gRPC", "SS obfs"};
  const std::vector<Case> cases = {
      // A panel's default: no informational nodes.
      {"default", Json::object(), "", all},
      {"info", {{"show_info_to_server_enable", true}}, "",
       [&] {
         std::vector<std::string> names = {"剩余流量：200 GB", "套餐到期：2100-01-01"};
         names.insert(names.end(), all.begin(), all.end());
         return names;
       }()},
      // Lines left out by the request are counted in a node of their own,
      // whatever the setting says; unknown types are ignored.
      {"types", Json::object(), "&types=vless%7Cnope", {"过滤掉7条线路", "VLESS REALITY", "VLESS xhttp"}},
      {"filter by name or tag", Json::object(), "&filter=" "%E6%97%A5%E6%9C%AC%EF%BD%9Ctuic",  // 日本｜tuic
       {"过滤掉7条线路", "VLESS REALITY", "TUIC 01"}},
      {"filter too long", Json::object(), "&filter=" + std::string(21, 'x'), all},
      // Protocol tags go in front of every name, the informational ones included.
      {"tags",
       {{"show_info_to_server_enable", true}, {"show_protocol_to_server_enable", true}},
       "&types=vless,tuic,http",
       {"[vless]剩余流量：200 GB", "[vless]套餐到期：2100-01-01",
        "[vless]过滤掉5条线路", "[vless]VLESS REALITY", "[vless]VLESS xhttp", "[tuic]TUIC 01"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json data = everyNodeType();
    data["settings"] = Json{{"app_name", "OMRA"}};
    data["settings"].update(c.settings);
    data["plans"][0]["reset_traffic_method"] = 2;  // no reset, so no node whose text follows today's date
    if (c.what == std::string("tags")) {
      // The http node goes first so that the copies are of a VLESS node.
      data["nodes"].erase(0);
    }
    PanelStandin panel(data);
    EXPECT_EQ(proxyNames(download(panel, c.query)), c.names);
  }
}

}  // namespace
}  // namespace omra
