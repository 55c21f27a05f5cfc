// The whole road as a user walks it, through the headless host: the panel's
// subscription becomes the running core, a connect proves the node and the
// local proxy before the desktop's proxy settings change, a disconnect gives
// the user's own settings back, and a connection cut by SIGKILL is restored at
// the next start.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "panel/panel_standin.h"
#include "support/headless_session.h"
#include "support/places.h"
#include "sysproxy/desktop_settings_home.h"

namespace omra {
namespace {

constexpr const char* kHttp = "org.gnome.system.proxy.http";
constexpr const char* kHttps = "org.gnome.system.proxy.https";
constexpr const char* kSocks = "org.gnome.system.proxy.socks";

class ConnectRoad : public ::testing::Test {
 protected:
  explicit ConnectRoad(const Json& panelData = test::panelFixture()) : desktop_(home_.path()), panel_(panelData) {
    desktop_.setUsersOwnSettings();
  }

  Json profile() const {
    const std::string port = std::to_string(panel_.port());
    return Json{{"home", home_.path().string()},
                {"hostOverrides", {{test::kPanelHost, "127.0.0.1"}}},
                {"fallbackAPIBase", "https://api.omra.example:" + port},
                {"extraCertificateAuthority", test::caFile()},
                {"nodeCheckURLs", {"http://probe.example/generate_204"}},
                {"localProxyCheckURLs", {"https://probe.example/ip"}},
                {"latencyURL", "http://probe.example/generate_204"}};
  }
  std::map<std::string, std::string> environment() const {
    auto env = coreEnvironment_;
    env.insert({{"HOME", home_.path().string()},
                {"GSETTINGS_BACKEND", "keyfile"},
                {"XDG_CONFIG_HOME", (home_ / ".config").string()}});
    return env;
  }
  std::unique_ptr<test::HeadlessSession> startHost() {
    return std::make_unique<test::HeadlessSession>(home_.path(), profile(), environment());
  }
  std::string subscriptionURL() const {
    return "https://api.omra.example:" + std::to_string(panel_.port()) + "/s/" + test::kActiveToken;
  }
  void expectPointsAtTheProgram() {
    EXPECT_EQ(desktop_.get("org.gnome.system.proxy", "mode"), "'manual'");
    for (const auto& [schema, port] : {std::pair{kHttp, "34210"}, std::pair{kHttps, "34210"}, std::pair{kSocks, "34211"}}) {
      EXPECT_EQ(desktop_.get(schema, "host"), "'127.0.0.1'") << schema;
      EXPECT_EQ(desktop_.get(schema, "port"), port) << schema;
    }
  }
  std::string logText() const {
    return test::readText(test::logFile(home_.path()));
  }
  // The relay's answer as the page gets it, or {"rejected": description}.
  static Json relay(test::HeadlessSession& host, const Json& request) {
    auto answer = host.call("httpRequest", Json::array({request}));
    return answer.resolved ? answer.value : Json{{"rejected", answer.description}};
  }
  // Signs in through the relay as the page does; the login's answer.
  static Json relayLogin(test::HeadlessSession& host, const std::string& password = test::kActivePassword) {
    return relay(host, {{"method", "POST"}, {"target", "api"}, {"path", "/api/v1/passport/auth/login"},
                        {"headers", {{"Content-Type", "application/json"}}},
                        {"body", Json{{"email", test::kActiveEmail}, {"password", password}}.dump()}});
  }
  static std::string authDataOf(const Json& login) {
    return Json::parse(login["body"].get<std::string>())["data"]["auth_data"].get<std::string>();
  }

