// Through the headless host, real processes and files: a data directory as an
// older release left it is cleaned up at start; the TUN switch against the
// stand-in launcher and core, granted and refused.
#include <gtest/gtest.h>

#include "support/headless_session.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

const char* kSubscription = R"(proxies:
  - {name: "香港 01", type: socks5, server: 127.0.0.1, port: 1080}
proxy-groups:
  - {name: 节点选择, type: select, proxies: ["香港 01", DIRECT]}
rules:
  - MATCH,节点选择
)";

fs::path dataDir(const test::TempDir& home) { return home.path() / "Library" / "Application Support" / "omra"; }

std::string call(const std::string& id, const std::string& name, const Json& args = Json::array()) {
  return Json{{"handler", "nativeBridge"}, {"body", {{"id", id}, {"name", name}, {"args", args}}}}.dump() + "\n";
}

TEST(MigrationHost, AnOlderReleasesPlaintextFilesEndInProtectedStorage) {
  test::TempDir home;
  const fs::path data = dataDir(home);
  fs::create_directories(data / "config-backup-3");
  test::writeText(data / "tmp.yaml", kSubscription);
  test::writeText(data / "config.yaml", "mixed-port: 7890\nproxies: []\n");
  test::writeText(data / "token", "t0ken\n");
  test::writeText(data / "config-backup-3" / "config.yaml", "old\n");
  test::writeText(data / "omra-local.json", "{\"mode\": \"rule\"}");
  for (const auto& entry : fs::directory_iterator(data)) fs::permissions(entry.path(), fs::perms(0644));

  const auto result = test::runProgram({test::bundlePath("omra-headless")},
                                       call("g", "secureGet", Json::array({"token"})) + call("n", "normalizeConfig"),
                                       {{"HOME", home.path().string()}});
  ASSERT_EQ(result.status, 0) << result.err;
  // The token came from the old file; the subscription, from protected storage, still builds.
  EXPECT_NE(result.out.find("window.__nativeBridgeResolve(\"g\", \"t0ken\")"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("window.__nativeBridgeResolve(\"n\", true)"), std::string::npos) << result.out;

  for (const char* gone : {"tmp.yaml", "config.yaml", "token", "config-backup-3"}) {
    EXPECT_FALSE(fs::exists(data / gone)) << gone;
  }
  for (const char* sealed : {".omra-subscribe.dat", ".omra-config.dat"}) {
    const std::string text = test::readText(data / sealed);
    EXPECT_EQ(text.rfind("OMRA2\n", 0), 0u) << sealed;
    EXPECT_EQ(text.find("proxies"), std::string::npos) << sealed;
  }
  EXPECT_EQ(test::readText(data / ".omra-credentials.dat").find("t0ken"), std::string::npos);
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(test::fileMode(entry.path()), 0600u) << entry.path();
  }
  EXPECT_GT(files, 5u);
}

class TunHost : public ::testing::Test {
 protected:
  void start(const std::map<std::string, std::string>& environment = {}) {
    test::writeText(dataDir(home_) / "tmp.yaml", kSubscription);  // moved into protected storage at start
    fs::create_directories(home_ / "privileged");
    const Json profile{{"home", home_.path().string()}, {"privilegedDir", (home_ / "privileged").string()}};
    session_ = std::make_unique<test::HeadlessSession>(home_.path(), profile, environment);
  }

  Json resolved(const std::string& name, const Json& args = Json::array()) {
    const auto answer = session_->call(name, args);
    EXPECT_TRUE(answer.resolved) << name << ": " << answer.description;
    return answer.value;
  }
  // What the running core reports, asked through the page's relay.
  Json coreConfigs() {
    const Json answer = resolved(
        "httpRequest", Json::array({Json{{"url", "http://127.0.0.1:34212/configs"}, {"method", "GET"}}}));
    EXPECT_EQ(answer.value("status", 0), 200) << answer.dump();
    return Json::parse(answer.value("body", std::string("null")), nullptr, false);
  }
  bool runtimeEnablesTun() {
    const std::string text = test::readText(dataDir(home_) / ".omra-runtime-config.yaml");
    if (text.find("\ntun:\n  enable: true\n") != std::string::npos) return true;
    EXPECT_NE(text.find("\ntun:\n  enable: false\n"), std::string::npos) << text;
    return false;
  }
  size_t pidFiles() {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(home_ / "privileged")) n += entry.path().extension() == ".pid";
    return n;
  }

  test::TempDir home_;
  std::unique_ptr<test::HeadlessSession> session_;
};

TEST_F(TunHost, OnAndOffTheSettingsConfigurationAndCoreFollow) {
  start();
  const Json on = resolved("setTun", Json::array({true}));
  EXPECT_EQ(on["tun"], true);
  EXPECT_TRUE(runtimeEnablesTun());
  EXPECT_EQ(coreConfigs()["tun"]["enable"], true);
  EXPECT_EQ(pidFiles(), 1u);
  EXPECT_TRUE(fs::exists(dataDir(home_) / ".omra-tun-admin.ok"));

  const Json off = resolved("setTun", Json::array({false}));
  EXPECT_EQ(off["tun"], false);
  EXPECT_FALSE(runtimeEnablesTun());
  EXPECT_EQ(coreConfigs()["tun"]["enable"], false);
  EXPECT_EQ(pidFiles(), 0u);
  EXPECT_EQ(resolved("getSettings")["tun"], false);
}

TEST_F(TunHost, ARefusedAuthorisationAnswersTunOffWithTheCoreRunningWithoutIt) {
  start({{"OMRA_TEST_TUN_AUTH", "deny"}});
  EXPECT_EQ(resolved("putConfig"), true);  // the core runs, without TUN
  const Json answer = resolved("setTun", Json::array({true}));
  EXPECT_EQ(answer["tun"], false);
  EXPECT_FALSE(runtimeEnablesTun());
  EXPECT_EQ(coreConfigs()["tun"]["enable"], false);
  const std::string log = test::readText(dataDir(home_) / "native-webview.log");
  EXPECT_NE(log.find("] native.tun.admin.cancelled\n"), std::string::npos) << log;
  EXPECT_EQ(pidFiles(), 0u);
  EXPECT_EQ(resolved("getSettings")["tun"], false);
}

TEST_F(TunHost, ACoreWithoutTheRightsAnswersTunOff) {
  start({{"OMRA_TEST_TUN_AUTH", "unprivileged"}});
  const Json answer = resolved("setTun", Json::array({true}));
  EXPECT_EQ(answer["tun"], false);
  EXPECT_FALSE(runtimeEnablesTun());
  EXPECT_EQ(coreConfigs()["tun"]["enable"], false);
}

}  // namespace
}  // namespace omra
