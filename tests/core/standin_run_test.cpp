// The stand-in core in run mode: controller answers and streams, the HTTP
// and SOCKS5 proxies, routing through groups and their pins, byte counters,
// delay tests, rule sets and reloads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "config/local_overlay.h"
#include "core/core_contract.h"
#include "standin_helpers.h"
#include "support/port_occupier.h"

namespace omra {
namespace {

using test::RunningCore;

// A loopback origin server on a free port.
class Origin {
 public:
  // Routes are registered before binding. bind_to_any_port picks a free loopback port so tests can
  // run side by side, and listen_after_bind runs the accept loop on its own thread, so the
  // constructor returns once the port is known.
  Origin() {
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    server_.Get("/data", [](const httplib::Request&, httplib::Response& res) {
      // /data answers 100000 bytes, so the counters test can check exact byte counts and the
      // streaming test a full body size.
      res.set_content(std::string(100000, 'd'), "application/octet-stream");
    });
    // /generate_204 is the delay-test target; it answers 204 with no body.
    server_.Get("/generate_204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() makes listen_after_bind return, so join() does not block; the two must run in this
  // order.
  ~Origin() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

const char* kNodes = R"(mode: rule
proxies:
  - {name: plain, type: direct}
  - {name: far, type: vmess, server: 192.0.2.1, port: 443, uuid: 00000000-0000-0000-0000-000000000000, alterId: 0, cipher: auto}
proxy-groups:
  - {name: SELECT, type: select, proxies: [plain, far]}
rules:
  - DOMAIN,blocked.invalid,REJECT
  - DOMAIN-SUFFIX,localhost,REJECT
  - IP-CIDR,127.0.0.0/8,SELECT,no-resolve
  - MATCH,REJECT
)";

// Percent-encodes a query value.
std::string encoded(const std::string& text) {
  // Unreserved characters pass through, and every other byte becomes % followed by its high and
  // low nibble in hex. For example ':' (0x3A) gives %3A and '/' (0x2F) gives %2F.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // c is an unsigned char, so std::isalnum never sees a negative value for bytes above 127.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Polls the counters until they reach the wanted values (or 5 seconds pass).
core::TrafficTotals waitForTotals(const RunningCore& core, int64_t download, int64_t upload) {
  // 250 polls 20 ms apart give the five-second limit. A missing or unreadable answer counts as
  // zero totals. The last totals read are returned even when the wanted values never came, so
  // callers compare them themselves.
  core::TrafficTotals totals;
  for (int i = 0; i < 250; ++i) {
    totals = core::trafficTotalsFromAnswer(core.getJson(core::kConnectionsPath)).value_or(core::TrafficTotals{});
    if (totals.downloadTotal >= download && totals.uploadTotal >= upload) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return totals;
}

class StandinRun : public ::testing::Test {
 protected:
  // Every StandinRun test starts from kNodes with the core running. origin_ is a member and is
  // built before SetUp runs, so its port is ready in each test body.
  void SetUp() override {
    core_.write(kNodes);
    core_.start();
  }
  RunningCore core_;
  Origin origin_;
};

TEST_F(StandinRun, ControllerAnswersTheContractPaths) {
  auto client = core_.client();
  // Each contract path must answer 200 with a JSON object, not just any body.
  for (const char* path : {core::kReadyPath, core::kVersionPath, core::kConfigsPath, core::kProxiesPath,
                           core::kConnectionsPath, core::kRulesPath}) {
    auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_TRUE(Json::parse(res->body, nullptr, false).is_object()) << path << ": " << res->body;
  }
  const Json configs = core_.getJson(core::kConfigsPath);
  // The configs answer reports the listener ports that RunningCore assigned.
  EXPECT_EQ(configs["port"], core_.ports().http);
  EXPECT_EQ(configs["socks-port"], core_.ports().socks);
  EXPECT_EQ(configs["mode"], "rule");
  auto missing = client.Get("/no/such/path");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // Unknown paths still answer JSON, with a message field.
  EXPECT_TRUE(Json::parse(missing->body, nullptr, false).contains("message"));
}

TEST_F(StandinRun, ProxyMapHasNamesTypesGroupsAndGlobal) {
  const auto map = core::proxyMapFromAnswer(core_.getJson(core::kProxiesPath));
  ASSERT_TRUE(map);
  // The file's lowercase types come back capitalised (direct gives Direct, vmess gives Vmess,
  // select gives Selector), and SELECT's now is its first member, plain.
  EXPECT_EQ((*map)["plain"]["type"], "Direct");
  EXPECT_EQ((*map)["far"]["type"], "Vmess");
  EXPECT_EQ((*map)["far"]["name"], "far");
  EXPECT_EQ((*map)["SELECT"]["type"], "Selector");
  EXPECT_EQ((*map)["SELECT"]["all"], Json::array({"plain", "far"}));
  EXPECT_EQ((*map)["SELECT"]["now"], "plain");
  // GLOBAL and the built-ins DIRECT and REJECT appear although the file declares none of them.
  EXPECT_EQ((*map)["GLOBAL"]["type"], "Selector");
  EXPECT_TRUE((*map)["GLOBAL"]["all"].is_array());
  EXPECT_TRUE((*map)["GLOBAL"]["now"].is_string());
  EXPECT_EQ((*map)["DIRECT"]["type"], "Direct");
  EXPECT_EQ((*map)["REJECT"]["type"], "Reject");
}

TEST_F(StandinRun, HttpProxyCarriesPlainRequestsAndConnectTunnels) {
  // The same origin is reached once by an absolute-URI request and once through a CONNECT tunnel.
  EXPECT_EQ(test::bodyOf(test::getViaHttpProxy(core_.ports().http, "127.0.0.1", origin_.port(), "/hello")), "hello");
  EXPECT_EQ(test::bodyOf(test::getViaConnect(core_.ports().http, "127.0.0.1", origin_.port(), "/hello")), "hello");
  // A rule to REJECT refuses the tunnel.
  EXPECT_EQ(test::getViaConnect(core_.ports().http, "blocked.invalid", 80, "/").rfind("HTTP/1.1 502", 0), 0u);
}

TEST_F(StandinRun, Socks5CarriesRequests) {
  EXPECT_EQ(test::bodyOf(test::getViaSocks5(core_.ports().socks, "127.0.0.1", origin_.port(), "/hello")), "hello");
  // A rejected destination through SOCKS5 reads as an empty answer rather than a 502 head.
  EXPECT_EQ(test::getViaSocks5(core_.ports().socks, "blocked.invalid", 80, "/"), "");
}

TEST_F(StandinRun, CountersGrowByTheBytesMoved) {
  // Waiting for 0 and 0 returns on the first poll; the call only takes a baseline.
  const auto before = waitForTotals(core_, 0, 0);
  const std::string answer = test::getViaConnect(core_.ports().http, "127.0.0.1", origin_.port(), "/data");
  ASSERT_EQ(test::bodyOf(answer).size(), 100000u);
  // The upload expected is the size of the request that httpRequest builds for the same path, and
  // the download expected is the full answer, so both sides are measured against known sizes.
  const int64_t request = static_cast<int64_t>(test::httpRequest("127.0.0.1", origin_.port(), "/data").size());
  const auto after = waitForTotals(core_, before.downloadTotal + static_cast<int64_t>(answer.size()),
                                   before.uploadTotal + request);
  // The test checks for equality rather than at least, so any extra bytes counted on either side
  // fail it.
  EXPECT_EQ(after.downloadTotal - before.downloadTotal, static_cast<int64_t>(answer.size()));
  EXPECT_EQ(after.uploadTotal - before.uploadTotal, request);
}

TEST_F(StandinRun, DelayTestOfAnUnreachableNodeFails) {
  // The url value is percent-encoded because it contains ':' and '/' and sits inside a query
  // string.
  const std::string query = "?timeout=2000&url=" + encoded(origin_.url("/generate_204"));
  auto client = core_.client();
  auto far = client.Get((core::proxyDelayPath("far") + query).c_str());
  ASSERT_TRUE(far);
  // far cannot answer, so the status is not 200, the body carries a message, and delayFromAnswer
  // reads such a body as 0.
  EXPECT_NE(far->status, 200);
  const Json farBody = Json::parse(far->body, nullptr, false);
  EXPECT_TRUE(farBody.contains("message")) << far->body;
  EXPECT_EQ(core::delayFromAnswer(farBody), 0);

  // SELECT is tested through its current member plain, so a group name works in the delay path as
  // a node does.
  for (const char* name : {"plain", "SELECT"}) {
    auto res = client.Get((core::proxyDelayPath(name) + query).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << name << ": " << res->body;
    EXPECT_GT(core::delayFromAnswer(Json::parse(res->body, nullptr, false)), 0) << name;
  }
  auto unknown = client.Get((core::proxyDelayPath("ghost") + query).c_str());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

TEST_F(StandinRun, SelectingTheUnreachableNodeStopsTraffic) {
  auto client = core_.client();
  const std::string body = core::selectProxyBody("far").dump();
  auto res = client.Put(core::proxyPath("SELECT").c_str(), body, "application/json");
  ASSERT_TRUE(res);
  // Any 2xx counts as success for the selection; the group's now then reads far.
  EXPECT_EQ(res->status / 100, 2);
  EXPECT_EQ(core_.getJson(core::proxyPath("SELECT"))["now"], "far");
  // SELECT now routes loopback traffic to far, which cannot connect, so the tunnel answers 502.
  EXPECT_EQ(test::getViaConnect(core_.ports().http, "127.0.0.1", origin_.port(), "/hello").rfind("HTTP/1.1 502", 0),
            0u);
  auto bad = client.Put(core::proxyPath("SELECT").c_str(), core::selectProxyBody("ghost").dump(), "application/json");
  ASSERT_TRUE(bad);
  // A member the group does not hold is refused with 400, and a group that does not exist gets
  // 404.
  EXPECT_EQ(bad->status, 400);
  EXPECT_TRUE(Json::parse(bad->body, nullptr, false).contains("message"));
  auto noGroup = client.Put(core::proxyPath("NOPE").c_str(), core::selectProxyBody("plain").dump(), "application/json");
  ASSERT_TRUE(noGroup);
  EXPECT_EQ(noGroup->status, 404);
}

TEST_F(StandinRun, ModeDirectBypassesRulesAndBadModeIsRefused) {
  auto client = core_.client();
  // In rule mode, localhost matches the DOMAIN-SUFFIX rule and is rejected with 502.
  EXPECT_EQ(test::getViaConnect(core_.ports().http, "localhost", origin_.port(), "/hello").rfind("HTTP/1.1 502", 0),
            0u);
  auto res = client.Patch(core::kConfigsPath, core::modeBody("direct").dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status / 100, 2);
  EXPECT_EQ(core_.getJson(core::kConfigsPath)["mode"], "direct");
  // Direct mode ignores the rules.
  EXPECT_EQ(test::bodyOf(test::getViaConnect(core_.ports().http, "localhost", origin_.port(), "/hello")), "hello");
  // An unknown mode is refused with 400, and the mode set before, direct, stays.
  auto bad = client.Patch(core::kConfigsPath, core::modeBody("sideways").dump(), "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(core_.getJson(core::kConfigsPath)["mode"], "direct");
}

// Ports move only by PATCH; PUT reads nothing but `path` and `payload`. A
// port that cannot be bound is only logged: the answer is still 204 and the
// listener reads 0.
TEST_F(StandinRun, PortsMoveByPatchAndAPortThatCannotBeBoundReadsZero) {
  auto client = core_.client();
  const int http = test::freePort();
  const int socks = test::freePort();
  const std::string ports = Json{{"port", http}, {"socks-port", socks}}.dump();
  // PUT loads no file from port fields, so the ports read back are still the ones the core started
  // with.
  auto put = client.Put(core::kConfigsPath, ports, "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 204) << put->body;  // the core reloaded its own file
  EXPECT_EQ(core_.getJson(core::kConfigsPath)["port"], core_.ports().http);
  EXPECT_EQ(core_.getJson(core::kConfigsPath)["socks-port"], core_.ports().socks);

  // The same body sent by PATCH moves both listeners, and traffic then flows through the new
  // ports.
  auto patch = client.Patch(core::kConfigsPath, ports, "application/json");
  ASSERT_TRUE(patch);
  EXPECT_EQ(patch->status, 204) << patch->body;
  EXPECT_EQ(core_.getJson(core::kConfigsPath)["port"], http);
  EXPECT_EQ(core_.getJson(core::kConfigsPath)["socks-port"], socks);
  EXPECT_EQ(test::bodyOf(test::getViaHttpProxy(http, "127.0.0.1", origin_.port(), "/hello")), "hello");
  EXPECT_EQ(test::bodyOf(test::getViaSocks5(socks, "127.0.0.1", origin_.port(), "/hello")), "hello");
  EXPECT_LT(test::connectLoopback(core_.ports().http), 0);  // the old port is closed

  // PortOccupier keeps held bound while it lives, so the core's bind of the SOCKS port fails. The
  // PATCH still answers 204, socks-port reads 0 and an error line is logged.
  const int held = test::freePort();
  test::PortOccupier occupier(held);
  auto busy = client.Patch(core::kConfigsPath, Json{{"socks-port", held}}.dump(), "application/json");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 204) << busy->body;
  EXPECT_EQ(core_.getJson(core::kConfigsPath)["socks-port"], 0);
  EXPECT_EQ(core_.getJson(core::kConfigsPath)["port"], http);  // a port not named stays as it is
  EXPECT_TRUE(core_.waitForOutput("level=error"));

  // A field of the wrong type refuses the whole request.
  auto bad = client.Patch(core::kConfigsPath, R"({"port": "7890", "mode": "direct"})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  // mode still reads rule: the valid mode field in the same body was not applied, so the body is
  // checked whole before any field takes effect.
  EXPECT_EQ(core_.getJson(core::kConfigsPath)["mode"], "rule");
  EXPECT_EQ(core_.getJson(core::kConfigsPath)["port"], http);
}

TEST_F(StandinRun, OnlyAForcedReloadRebindsTheListeners) {
  // next.yaml holds a fresh free port and mode global.
  const int http = test::freePort();
  const auto next = core_.home() / "next.yaml";
  test::writeText(next, "port: " + std::to_string(http) + "\nmode: global\n");
  auto client = core_.client();
  struct Row {
    const char* path;
    int port;
  };
  // The loop puts the same file through both paths. The plain reload applies the mode but keeps
  // the running http port; the forced one also moves the port to the one in the file.
  for (const Row& row : {Row{core::kConfigsPath, core_.ports().http}, Row{core::kForceReloadPath, http}}) {
    auto res = client.Put(row.path, core::reloadConfigBody(next).dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204) << row.path << ": " << res->body;
    const Json configs = core_.getJson(core::kConfigsPath);
    EXPECT_EQ(configs["mode"], "global") << row.path;  // the file is applied either way
    EXPECT_EQ(configs["port"], row.port) << row.path;
  }
  // A relative path is refused with 400 even though next.yaml lies in the home directory.
  auto relative = client.Put(core::kConfigsPath, Json{{"path", "next.yaml"}}.dump(), "application/json");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->status, 400);
}

// SIGHUP reloads the file the core was started with; one it refuses is
// logged and the running configuration kept.
TEST_F(StandinRun, SighupReloadsTheFileAndARefusedOneKeepsTheRunningConfiguration) {
  // The start file is rewritten, then SIGHUP reloads it. The loop polls for up to five seconds for
  // mode to become global, because the signal is handled while the test goes on.
  core_.write("mode: global\nproxies:\n  - {name: other, type: direct}\n");
  ASSERT_TRUE(core_.process().sendSignal(SIGHUP));
  for (int i = 0; i < 250 && core_.getJson(core::kConfigsPath)["mode"] != "global"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(core_.getJson(core::kConfigsPath)["mode"], "global");
  EXPECT_TRUE(core::proxyMapFromAnswer(core_.getJson(core::kProxiesPath))->contains("other"));

  // The YAML is left unclosed, so the reload fails. The test waits for the logged parse error; the
  // process keeps running and keeps the mode from the earlier reload.
  core_.write("proxies: [unclosed\n");
  ASSERT_TRUE(core_.process().sendSignal(SIGHUP));
  EXPECT_TRUE(core_.waitForOutput("level=error msg=\"Parse config error: "));
  EXPECT_TRUE(core_.process().isRunning());
  EXPECT_EQ(core_.getJson(core::kConfigsPath)["mode"], "global");
}

TEST(StandinController, AControllerThatCannotListenIsLoggedAndTheCoreRunsOn) {
  Origin origin;
  RunningCore core;
  core.write("mode: direct\n");
  // The controller port is taken before the core launches, so its listen fails. launch() is used
  // here, and the test waits on output lines rather than on the controller.
  test::PortOccupier occupier(core.ports().controller);
  core.launch();
  EXPECT_TRUE(core.waitForOutput("level=error msg=\"External controller listen error: listen tcp 127.0.0.1:" +
                                 std::to_string(core.ports().controller)))
      << core.output();
  // The listeners come with the configuration, after the controller's turn.
  EXPECT_TRUE(core.waitForOutput("Initial configuration complete")) << core.output();
  EXPECT_TRUE(core.process().isRunning());
  // The HTTP listener still carries traffic with no controller.
  EXPECT_EQ(test::bodyOf(test::getViaHttpProxy(core.ports().http, "127.0.0.1", origin.port(), "/hello")), "hello");
  // After terminate, a successful exit within ten seconds shows the failed controller leaves
  // shutdown intact.
  ASSERT_TRUE(core.process().terminate());
  const auto exit = core.process().waitFor(std::chrono::seconds(10));
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->succeeded());
}

TEST_F(StandinRun, ReloadAppliesANewFileAndRefusesABrokenOne) {
  const auto next = core_.home() / "next.yaml";
  // The new file keeps core.head() and replaces the proxies and groups.
  test::writeText(next, core_.head() + "mode: global\nproxies:\n  - {name: other, type: direct}\n"
                                       "proxy-groups:\n  - {name: Fresh, type: select, proxies: [other, DIRECT]}\n");
  auto client = core_.client();
  auto res = client.Put(core::kForceReloadPath, core::reloadConfigBody(next).dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status / 100, 2) << res->body;
  auto map = core::proxyMapFromAnswer(core_.getJson(core::kProxiesPath));
  ASSERT_TRUE(map);
  // The whole proxy set is replaced: Fresh appears and the old SELECT is gone.
  EXPECT_TRUE(map->contains("Fresh"));
  EXPECT_FALSE(map->contains("SELECT"));
  EXPECT_EQ(core_.getJson(core::kConfigsPath)["mode"], "global");

  const auto broken = core_.home() / "broken.yaml";
  // This node is of type http but names no server or port; the forced reload answers 400 with a
  // message.
  test::writeText(broken, core_.head() + "proxies:\n  - {name: x, type: http}\n");
  auto refused = client.Put(core::kForceReloadPath, core::reloadConfigBody(broken).dump(), "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_TRUE(Json::parse(refused->body, nullptr, false).contains("message")) << refused->body;
  map = core::proxyMapFromAnswer(core_.getJson(core::kProxiesPath));
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->contains("Fresh"));  // the running configuration is unchanged
}

TEST_F(StandinRun, DeletingConnectionsClosesOpenTunnels) {
  // A raw CONNECT tunnel is opened and left open, so the connection list has exactly one entry.
  const int fd = test::connectLoopback(core_.ports().http);
  ASSERT_GE(fd, 0);
  const std::string target = "127.0.0.1:" + std::to_string(origin_.port());
  test::sendText(fd, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  ASSERT_EQ(test::readHead(fd).rfind("HTTP/1.1 200", 0), 0u);
  Json connections = core_.getJson(core::kConnectionsPath)["connections"];
  ASSERT_EQ(connections.size(), 1u);
  // chains lists the node first and then the group that chose it.
  EXPECT_EQ(connections[0]["chains"], Json::array({"plain", "SELECT"}));
  auto res = core_.client().Delete(core::kConnectionsPath);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status / 100, 2);
  char byte;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // end of stream, not the 10-second time limit
  ::close(fd);
  // The list empties asynchronously after the close, so it is polled for up to five seconds.
  for (int i = 0; i < 250 && !core_.getJson(core::kConnectionsPath)["connections"].empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(core_.getJson(core::kConnectionsPath)["connections"].empty());
}

// A plain GET of a stream: its head, then the JSON lines of its chunked body
// as they come.
class StreamReader {
 public:
  // The head is read in the constructor, so head() is ready once the object is built; the body is
  // read only when next() asks for it.
  StreamReader(int port, const std::string& target) : fd_(test::connectLoopback(port)) {
    test::sendText(fd_, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    head_ = test::readHead(fd_);
  }
  ~StreamReader() { ::close(fd_); }
  const std::string& head() const { return head_; }

  // The next line of the body; null when none came within the 10-second read limit.
  Json next() {
    for (;;) {
      // Lines are split from the decoded body_, and a chunk is pulled only when body_ holds no
      // full line. A line that is not JSON comes back as a discarded value, because parse is
      // called without exceptions.
      if (const size_t end = body_.find('\n'); end != std::string::npos) {
        const std::string line = body_.substr(0, end);
        body_.erase(0, end + 1);
        return Json::parse(line, nullptr, false);
      }
      if (!readChunk()) return Json();
    }
  }

 private:
  // Decodes one chunk of a chunked body from raw_: a hex size line, CRLF, that many bytes of data,
  // then CRLF. For "1a\r\n" with 26 bytes and CRLF, raw_ must hold 2+2+26+2 = 32 bytes before the
  // 26 move into body_. Until then it reads more from the socket. A zero size ends the body, and a
  // closed or timed-out socket returns false.
  bool readChunk() {
    for (;;) {
      if (const size_t size_end = raw_.find("\r\n"); size_end != std::string::npos) {
        const size_t size = std::stoul(raw_.substr(0, size_end), nullptr, 16);
        if (size == 0) return false;  // the body ended
        if (raw_.size() >= size_end + 2 + size + 2) {
          body_ += raw_.substr(size_end + 2, size);
          raw_.erase(0, size_end + 2 + size + 2);
          return true;
        }
      }
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      raw_.append(buffer, static_cast<size_t>(n));
    }
  }

  // raw_ holds bytes received but not yet decoded; body_ holds decoded bytes not yet returned as
  // lines.
  int fd_;
  std::string head_;
  std::string raw_;
  std::string body_;
};

TEST_F(StandinRun, StreamPathsAnswerAPlainGetWithABodyThatGoesOn) {
  // Two /traffic samples must each carry both per-interval and total fields.
  StreamReader traffic(core_.ports().controller, "/traffic");
  EXPECT_EQ(traffic.head().rfind("HTTP/1.1 200", 0), 0u) << traffic.head();
  EXPECT_NE(traffic.head().find("Transfer-Encoding: chunked"), std::string::npos) << traffic.head();
  for (int second = 0; second < 2; ++second) {
    const Json sample = traffic.next();
    EXPECT_TRUE(sample.contains("up") && sample.contains("down")) << sample;
    EXPECT_TRUE(sample.contains("upTotal") && sample.contains("downTotal")) << sample;
  }

  StreamReader memory(core_.ports().controller, "/memory");
  // The first /memory sample is all zeros, and only the second reports memory in use.
  EXPECT_EQ(memory.next(), (Json{{"inuse", 0}, {"oslimit", 0}}));
  EXPECT_GT(memory.next().value("inuse", 0), 0);

  // Log events from the moment of the request, at or above the asked level.
  StreamReader logs(core_.ports().controller, "/logs?level=warning");
  EXPECT_EQ(logs.head().rfind("HTTP/1.1 200", 0), 0u) << logs.head();
  auto client = core_.client();
  // The mode change logs at info, below warning, so it must not reach this stream. The refused
  // payload's error line is the first event it delivers.
  ASSERT_TRUE(client.Patch(core::kConfigsPath, core::modeBody("global").dump(), "application/json"));  // info
  auto refused = client.Put(core::kConfigsPath, Json{{"payload", "rules:\n  - MATCH,ghost\n"}}.dump(),
                            "application/json");  // an error line
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  const Json event = logs.next();
  EXPECT_EQ(event.value("type", ""), "error") << event;
  EXPECT_NE(event.value("payload", "").find("ghost"), std::string::npos) << event;

  // An unknown level name is refused with 400.
  auto badLevel = client.Get("/logs?level=loud");
  ASSERT_TRUE(badLevel);
  EXPECT_EQ(badLevel->status, 400);
}

// Request bodies are decoded as JSON: an empty one is refused before
// anything is loaded; unknown paths and names read as the core words them.
TEST_F(StandinRun, EmptyBodiesAndUnknownResourcesAreRefused) {
  auto client = core_.client();
  // An empty body on either PUT path gets this exact message, before any configuration is read.
  for (const char* path : {core::kConfigsPath, "/proxies/GLOBAL"}) {
    SCOPED_TRACE(path);
    auto res = client.Put(path, "", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(Json::parse(res->body, nullptr, false), (Json{{"message", "Body invalid"}}));
  }
  // Both an unknown path and an unknown proxy name get the same exact message.
  for (const char* path : {"/no-such-path", "/proxies/no-such-proxy"}) {
    SCOPED_TRACE(path);
    auto res = client.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(Json::parse(res->body, nullptr, false), (Json{{"message", "Resource not found"}}));
  }
}

// url-test and fallback groups take a selection as a pin, the way the core
// does; load-balance groups refuse one.
TEST(StandinGroups, AutomaticGroupsArePinnedBySelection) {
  RunningCore core;
  core.write("proxies:\n"
             "  - {name: one, type: direct}\n"
             "  - {name: two, type: direct}\n"
             "  - {name: far, type: vmess, server: 192.0.2.1, port: 443, uuid: 00000000-0000-0000-0000-000000000000, "
             "alterId: 0, cipher: auto}\n"
             "proxy-groups:\n"
             "  - {name: Auto, type: url-test, proxies: [one, two, far]}\n"
             "  - {name: Spare, type: fallback, proxies: [one, two, far]}\n"
             "  - {name: Spread, type: load-balance, proxies: [one, two]}\n"
             "  - {name: Pick, type: select, proxies: [one, two]}\n"
             "rules:\n  - MATCH,Pick\n");
  core.start();
  auto client = core.client();
  struct Step {
    const char* method;
    const char* group;
    const char* member;  // PUT only
    int status;
    const char* now;     // the group's "now" afterwards
    const char* fixed;   // and its "fixed" ("-": it has none)
  };
  // Each row gives the group's now and fixed after the request. For example, PUT Auto far answers
  // 204 and fixed reads far, yet now reads one because far cannot carry traffic. DELETE Auto then
  // clears fixed to an empty string while now stays one. A select group has no fixed field ('-'),
  // and DELETE on it is refused with 400.
  const Step steps[] = {
      {"PUT", "Auto", "two", 204, "two", "two"},
      {"PUT", "Auto", "ghost", 400, "two", "two"},
      // A pinned member that cannot carry traffic: url-test keeps the pin but
      // uses the fastest it has; fallback drops the pin.
      {"PUT", "Auto", "far", 204, "one", "far"},
      {"DELETE", "Auto", nullptr, 204, "one", ""},
      {"PUT", "Spare", "two", 204, "two", "two"},
      {"PUT", "Spare", "far", 204, "one", ""},
      {"PUT", "Spread", "two", 400, "one", "-"},
      {"PUT", "Pick", "two", 204, "two", "-"},
      {"DELETE", "Pick", nullptr, 400, "two", "-"},
      {"DELETE", "Ghost", nullptr, 404, nullptr, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.method) + " " + step.group + " " + (step.member ? step.member : ""));
    const std::string path = core::proxyPath(step.group);
    auto res = std::string(step.method) == "PUT"
                   ? client.Put(path.c_str(), core::selectProxyBody(step.member).dump(), "application/json")
                   : client.Delete(path.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, step.status) << res->body;
    if (step.status == 400) {
      EXPECT_TRUE(Json::parse(res->body, nullptr, false).contains("message")) << res->body;
    }
    // A null now marks a group that does not exist, so nothing is read back.
    if (!step.now) continue;
    const Json item = core.getJson(path);
    EXPECT_EQ(item.value("now", "?"), step.now);
    // A missing fixed field is mapped to "-" so it can be told apart from an empty one.
    EXPECT_EQ(item.contains("fixed") ? item["fixed"].get<std::string>() : "-", step.fixed);
  }
  const auto refusal = client.Put(core::proxyPath("Spread").c_str(), core::selectProxyBody("two").dump(),
                                  "application/json");
  ASSERT_TRUE(refusal);
  // The load-balance refusal carries this exact message.
  EXPECT_EQ(Json::parse(refusal->body, nullptr, false).value("message", ""), "Must be a Selector");
}

// The timeout is read as a 16-bit number; a test that runs out of time
// answers 504, one that fails 503.
TEST(StandinDelay, TimeoutsAndFailuresAnswerAsTheCoreDoes) {
  Origin origin;
  // A listener that never accepts: connections complete in its backlog and
  // requests go unanswered.
  const int silentPort = test::freePort();
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(silentPort));
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The socket is never accepted from and is closed only after all cases have run.
  ASSERT_EQ(::listen(silent, 8), 0);

  RunningCore core;
  core.write("proxies:\n  - {name: plain, type: direct}\n"
             "  - {name: far, type: vmess, server: 192.0.2.1, port: 443, uuid: 00000000-0000-0000-0000-000000000000, "
             "alterId: 0, cipher: auto}\n");
  core.start();
  const std::string good = encoded(origin.url("/generate_204"));
  const std::string slow = encoded("http://127.0.0.1:" + std::to_string(silentPort) + "/");
  struct Case {
    std::string query;
    const char* node;
    int status;
  };
  // The timeout must fit a signed 16-bit integer: 32767 passes, while 32768 and 99999 are refused
  // with 400, and a leading '+' (%2B) is accepted. Fractions, words and a missing timeout are 400.
  // Zero and negative values time out at once with 504, as does a silent target after 300 ms. An
  // unreachable node, or no url at all, fails with 503.
  const Case cases[] = {
      {"timeout=2000&url=" + good, "plain", 200},
      {"timeout=%2B2000&url=" + good, "plain", 200},
      {"timeout=32767&url=" + good, "plain", 200},
      {"timeout=32768&url=" + good, "plain", 400},
      {"timeout=99999&url=" + good, "plain", 400},
      {"timeout=2000.5&url=" + good, "plain", 400},
      {"timeout=abc&url=" + good, "plain", 400},
      {"url=" + good, "plain", 400},
      {"timeout=0&url=" + good, "plain", 504},
      {"timeout=-5&url=" + good, "plain", 504},
      {"timeout=300&url=" + slow, "plain", 504},
      {"timeout=2000&url=" + good, "far", 503},
      {"timeout=2000", "plain", 503},
      {"timeout=2000&url=" + good, "ghost", 404},
  };
  auto client = core.client();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.node) + "?" + c.query);
    auto res = client.Get((core::proxyDelayPath(c.node) + "?" + c.query).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    const Json body = Json::parse(res->body, nullptr, false);
    if (c.status == 200) {
      EXPECT_GT(core::delayFromAnswer(body), 0) << res->body;
    } else {
      EXPECT_TRUE(body.contains("message")) << res->body;
    }
  }
  ::close(silent);
}

// A group's delay test tests every member at once and maps those that
// answered to their delays; an automatic group loses its pin first, even when
// the request is then refused.
TEST(StandinGroupDelay, EveryMemberIsTestedAndAutomaticGroupsLoseTheirPin) {
  Origin origin;
  RunningCore core;
  core.write("proxies:\n  - {name: one, type: direct}\n  - {name: two, type: direct}\n"
             "  - {name: far, type: vmess, server: 192.0.2.1, port: 443, uuid: 00000000-0000-0000-0000-000000000000, "
             "alterId: 0, cipher: auto}\n"
             "proxy-groups:\n  - {name: Auto, type: url-test, proxies: [one, two, far]}\n"
             "  - {name: Spare, type: fallback, proxies: [one, two]}\n"
             "  - {name: Pick, type: select, proxies: [one, two, far]}\n"
             "  - {name: Unreachable, type: select, proxies: [far]}\n");
  core.start();
  auto client = core.client();
  const std::string good = encoded(origin.url("/generate_204"));
  struct Case {
    const char* group;
    std::string query;
    int status;
    std::vector<std::string> answered;  // 200: the members in the answer
    bool pinDropped;                    // a pin on "two" set before is gone afterwards
  };
  // Here 40000, above the node delay's 16-bit limit, passes, but 2147483648, one past the signed
  // 32-bit maximum, is refused; both Auto rows still lose the pin. far never appears in an answer
  // because it fails, and a group whose members all fail answers 504. The node one is not a group
  // and gets 404.
  const Case cases[] = {
      {"Auto", "timeout=2000&url=" + good, 200, {"one", "two"}, true},
      {"Spare", "timeout=2000&url=" + good, 200, {"one", "two"}, true},
      {"Pick", "timeout=2000&url=" + good, 200, {"one", "two"}, false},
      // GLOBAL holds the groups too, each tested through its current member.
      {"GLOBAL", "timeout=2000&url=" + good, 200, {"DIRECT", "one", "two", "Auto", "Spare", "Pick"}, false},
      // The timeout is a 32-bit number here; the pin is gone all the same.
      {"Auto", "timeout=40000&url=" + good, 200, {"one", "two"}, true},
      {"Auto", "timeout=2147483648&url=" + good, 400, {}, true},
      {"Spare", "url=" + good, 400, {}, true},
      {"Unreachable", "timeout=2000&url=" + good, 504, {}, false},
      {"Pick", "timeout=0&url=" + good, 504, {}, false},
      {"one", "timeout=2000&url=" + good, 404, {}, false},
      {"ghost", "timeout=2000&url=" + good, 404, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.group) + "?" + c.query);
    // Before each case the three pinnable groups are set to two, so the check afterwards shows
    // whether the delay test dropped the pin.
    const bool pinnable = std::string(c.group) == "Auto" || std::string(c.group) == "Spare" ||
                          std::string(c.group) == "Pick";
    if (pinnable) {
      auto pin = client.Put(core::proxyPath(c.group).c_str(), core::selectProxyBody("two").dump(), "application/json");
      ASSERT_TRUE(pin);
      ASSERT_EQ(pin->status, 204);
    }
    auto res = client.Get(("/group/" + std::string(c.group) + "/delay?" + c.query).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    const Json body = Json::parse(res->body, nullptr, false);
    if (c.status == 200) {
      std::vector<std::string> answered;
      for (const auto& [name, delay] : body.items()) {
        answered.push_back(name);
        EXPECT_GT(delay.get<int>(), 0) << name;
      }
      std::sort(answered.begin(), answered.end());
      std::vector<std::string> expected = c.answered;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(answered, expected) << res->body;
    } else {
      EXPECT_TRUE(body.contains("message")) << res->body;
    }
    if (pinnable) {
      const Json item = core.getJson(core::proxyPath(c.group));
      // Pick is a select group: it has no fixed field, so the left side is false for it whatever
      // pinDropped says, and its selection must still read two.
      EXPECT_EQ(item.contains("fixed") && item["fixed"] == "two", !c.pinDropped && c.group != std::string("Pick"))
          << item.dump();
      if (std::string(c.group) == "Pick") {
        EXPECT_EQ(item.value("now", ""), "two");
      }
    }
  }
  // When every member fails, the answer carries this exact message.
  auto none = client.Get(("/group/Unreachable/delay?timeout=500&url=" + good).c_str());
  ASSERT_TRUE(none);
  EXPECT_EQ(Json::parse(none->body, nullptr, false).value("message", ""), "get delay: all proxies timeout");
}

// Applying a configuration loads its rule sets: a file provider without a
// path reads the home directory itself, which the check lets pass.
TEST(StandinRuleSets, AFileProviderWithoutAPathReadsTheHomeDirectory) {
  RunningCore core;
  // set.mrs only has to exist as a file; what the core makes of its bytes is not checked here.
  test::writeText(core.home() / "set.mrs", std::string("\x28\xb5\x2f\xfd", 4) + "payload");
  core.write("rule-providers:\n"
             "  bare: {type: file, behavior: domain, format: mrs}\n"
             "  kept: {type: file, behavior: domain, format: mrs, path: ./set.mrs}\n"
             "rules:\n  - RULE-SET,bare,DIRECT\n  - RULE-SET,kept,DIRECT\n  - MATCH,DIRECT\n");
  core.start();
  // Stopping the core before reading its output makes sure the provider lines are complete.
  core.stop();
  // The core logs every level to standard output.
  const std::string errors = core.process().standardOutputText();
  // bare names no path and reads the home directory, which fails with "is a directory"; kept reads
  // its file and logs no error line at all.
  EXPECT_NE(errors.find("initial rule provider bare error: read " + core.home().string() + ": is a directory"),
            std::string::npos)
      << errors;
  EXPECT_EQ(errors.find("initial rule provider kept"), std::string::npos) << errors;
}

TEST(StandinUpstream, SelectionSwitchesBetweenUpstreamNodes) {
  Origin origin;
  RunningCore upstream;
  upstream.write("mode: direct\n");
  upstream.start();
  RunningCore core;
  // Nothing listens on this port, so the node down cannot connect.
  const int closed = test::freePort();
  core.write("proxies:\n"
             "  - {name: up, type: http, server: 127.0.0.1, port: " + std::to_string(upstream.ports().http) + "}\n"
             "  - {name: down, type: http, server: 127.0.0.1, port: " + std::to_string(closed) + "}\n"
             "  - {name: viaSocks, type: socks5, server: 127.0.0.1, port: " + std::to_string(upstream.ports().socks) + "}\n"
             "proxy-groups:\n  - {name: SELECT, type: select, proxies: [down, up, viaSocks]}\n"
             "rules:\n  - MATCH,SELECT\n");
  core.start();
  // The helper returns true for any 2xx answer to the selection.
  auto select = [&](const std::string& name) {
    auto res = core.client().Put(core::proxyPath("SELECT").c_str(), core::selectProxyBody(name).dump(), "application/json");
    return res && res->status / 100 == 2;
  };
  // SELECT starts on its first member, down, so tunnels answer 502 and the delay test fails.
  EXPECT_EQ(test::getViaConnect(core.ports().http, "127.0.0.1", origin.port(), "/hello").rfind("HTTP/1.1 502", 0), 0u);
  const auto delayQuery = "?timeout=2000&url=" + encoded(origin.url("/generate_204"));
  auto downDelay = core.client().Get((core::proxyDelayPath("SELECT") + delayQuery).c_str());
  ASSERT_TRUE(downDelay);
  EXPECT_NE(downDelay->status, 200);

  ASSERT_TRUE(select("up"));
  EXPECT_EQ(test::bodyOf(test::getViaHttpProxy(core.ports().http, "127.0.0.1", origin.port(), "/hello")), "hello");
  // Polling the upstream's own counters shows it carried the request, not the core directly.
  const auto throughUp = waitForTotals(upstream, 1, 1);
  EXPECT_GT(throughUp.downloadTotal, 0);  // the upstream really carried it
  auto upDelay = core.client().Get((core::proxyDelayPath("SELECT") + delayQuery).c_str());
  ASSERT_TRUE(upDelay);
  EXPECT_EQ(upDelay->status, 200);

  ASSERT_TRUE(select("viaSocks"));
  EXPECT_EQ(test::bodyOf(test::getViaSocks5(core.ports().socks, "127.0.0.1", origin.port(), "/hello")), "hello");
  // The SOCKS route through the upstream's SOCKS port must push its totals past those after the
  // HTTP route.
  const auto throughSocks = waitForTotals(upstream, throughUp.downloadTotal + 1, throughUp.uploadTotal + 1);
  EXPECT_GT(throughSocks.downloadTotal, throughUp.downloadTotal);

  // Switching back to down makes tunnels fail again, so the selection really decides the path.
  ASSERT_TRUE(select("down"));
  EXPECT_EQ(test::getViaConnect(core.ports().http, "127.0.0.1", origin.port(), "/hello").rfind("HTTP/1.1 502", 0), 0u);
}

// Names that resolve nowhere reach the origin only through the core's
// `hosts` section: for DIRECT destinations and for an upstream node's server.
TEST(StandinHosts, DirectConnectionsAndNodeServersFollowTheHostsSection) {
  Origin origin;
  RunningCore upstream;
  upstream.write("mode: direct\n");
  upstream.start();
  RunningCore core;
  core.write("hosts:\n"
             "  +.probe.example: 127.0.0.1\n"
             "  '*.one.example': [127.0.0.1, 192.0.2.1]\n"
             "  alias.example: probe.example\n"
             "  upstream.example: 127.0.0.1\n"
             "proxies:\n"
             "  - {name: up, type: http, server: upstream.example, port: " + std::to_string(upstream.ports().http) + "}\n"
             "proxy-groups:\n  - {name: SELECT, type: select, proxies: [DIRECT, up]}\n"
             "rules:\n  - MATCH,SELECT\n");
  core.start();
  struct Row {
    const char* host;
    bool reached;
  };
  // +.probe.example covers the name itself and subdomains at any depth. '*.one.example' matches
  // one label only, so x.y.one.example is not reached. alias.example maps to a name the section
  // resolves in turn, and nowhere.example has no entry.
  for (const Row& row : {Row{"probe.example", true}, Row{"a.b.probe.example", true}, Row{"x.one.example", true},
                         Row{"x.y.one.example", false}, Row{"alias.example", true}, Row{"nowhere.example", false}}) {
    const std::string answer = test::getViaConnect(core.ports().http, row.host, origin.port(), "/hello");
    EXPECT_EQ(test::bodyOf(answer) == "hello", row.reached) << row.host << ": " << answer;
  }
  // Through the node: the core finds the node's server by `hosts`; the
  // destination's name is the upstream's to resolve, and it has no `hosts`.
  auto res = core.client().Put(core::proxyPath("SELECT").c_str(), core::selectProxyBody("up").dump(), "application/json");
  ASSERT_TRUE(res && res->status / 100 == 2);
  EXPECT_EQ(test::bodyOf(test::getViaConnect(core.ports().http, "127.0.0.1", origin.port(), "/hello")), "hello");
  EXPECT_GT(waitForTotals(upstream, 1, 1).downloadTotal, 0);
  EXPECT_EQ(test::getViaConnect(core.ports().http, "probe.example", origin.port(), "/hello").rfind("HTTP/1.1 502", 0),
            0u);
}

}  // namespace
}  // namespace omra

namespace omra {
namespace {

// The controller answers cross-origin requests as the core's CORS middleware
// does, ahead of the secret: without an external-controller-cors section any
// page may call it; the program's own section lets only its window in.
TEST(StandinCors, ForeignPagesAreShutOutOnlyByTheSection) {
  std::string section;
  for (const auto& entry : localListenerEntries("s3cret")) {
    // The section text is taken from the program's own listener entries, built with the same
    // secret that is written into the configuration below.
    if (entry.key == "external-controller-cors") section = entry.text;
  }
  ASSERT_FALSE(section.empty());
  struct Case {
    const char* name;
    std::string config;
    const char* origin;
    const char* allowed;  // Access-Control-Allow-Origin of the preflight; "" none
  };
  const Case cases[] = {
      {"noSectionForeignPage", "", "https://evil.example", "*"},
      {"sectionForeignPage", section, "https://evil.example", ""},
      {"sectionForeignPageLookingLocal", section, "http://127.0.0.1:8080", ""},
      {"sectionOwnWindow", section, "vezevure://app", "vezevure://app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunningCore core;
    std::string head = core.head();
    // 10 is the length of secret: "" with its two quotes, so the empty secret is swapped for the
    // test's one.
    head.replace(head.find("secret: \"\""), 10, "secret: s3cret");
    test::writeText(core.configFile(), head + c.config);
    core.launch();
    // Readiness is taken from the controller's log line.
    ASSERT_TRUE(core.waitForOutput("RESTful API listening")) << core.output();
    auto client = core.client();
    const httplib::Headers preflight = {{"Origin", c.origin},
                                        {"Access-Control-Request-Method", "PUT"},
                                        {"Access-Control-Request-Headers", "authorization,content-type"},
                                        {"Access-Control-Request-Private-Network", "true"}};
    auto res = client.Options(core::kConfigsPath, preflight);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);  // answered without the secret
    // Without the section every origin gets '*'. With it, foreign pages and a page on a loopback
    // address get no allow-origin, and only the program's own origin is echoed back.
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), c.allowed);
    // Private networks: allowed without the section, refused by it.
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Private-Network"), c.config.empty() ? "true" : "");
    // The request itself still needs the secret; the browser reads the
    // refusal only when the origin is allowed.
    auto plain = client.Get(core::kVersionPath, httplib::Headers{{"Origin", c.origin}});
    ASSERT_TRUE(plain);
    // Without the secret the request is refused with 401, and the refusal carries the same
    // allow-origin as the preflight.
    EXPECT_EQ(plain->status, 401);
    EXPECT_EQ(plain->get_header_value("Access-Control-Allow-Origin"), c.allowed);
  }
}

}  // namespace
}  // namespace omra