  test::TempDir home_;
  test::DesktopSettingsHome desktop_;
  test::PanelStandin panel_;
  std::map<std::string, std::string> coreEnvironment_;  // what the stand-in core plays
};

TEST_F(ConnectRoad, ConnectProvesTheNodeThenDisconnectGivesTheUsersSettingsBack) {
  const auto before = desktop_.allProxyKeys();
  auto host = startHost();
  auto update = host->call("updateConfig", Json::array({subscriptionURL()}));
  ASSERT_TRUE(update.resolved) << update.description << logText();
  auto servers = host->call("getServers");
  ASSERT_TRUE(servers.resolved);
  EXPECT_NE(servers.value.dump().find("HK 01"), std::string::npos) << servers.value.dump();
  ASSERT_TRUE(host->call("setProxy", Json::array({"HK 01"})).resolved) << logText();

  auto connect = host->call("startProxy");
  ASSERT_TRUE(connect.resolved) << connect.description << logText();
  expectPointsAtTheProgram();
  auto stats = host->call("getLiveStats");
  ASSERT_TRUE(stats.resolved);
  EXPECT_EQ(stats.value["connected"], true) << stats.value.dump();

  auto disconnect = host->call("stopProxy");
  ASSERT_TRUE(disconnect.resolved) << disconnect.description;
  EXPECT_EQ(desktop_.allProxyKeys(), before);
  EXPECT_FALSE(host->call("getLiveStats").value["connected"]);
  const auto exit = host->endBy(SIGTERM);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->succeeded());
  EXPECT_NE(logText().find("native.startProxy.stage: systemProxyReady"), std::string::npos);
}

// A core older than the program relies on still connects; the page learns
// which release to install. A current one says nothing of the kind.
TEST_F(ConnectRoad, TheCoresVersionReachesThePageAndAnOldOneIsNamed) {
  for (const auto& [reported, old] : {std::pair{"v1.18.10", true}, std::pair{"v1.19.2", false}}) {
    SCOPED_TRACE(reported);
    coreEnvironment_["OMRA_STANDIN_CORE_VERSION"] = reported;
    auto host = startHost();
    ASSERT_TRUE(host->call("updateConfig", Json::array({subscriptionURL()})).resolved) << logText();
    ASSERT_TRUE(host->call("startProxy").resolved) << logText();
    const Json config = host->call("getConfig").value;
    EXPECT_EQ(config.value("coreVersion", ""), reported) << config.dump();
    EXPECT_EQ(config.value("coreUpdateNeeded", ""), old ? "v1.19.2" : "") << config.dump();
    EXPECT_TRUE(host->call("stopProxy").resolved);
    ASSERT_TRUE(host->endBy(SIGTERM));
  }
}

TEST_F(ConnectRoad, AFreshUserConnectsWithoutPickingANode) {
  // The panel's configuration has no "SELECT" group: the checks test the
  // group that carries the traffic.
  auto host = startHost();
  ASSERT_TRUE(host->call("updateConfig", Json::array({subscriptionURL()})).resolved) << logText();
  auto connect = host->call("startProxy");
  ASSERT_TRUE(connect.resolved) << connect.description << logText();
  expectPointsAtTheProgram();
  EXPECT_TRUE(host->call("stopProxy").resolved);
}

TEST_F(ConnectRoad, ADeadNodeNeverTouchesTheDesktopAndStopsTheCore) {
  const auto before = desktop_.allProxyKeys();
  auto host = startHost();
  ASSERT_TRUE(host->call("updateConfig", Json::array({subscriptionURL()})).resolved) << logText();
  ASSERT_TRUE(host->call("setProxy", Json::array({"US 01"})).resolved) << logText();
  auto connect = host->call("startProxy");
  ASSERT_FALSE(connect.resolved);
  EXPECT_EQ(connect.description, "NODE_UNAVAILABLE");
  EXPECT_EQ(desktop_.allProxyKeys(), before);
  EXPECT_NE(logText().find("native.mihomo.stop: node-unavailable"), std::string::npos) << logText();
}

TEST_F(ConnectRoad, AConnectionCutBySigkillIsRestoredAtTheNextStart) {
  {
    auto host = startHost();
    ASSERT_TRUE(host->call("updateConfig", Json::array({subscriptionURL()})).resolved) << logText();
    ASSERT_TRUE(host->call("setProxy", Json::array({"HK 01"})).resolved) << logText();
    ASSERT_TRUE(host->call("startProxy").resolved) << logText();
    host->process().kill();
    host->process().waitFor(std::chrono::seconds(10));
  }
  expectPointsAtTheProgram();  // the crash left the desktop pointing at us
  auto host = startHost();
  // The restore runs by itself after start-up; a call answered after it ends.
  for (int i = 0; i < 600 && logText().find("native.proxy.restore.ok") == std::string::npos; ++i) {
    host->process().waitFor(std::chrono::milliseconds(100));
  }
  EXPECT_NE(logText().find("native.proxy.restore.suspend: owned=true ok=true"), std::string::npos) << logText();
  EXPECT_NE(logText().find("native.proxy.restore.ok"), std::string::npos) << logText();
  expectPointsAtTheProgram();
  EXPECT_TRUE(host->call("getLiveStats").value["connected"]);
}

// The panel ends the program's sign-in in the middle of a session (a password
// change from the user's browser, then a year gone by): the page gets the
// panel's 403 through the relay as the panel sent it, which is what sends it
// back to the sign-in screen.
TEST_F(ConnectRoad, ThePanelsRefusalOfAnEndedSignInReachesThePageUnchanged) {
  const std::string refusedBody =
      R"({"status":"fail","message":"\u672a\u767b\u5f55\u6216\u767b\u9646\u5df2\u8fc7\u671f","data":null,"error":null})";
  const auto expectRefused = [&](test::HeadlessSession& host, const std::string& auth) {
    for (const char* path : {"/api/v1/user/getSubscribe", "/api/v1/user/info", "/api/v1/user/order/fetch"}) {
      SCOPED_TRACE(path);
      const Json answer = relay(host, {{"target", "api"}, {"path", path}, {"headers", {{"Authorization", auth}}}});
      EXPECT_EQ(answer["status"], 403) << answer.dump();
      EXPECT_EQ(answer["body"], refusedBody);
    }
  };
  auto host = startHost();
  const Json login = relayLogin(*host);
  ASSERT_EQ(login["status"], 200) << login.dump();
  const std::string desktop = authDataOf(login);
  const Json before = relay(*host, {{"target", "api"}, {"path", "/api/v1/user/info"}, {"headers", {{"Authorization", desktop}}}});
  ASSERT_EQ(before["status"], 200) << before.dump();

  // The browser's own sign-in changes the password.
  const std::string browser = panel_.signIn();
  auto changed = panel_.https()->Post("/api/v1/user/changePassword", test::bearer(browser),
                                      Json{{"old_password", test::kActivePassword}, {"new_password", "a-new-password"}}.dump(),
                                      "application/json");
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->status, 200) << changed->body;
  expectRefused(*host, desktop);

