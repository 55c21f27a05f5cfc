// The subscription download and the remote configuration document of the
// panel stand-in: who may download, the format chosen by flag or User-Agent,
// the headers, and a YAML the stand-in core accepts.
#include <gtest/gtest.h>

#include <cstring>

#include "base/utf8.h"
#include "panel_standin.h"
#include "support/shipped_geodata.h"

namespace omra {
namespace {

using test::PanelStandin;

// Built from the `OMRA_BUNDLE_DIR` macro the build defines; the core binary is the one the bundle
// ships.
std::string coreExecutable() {
  return (std::filesystem::path(OMRA_BUNDLE_DIR) / "resources" / "libs" / "linux" / "clash.mihomo").string();
}

// The stand-in core's check of a configuration text: exit status and output.
ProcessResult coreCheck(const std::string& text) {
  // Each check gets a fresh directory, so no two checks share geodata or configuration files.
  test::TempDir home;
  test::copyShippedGeodata(home.path());  // the panel's rules name geo codes; the check loads them
  test::writeText(home / "config.yaml", text);
  ProcessOptions options;
  options.executable = coreExecutable();
  // Points the core at the directory holding the copied geodata and at the written file. The check
  // has 20 seconds, and its exit status and output come back to the caller.
  options.arguments = {"-t", "-d", home.path().string(), "-f", (home / "config.yaml").string()};
  return runProcessToCompletion(options, std::chrono::seconds(20));
}

// Standard base64 read 6 bits at a time. Any character outside the 64-letter alphabet, including
// '=' padding and line breaks, is skipped. Four characters give 24 bits and so three bytes; two
// characters give 12 bits, one byte, and the 4 bits left over are dropped.
std::string decodeBase64(const std::string& text) {
  std::string out;
  int bits = 0;
  unsigned value = 0;
  for (char c : text) {
    const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* at = std::strchr(table, c);
    // For '\0', `strchr` finds the table's terminator and returns non-null, so that case is
    // excluded separately.
    if (!at || c == '\0') continue;
    // Older bits move out of the top of `value` and are never read again, because the mask keeps
    // only the 8 bits just completed.
    value = (value << 6) | static_cast<unsigned>(at - table);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

// Missing and empty tokens give "token is null", unknown tokens give "token is error", and known
// users who may not download get a 403 with an empty body.
TEST(PanelSubscription, OnlyAKnownTokenOfAnAvailableUserDownloads) {
  PanelStandin panel;
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const std::string tokenIsNull = R"({"status":"fail","message":"token is null","data":null,"error":null})";
  const std::string tokenIsError = R"({"status":"fail","message":"token is error","data":null,"error":null})";
  const std::vector<Case> cases = {
      {"/api/v1/client/subscribe", 403, tokenIsNull},
      {"/api/v1/client/subscribe?token=", 403, tokenIsNull},
      {"/client/subscribe?token=ffffffffffffffffffffffffffffffff", 403, tokenIsError},
      {"/s/ffffffffffffffffffffffffffffffff", 403, tokenIsError},
      {std::string("/s/") + test::kExpiredToken, 403, ""},  // the plan ended
      {std::string("/s/") + test::kBannedToken, 403, ""},
      {std::string("/api/v1/client/subscribe?token=") + test::kNoPlanToken, 403, ""},
      {std::string("/s/") + test::kActiveToken, 200, ""},
      {std::string("/api/v1/client/subscribe?token=") + test::kActiveToken + "&flag=clash.meta", 200, ""},
      {std::string("/client/subscribe?token=") + test::kActiveToken + "&flag=clash.meta&_omra_refresh=1", 200, ""},
      // The query's token is read before the path's.
      {std::string("/s/") + test::kActiveToken + "?token=ffffffffffffffffffffffffffffffff", 403, tokenIsError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Every case sends the same User-Agent, so only the token decides the outcome.
    auto res = panel.https()->Get(c.path.c_str(), {{"User-Agent", "clash.meta"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // Only refusals have their bodies compared; the content of successful downloads is checked by
    // the other tests.
    if (c.status == 403) {
      EXPECT_EQ(res->body, c.body);
    }
  }
}

TEST(PanelSubscription, FormatFollowsTheFlagOrElseTheUserAgent) {
  PanelStandin panel;
  enum Format { Yaml, Links };
  struct Case {
    const char* flag;
    const char* userAgent;
    Format format;
  };
  const std::vector<Case> cases = {
      {"clash.meta", "", Yaml},
      {"", "clash.meta", Yaml},
      {"", "ClashX Meta/1.3.5", Yaml},
      {"clash", "", Yaml},
      {"v2rayn", "clash.meta", Links},  // the flag wins over the User-Agent
      {"", "v2rayN/6.23", Links},
      {"", "curl/8.0", Links},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flag) + " / " + c.userAgent);
    std::string path = std::string("/s/") + test::kActiveToken;
    // An empty flag means the query is left out entirely, not sent as "flag=".
    if (*c.flag) path += std::string("?flag=") + c.flag;
    httplib::Headers headers;
    if (*c.userAgent) headers.emplace("User-Agent", c.userAgent);
    auto res = panel.https()->Get(path.c_str(), headers);
    ASSERT_EQ(res->status, 200);
    // These values are the active user's "u", "d", "transfer_enable" and "expired_at" from the
    // fixture, so every format carries the same header.
    EXPECT_EQ(res->get_header_value("subscription-userinfo"),
              "upload=1024; download=2048; total=107374182400; expire=4102444800");
    if (c.format == Yaml) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "text/yaml; charset=UTF-8");
      EXPECT_EQ(res->get_header_value("profile-update-interval"), "24");
      // The file name is the fixture's "app_name".
      EXPECT_EQ(res->get_header_value("content-disposition"), "attachment;filename*=UTF-8''TestPanel");
      EXPECT_NE(res->body.find("\nproxy-groups:\n"), std::string::npos);
    } else {
      EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=UTF-8");
      EXPECT_FALSE(res->has_header("profile-update-interval"));
      const std::string links = decodeBase64(res->body);
      // The decoded list starts with the http node, HK 01, the first node of the fixture.
      EXPECT_EQ(links.rfind("http://", 0), 0u) << links;
      EXPECT_NE(links.find("socks://"), std::string::npos);
      EXPECT_NE(links.find("vmess://"), std::string::npos);
      // The trojan link carries the user's UUID as its password, then the node's own host and
      // port.
      EXPECT_NE(links.find("trojan://" + std::string(test::kActiveUuid) + "@192.0.2.11:443?"), std::string::npos);
    }
  }
}

TEST(PanelSubscription, ClashMetaYamlNamesTheServedNodesAndPassesTheCoresCheck) {
  PanelStandin panel;
  // The flag alone forces YAML here, whatever User-Agent the client sends.
  auto res = panel.https()->Get((std::string("/s/") + test::kActiveToken + "?flag=clash.meta").c_str());
  ASSERT_EQ(res->status, 200);
  const std::string& yaml = res->body;
  const std::string uuid = test::kActiveUuid;
  // Reports a missing line together with the whole document but does not stop the test, so every
  // absent line is listed.
  const auto has = [&](const std::string& line) {
    EXPECT_NE(yaml.find(line), std::string::npos) << line << "\nin\n" << yaml;
  };
  has("    - { name: 'HK 01', type: http, server: 127.0.0.1, port: " + std::to_string(panel.nodePort("HK 01")) +
      ", username: " + uuid + ", password: " + uuid + " }\n");
  has("    - { name: 'JP 01', type: socks5, server: 127.0.0.1, port: " + std::to_string(panel.nodePort("JP 01")) +
      ", udp: true, username: " + uuid + ", password: " + uuid + " }\n");
  has("name: 'US 01', type: vmess, server: 192.0.2.10, port: 443, uuid: " + uuid);
  has("name: 'SG 01', type: trojan, server: 192.0.2.11, port: 443, password: " + uuid);
  // The panel's informative pseudo-nodes come first, as copies of the first node.
  const size_t proxies = yaml.find("proxies:\n");
  ASSERT_NE(proxies, std::string::npos);
  const std::string firstNode = "proxies:\n    - { name: '剩余流量：100 GB', type: http, server: 127.0.0.1";
  // Compares only that many characters at the offset; on a mismatch it prints the 200 characters
  // from there.
  EXPECT_EQ(yaml.compare(proxies, firstNode.size(), firstNode), 0) << yaml.substr(proxies, 200);
  has("name: 套餐到期：2100-01-01, type: http, server: 127.0.0.1");
  // The panel's own host goes DIRECT.
  has("    - 'DOMAIN,api.omra.example:" + std::to_string(panel.port()) + ",DIRECT'\n");
  // Whatever no other rule catches goes to the group named after "app_name".
  has("    - 'MATCH,TestPanel'\n");

  // A status of 0 is the core's acceptance; its output is printed only on failure.
  const auto check = coreCheck(yaml);
  EXPECT_EQ(check.exit.status, 0) << check.standardOutput << check.standardError;
}

TEST(PanelSubscription, RemoteConfigurationNamesTheApiBase) {
  {
    PanelStandin panel;
    auto storage = panel.https(test::kStorageHost);
    auto res = storage->Get("/client/omra-config.json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    ASSERT_EQ(res->status, 200);
    // Without "--api-base", the document names exactly the HTTPS base that tests reach the panel
    // through.
    EXPECT_EQ(test::jsonOf(res), (Json{{"api", panel.base()}}));
    // The storage host holds nothing else.
    auto other = storage->Get("/api/v1/user/info");
    EXPECT_EQ(other->status, 404);
    // Unknown paths on the storage host get a 404 with an XML error body containing NoSuchKey.
    EXPECT_NE(other->body.find("<Code>NoSuchKey</Code>"), std::string::npos);
  }
  // The given base comes back verbatim, including its port, path and trailing slash.
  PanelStandin panel(test::panelFixture(), {"--api-base", "https://api.omra.example:8443/path/"});
  EXPECT_EQ(test::jsonOf(panel.https(test::kStorageHost)->Get("/client/omra-config.json")),
            (Json{{"api", "https://api.omra.example:8443/path/"}}));
}

TEST(PanelSubscription, PortFileListsEveryPort) {
  test::TempDir home;
  const auto portFile = home / "ports.json";
  PanelStandin panel(test::panelFixture(), {"--port-file", portFile.string()});
  const Json ports = Json::parse(test::readText(portFile));
  EXPECT_EQ(ports["https"], panel.port());
  EXPECT_EQ(ports["control"], panel.controlPort());
  EXPECT_EQ(ports["probe"], panel.probePort());
  EXPECT_EQ(ports["nodes"]["HK 01"], panel.nodePort("HK 01"));
  // The control port's "/ports" must give the same JSON as the file.
  EXPECT_EQ(panel.controlJson("/ports"), ports);
}

TEST(PanelSubscription, NonUtf8FaultReallyIsNotUtf8) {
  PanelStandin panel;
  // The fault lasts until it is switched off, since no "count" is given.
  panel.addFault(Json{{"kind", "non-utf8"}});
  auto res = panel.https()->Get((std::string("/s/") + test::kActiveToken).c_str());
  ASSERT_EQ(res->status, 200);
  // A 200 status with a body that is not valid UTF-8 is exactly the damage this fault should
  // produce.
  EXPECT_FALSE(isValidUtf8(res->body));
}

TEST(PanelSubscription, RefusedConfigFaultIsRefusedByTheCore) {
  PanelStandin panel;
  // "count": 1 limits the fault to a single download.
  panel.addFault(Json{{"kind", "refused-config"}, {"count", 1}});
  auto res = panel.https()->Get((std::string("/s/") + test::kActiveToken).c_str());
  ASSERT_EQ(res->status, 200);
  // The body is still valid UTF-8; only the core's check rejects it, with exit status 1.
  EXPECT_TRUE(isValidUtf8(res->body));
  EXPECT_EQ(coreCheck(res->body).exit.status, 1);
  // Counted down: the next download is the real one again.
  auto next = panel.https()->Get((std::string("/s/") + test::kActiveToken + "?flag=clash.meta").c_str());
  // This request asks for clash.meta, so a passing check shows the fault was used up after one
  // download.
  EXPECT_EQ(coreCheck(next->body).exit.status, 0);
}

}  // namespace
}  // namespace omra
