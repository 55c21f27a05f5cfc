// The subscription's nodes carry traffic for real: the stand-in's HTTP and
// SOCKS5 upstreams relay to loopback servers found through the host map, ask
// for the user's uuid, credit the bytes to that user, and the stand-in core
// reaches targets through them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "base/crypto.h"
#include "core/standin_helpers.h"
#include "panel_standin.h"
#include "support/loopback_server.h"
#include "support/shipped_geodata.h"

namespace omra {
namespace {

using test::PanelStandin;

// A loopback origin answering "/hello" and "/generate_204".
class Origin {
 public:
  Origin() {
    server_.server().Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      // Echoes the Host header, so the tests can tell that the relay reached this origin under the
      // mapped name.
      res.set_content("hello from " + req.get_header_value("Host"), "text/plain");
    });
    server_.server().Get("/generate_204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server_.start();
  }
  int port() const { return server_.port(); }

 private:
  test::LoopbackServer server_;
};

std::vector<std::string> mapOrigin(const Origin& origin) {
  return {"--host-map", "origin.example=127.0.0.1:" + std::to_string(origin.port())};
}


// The uuid serves as both user and password; the line ends in CRLF so it can be spliced into a
// request head, and "" sends no credentials.
std::string basic(const std::string& user) { return "Proxy-Authorization: Basic " + base64Encode(user + ":" + user) + "\r\n"; }

// GET /hello on origin.example through a CONNECT tunnel; the proxy's refusal
// head when it refuses.
std::string throughConnect(int proxyPort, const std::string& credentials) {
  const int fd = test::connectLoopback(proxyPort);
  test::sendText(fd, "CONNECT origin.example:80 HTTP/1.1\r\nHost: origin.example:80\r\n" + credentials + "\r\n");
  const std::string head = test::readHead(fd);
  // The rfind from position 0 is a prefix test; the refusal head is returned so callers can check
  // for 407 or 502.
  if (head.rfind("HTTP/1.1 200", 0) != 0) {
    ::close(fd);
    return head;
  }
  // Connection: close makes the origin end the stream, which is what readToEnd waits for.
  test::sendText(fd, "GET /hello HTTP/1.1\r\nHost: origin.example\r\nConnection: close\r\n\r\n");
  const std::string answer = test::readToEnd(fd);
  ::close(fd);
  return answer;
}

// The same through SOCKS5 with user name and password; "" when refused.
std::string throughSocks(int proxyPort, const std::string& user) {
  const int fd = test::connectLoopback(proxyPort);
  // Greeting: SOCKS version 5, one method offered, method 2 (user name and password).
  test::sendText(fd, std::string("\x05\x01\x02", 3));
  char reply[10];
  // The proxy must choose method 2; any other choice counts as a refusal.
  if (::recv(fd, reply, 2, MSG_WAITALL) != 2 || reply[1] != 2) {
    ::close(fd);
    return "";
  }
  // The user name and password subnegotiation: version 1, then the length-prefixed user name and
  // the length-prefixed password, both the uuid here.
  std::string auth = "\x01";
  auth += static_cast<char>(user.size());
  auth += user;
  auth += static_cast<char>(user.size());
  auth += user;
  test::sendText(fd, auth);
  // A status byte of 0 means the credentials were accepted.
  if (::recv(fd, reply, 2, MSG_WAITALL) != 2 || reply[1] != 0) {
    ::close(fd);
    return "";
  }
  // A CONNECT request (command 1) with address type 3, a domain name prefixed by its length.
  std::string connect("\x05\x01\x00\x03", 4);
  connect += static_cast<char>(std::string("origin.example").size());
  connect += "origin.example";
  // Port 80 in network byte order.
  connect += std::string("\x00\x50", 2);
  test::sendText(fd, connect);
  // Exactly 10 bytes are read, the size of a reply carrying an IPv4 bound address; a reply code of
  // 0 is success.
  if (::recv(fd, reply, 10, MSG_WAITALL) != 10 || reply[1] != 0) {
    ::close(fd);
    return "";
  }
  test::sendText(fd, "GET /hello HTTP/1.1\r\nHost: origin.example\r\nConnection: close\r\n\r\n");
  const std::string answer = test::readToEnd(fd);
  ::close(fd);
  return answer;
}

// Sums the active user's u and d fields from the control port's user list; -1 when that user is
// not listed.
int64_t usedBytes(const PanelStandin& panel) {
  for (const auto& user : panel.controlJson("/users"))
    if (user["email"] == test::kActiveEmail) return user["u"].get<int64_t>() + user["d"].get<int64_t>();
  return -1;
}

TEST(PanelNodes, HttpNodeRelaysAConnectTunnelToAMappedName) {
  Origin origin;
  PanelStandin panel(test::panelFixture(), mapOrigin(origin));
  const int64_t before = usedBytes(panel);
  const std::string answer = throughConnect(panel.nodePort("HK 01"), basic(test::kActiveUuid));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("hello from origin.example"), std::string::npos);
  // The relayed bytes are credited to the user (after the connection ends).
  int64_t after = before;
  // Polls for up to 200 × 10 ms = 2 s and stops as soon as the count moves.
  for (int i = 0; i < 200 && after == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = usedBytes(panel);
  }
  // Passes only if the credited bytes are at least the size of the answer that came back through
  // the tunnel.
  EXPECT_GT(after, before + static_cast<int64_t>(answer.size()) - 1);
}