  // Signed in again with the new password; a year and a second later that sign-in ends too.
  const Json again = relayLogin(*host, "a-new-password");
  ASSERT_EQ(again["status"], 200) << again.dump();
  const std::string renewed = authDataOf(again);
  int64_t expiresAt = 0;
  for (const auto& s : panel_.controlJson("/sessions")) expiresAt = std::max(expiresAt, s["expires_at"].get<int64_t>());
  auto clock = panel_.control()->Post("/clock", Json{{"now", expiresAt + 1}}.dump(), "application/json");
  ASSERT_TRUE(clock);
  ASSERT_EQ(clock->status, 200);
  expectRefused(*host, renewed);
}

// A panel whose subscription path is its own setting: the page signs in and
// asks for the subscription through the relay, the program keeps the address
// the panel handed out, downloads it by the placeholder and connects; the
// page itself can never fetch that address.
Json panelWithSubscribePath(const char* subscribePath) {
  Json data = test::panelFixture();
  data["settings"]["subscribe_path"] = subscribePath;
  return data;
}

class ConnectRoadOnCustomPath : public ConnectRoad, public ::testing::WithParamInterface<const char*> {
 protected:
  ConnectRoadOnCustomPath() : ConnectRoad(panelWithSubscribePath(GetParam())) {}
};

TEST_P(ConnectRoadOnCustomPath, SignInSubscriptionAndConnect) {
  const std::string path = std::string("/") + GetParam() + "/";
  auto host = startHost();
  const Json login = relayLogin(*host);
  ASSERT_EQ(login["status"], 200) << login.dump();
  const auto auth = authDataOf(login);
  const Json subscribe = relay(*host, {{"target", "api"}, {"path", "/api/v1/user/getSubscribe"},
                                       {"headers", {{"Authorization", auth}}}});
  ASSERT_EQ(subscribe["status"], 200) << subscribe.dump();
  const Json body = Json::parse(subscribe["body"].get<std::string>());
  EXPECT_EQ(body["data"]["subscription_ready"], true) << body.dump() << logText();
  EXPECT_EQ(body["data"]["subscribe_url"], "");

  // The page cannot fetch the address on record, in any spelling.
  const std::string base = "https://api.omra.example:" + std::to_string(panel_.port());
  for (const std::string& url : {base + path + test::kActiveToken, base + path + test::kActiveToken + "?flag=clash",
                                 base + "/" + std::string(GetParam()) + "//" + test::kActiveToken,
                                 base + path + "." + "/" + test::kActiveToken}) {
    const Json fetched = relay(*host, {{"url", url}});
    EXPECT_EQ(fetched.value("rejected", ""), "remote request is not allowed") << url << " " << fetched.dump();
  }
  const Json throughAPI = relay(*host, {{"target", "api"}, {"path", path + test::kActiveToken}});
  EXPECT_EQ(throughAPI.value("rejected", ""), "remote request is not allowed") << throughAPI.dump();

  auto update = host->call("updateConfig", Json::array({"omsubscription://current"}));
  ASSERT_TRUE(update.resolved) << update.description << logText();
  ASSERT_TRUE(host->call("setProxy", Json::array({"HK 01"})).resolved) << logText();
  auto connect = host->call("startProxy");
  ASSERT_TRUE(connect.resolved) << connect.description << logText();
  expectPointsAtTheProgram();
  EXPECT_TRUE(host->call("stopProxy").resolved);

  // The download went to the panel's own path, and the token stayed out of the log.
  bool downloaded = false;
  for (const auto& request : panel_.controlJson("/requests")) {
    if (request["path"] == path + test::kActiveToken && request["status"] == 200) downloaded = true;
  }
  EXPECT_TRUE(downloaded) << panel_.controlJson("/requests").dump();
  EXPECT_EQ(logText().find(test::kActiveToken), std::string::npos) << logText();
}

INSTANTIATE_TEST_SUITE_P(SubscribePaths, ConnectRoadOnCustomPath, ::testing::Values("api/v1/sub", "mysub", "s"));

}  // namespace
}  // namespace omra