TEST(PanelNodes, HttpNodeForwardsAnAbsoluteUriRequest) {
  Origin origin;
  PanelStandin panel(test::panelFixture(), mapOrigin(origin));
  const int fd = test::connectLoopback(panel.nodePort("HK 01"));
  // An absolute-form request sent straight to the proxy, with no CONNECT first.
  test::sendText(fd, "GET http://origin.example/hello HTTP/1.1\r\nHost: origin.example\r\n" + basic(test::kActiveUuid) +
                   "Proxy-Connection: keep-alive\r\n\r\n");
  const std::string answer = test::readToEnd(fd);
  ::close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("hello from origin.example"), std::string::npos);
}

TEST(PanelNodes, SocksNodeRelaysWithTheUsersUuid) {
  Origin origin;
  PanelStandin panel(test::panelFixture(), mapOrigin(origin));
  EXPECT_NE(throughSocks(panel.nodePort("JP 01"), test::kActiveUuid).find("hello from origin.example"),
            std::string::npos);
  // The expired user's uuid is refused in the SOCKS handshake, so the helper gives "".
  EXPECT_EQ(throughSocks(panel.nodePort("JP 01"), test::kExpiredUuid), "");
}

TEST(PanelNodes, HttpNodeAsksForAValidUsersUuid) {
  Origin origin;
  PanelStandin panel(test::panelFixture(), mapOrigin(origin));
  struct Case {
    const char* name;
    std::string credentials;
  };
  // Missing, unknown and expired credentials must each get 407 before any tunnel opens.
  const std::vector<Case> cases = {
      {"none", ""},
      {"unknown", basic("55555555-5555-4555-8555-555555555555")},
      {"an expired user", basic(test::kExpiredUuid)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(throughConnect(panel.nodePort("HK 01"), c.credentials).rfind("HTTP/1.1 407", 0), 0u);
  }
  // After resetSecurity the old uuid no longer opens the node.
  ASSERT_EQ(panel.https()->Get("/api/v1/user/resetSecurity", test::bearer(panel.signIn()))->status, 200);
  EXPECT_EQ(throughConnect(panel.nodePort("HK 01"), basic(test::kActiveUuid)).rfind("HTTP/1.1 407", 0), 0u);
}

TEST(PanelNodes, UnreachableTargetIsABadGateway) {
  // Nothing is expected to listen on loopback port 1, so the node cannot connect and answers 502.
  PanelStandin panel(test::panelFixture(), {"--host-map", "origin.example=127.0.0.1:1"});
  EXPECT_EQ(throughConnect(panel.nodePort("HK 01"), basic(test::kActiveUuid)).rfind("HTTP/1.1 502", 0), 0u);
}

// A loopback port that was free a moment ago, below the ephemeral range.
int freePort() {
  // The seed mixes the process id with random_device, so test processes running side by side draw
  // different ports.
  static std::mt19937 random(static_cast<unsigned>(::getpid()) ^ std::random_device{}());
  for (;;) {
    // Draws from 20000 to 31999.
    const int port = 20000 + static_cast<int>(random() % 12000);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A successful bind shows the port was free; the socket is closed again at once, so the caller
    // can bind it.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
}

// Replaces the whole line that holds the first match of prefix, up to but not including its
// newline; the text is returned unchanged when prefix is absent.
std::string replaceLine(std::string text, const std::string& prefix, const std::string& line) {
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return text;
  return text.replace(at, text.find('\n', at) - at, line);
}

TEST(PanelNodes, StandinCoreReachesProbesThroughTheServedNodesOnly) {
  PanelStandin panel;
  auto res = panel.https()->Get((std::string("/s/") + test::kActiveToken + "?flag=clash.meta").c_str());
  ASSERT_EQ(res->status, 200);
  // The subscription on ports of this test's own.
  const int controller = freePort();
  int mixed = freePort();
  while (mixed == controller) mixed = freePort();
  std::string config = replaceLine(res->body, "mixed-port:", "mixed-port: " + std::to_string(mixed));
  config = replaceLine(config, "external-controller:", "external-controller: '127.0.0.1:" + std::to_string(controller) + "'");
  // Keeps the core's listeners off other interfaces.
  config = replaceLine(config, "allow-lan:", "allow-lan: false");
  test::TempDir home;
  test::copyShippedGeodata(home.path());  // the rules name geo codes; loading the file loads them
  test::writeText(home / "config.yaml", config);
  ProcessOptions options;
  options.executable = std::filesystem::path(OMRA_BUNDLE_DIR) / "resources" / "libs" / "linux" / "clash.mihomo";
  // Without -t the core runs instead of only checking the configuration.
  options.arguments = {"-d", home.path().string(), "-f", (home / "config.yaml").string()};
  // Standard output is discarded, while standard error is kept for the failure message below.
  options.standardOutput = StreamDisposition::Discard;
  auto core = ChildProcess::start(options);
  httplib::Client client("127.0.0.1", controller);
  client.set_read_timeout(10);
  bool ready = false;
  // Ready once the configuration is applied: the controller answers before.
  for (int i = 0; i < 500 && !ready && core->isRunning(); ++i) {
    auto global = client.Get("/proxies/GLOBAL");
    if (global && global->status == 200) ready = true;
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(ready) << core->standardErrorText();

  struct Case {
    const char* node;  // percent-encoded
    const char* url;
    int status;
  };
  // Node names and URLs are percent-encoded because they go into the request path and query.
  const std::vector<Case> cases = {
      {"HK%2001", "http%3A%2F%2Fprobe.example%2Fgenerate_204", 200},    // plain HTTP through the node
      {"HK%2001", "https%3A%2F%2Fprobe.example%2Fgenerate_204", 200},   // a tunnel to the HTTPS probe
      {"JP%2001", "http%3A%2F%2Fwww.probe.example%2Fgenerate_204", 200},
      {"US%2001", "http%3A%2F%2Fprobe.example%2Fgenerate_204", 503},    // a dead node
      {"SG%2001", "http%3A%2F%2Fprobe.example%2Fgenerate_204", 503},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.node) + " " + c.url);
    // The core fetches url through the named node within 4000 ms; the test expects 200 when the
    // probe is reached and 503 from a dead node.
    auto delay = client.Get((std::string("/proxies/") + c.node + "/delay?timeout=4000&url=" + c.url).c_str());
    ASSERT_TRUE(delay);
    EXPECT_EQ(delay->status, c.status) << delay->body;
  }
  // Stops the core and waits up to 10 s, so it does not outlive the test and its ports.
  core->terminate();
  core->waitFor(std::chrono::seconds(10));
}

}  // namespace
}  // namespace omra
