// Through the headless host, real processes and files: a data folder as an
// older release left it, in its old place, is moved into the XDG places (a
// move cut short too) and cleaned up at start; the TUN switch against the
// stand-in launcher and core, granted and refused.
#include <gtest/gtest.h>

#include <map>

#include "support/headless_session.h"
#include "support/places.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

// Written as tmp.yaml before a start: one socks5 proxy on loopback and a select group over it and
// DIRECT.
const char* kSubscription = R"(proxies:
  - {name: "香港 01", type: socks5, server: 127.0.0.1, port: 1080}
proxy-groups:
  - {name: 节点选择, type: select, proxies: ["香港 01", DIRECT]}
rules:
  - MATCH,节点选择
)";

// The current data folder under the given home.
fs::path dataDir(const test::TempDir& home) { return test::dataFolder(home.path()); }

std::string call(const std::string& id, const std::string& name, const Json& args = Json::array()) {
  return Json{{"handler", "nativeBridge"}, {"body", {{"id", id}, {"name", name}, {"args", args}}}}.dump() + "\n";
}

// An old plaintext layout is laid out in the old folder. One run must read from it, seal it into
// the new data folder and tighten every mode.
TEST(MigrationHost, AnOlderReleasesPlaintextFilesEndInProtectedStorage) {
  test::TempDir home;
  const fs::path old = test::oldDataFolder(home.path());
  fs::create_directories(old / "config-backup-3");
  test::writeText(old / "tmp.yaml", kSubscription);
  test::writeText(old / "config.yaml", "mixed-port: 7890\nproxies: []\n");
  test::writeText(old / "token", "t0ken\n");
  test::writeText(old / "config-backup-3" / "config.yaml", "old\n");
  test::writeText(old / "omra-local.json", "{\"mode\": \"rule\"}");
  // The iterator is not recursive, so only top-level entries get 0644, the backup folder included;
  // the nested config.yaml keeps its mode.
  for (const auto& entry : fs::directory_iterator(old)) fs::permissions(entry.path(), fs::perms(0644));
  const fs::path data = dataDir(home);

  // No profile is passed; the host finds its folders from the home environment alone.
  const auto result = test::runProgram({test::bundlePath("omra-headless")},
                                       call("g", "secureGet", Json::array({"token"})) + call("n", "normalizeConfig"),
                                       test::homeEnvironment(home.path()));
  ASSERT_EQ(result.status, 0) << result.err;
  // The token came from the old file; the subscription, from protected storage, still builds.
  EXPECT_NE(result.out.find("window.__nativeBridgeResolve(\"g\", \"t0ken\")"), std::string::npos) << result.out;
  // normalizeConfig resolving true shows the sealed subscription still builds a configuration.
  EXPECT_NE(result.out.find("window.__nativeBridgeResolve(\"n\", true)"), std::string::npos) << result.out;

  // Every plaintext name is gone from the new data folder.
  for (const char* gone : {"tmp.yaml", "config.yaml", "token", "config-backup-3"}) {
    EXPECT_FALSE(fs::exists(data / gone)) << gone;
  }
  for (const char* sealed : {".omra-subscribe.dat", ".omra-config.dat"}) {
    const std::string text = test::readText(data / sealed);
    // Each sealed file starts with the "OMRA2\n" header and no longer contains the subscription's
    // "proxies" text.
    EXPECT_EQ(text.rfind("OMRA2\n", 0), 0u) << sealed;
    EXPECT_EQ(text.find("proxies"), std::string::npos) << sealed;
  }
  EXPECT_EQ(test::readText(data / ".omra-credentials.dat").find("t0ken"), std::string::npos);
  // Every regular file at any depth must be 0600, and there must be at least six of them.
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(test::fileMode(entry.path()), 0600u) << entry.path();
  }
  EXPECT_GT(files, 5u);
  // omra-local.json from the old folder becomes the settings file, keeping its mode and made 0600.
  EXPECT_EQ(Json::parse(test::readText(test::settingsFile(home.path())))["mode"], "rule");
  EXPECT_EQ(test::fileMode(test::settingsFile(home.path())), 0600u);
  // The host must not create a Library folder under home.
  EXPECT_FALSE(fs::exists(home / "Library"));
}

// Unlike a profile run, this takes the folders from the environment it is given.
test::ProgramResult runHost(const std::map<std::string, std::string>& environment, const std::string& input) {
  return test::runProgram({test::bundlePath("omra-headless")}, input, environment);
}

// Every entry of a folder tree, by its path below the folder, with its mode.
std::map<std::string, unsigned> modesBelow(const fs::path& folder) {
  // Keys are paths relative to the folder, directories included, such as
  // "config-backup-3/config.yaml".
  std::map<std::string, unsigned> modes;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    modes[fs::relative(entry.path(), folder).string()] = test::fileMode(entry.path());
  }
  return modes;
}

// A home the way an earlier release left it: what this release writes, all in
// the one old folder. Gives every entry's mode.
std::map<std::string, unsigned> layOutEarlierRelease(const fs::path& home) {
  // A first run moves the old folder into the current places and writes the token. Everything is
  // then moved back into the one old folder, so the modes returned are what the next start must
  // restore.
  const fs::path old = test::oldDataFolder(home);
  fs::create_directories(old);
  test::writeText(old / "tmp.yaml", kSubscription);
  const auto first = runHost(test::homeEnvironment(home),
                             call("s", "secureSet", Json::array({{{"key", "token"}, {"value", "t0ken"}}})));
  EXPECT_EQ(first.status, 0) << first.err;
  // Proves the migration from the first run removed the old folder.
  EXPECT_FALSE(fs::exists(old)) << "the first start already moved the folder";
  Json settings = Json::parse(test::readText(test::settingsFile(home)));
  settings["mode"] = "global";
  test::writeText(test::settingsFile(home), settings.dump());
  // Rewriting the settings could change its mode, so 0600 is set again to match what the host
  // writes.
  fs::permissions(test::settingsFile(home), fs::perms(0600));

  fs::create_directories(old);
  for (const auto& folder : {test::dataFolder(home), test::settingsFile(home).parent_path(), test::logFolder(home)}) {
    // Flattens the three places into the old folder; fs::remove below then succeeds because each
    // folder is empty.
    for (const auto& entry : fs::directory_iterator(folder)) fs::rename(entry.path(), old / entry.path().filename());
    fs::remove(folder);
  }
  return modesBelow(old);
}

TEST(PlacesHost, AnEarlierReleasesFolderEndsInTheXdgPlacesTheEnvironmentNames) {
  test::TempDir home;
  const auto modes = layOutEarlierRelease(home.path());
  ASSERT_TRUE(modes.contains(".omra-credentials.dat"));
  ASSERT_TRUE(modes.contains(".omra-subscribe.dat"));
  const std::string subscription = test::readText(test::oldDataFolder(home.path()) / ".omra-subscribe.dat");

  // The XDG names contain spaces, so paths must be handled without splitting.
  const fs::path data = home / "xdg data", config = home / "xdg config", state = home / "xdg state";
  auto environment = test::homeEnvironment(home.path());
  environment["XDG_DATA_HOME"] = data.string();
  environment["XDG_CONFIG_HOME"] = config.string();
  environment["XDG_STATE_HOME"] = state.string();
  const auto result = runHost(environment, call("g", "secureGet", Json::array({"token"})));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find(R"(window.__nativeBridgeResolve("g", "t0ken"))"), std::string::npos) << result.out;
  // The sealed subscription is moved byte for byte, not sealed again.
  EXPECT_EQ(test::readText(data / "omra" / ".omra-subscribe.dat"), subscription);

  EXPECT_FALSE(fs::exists(home / "Library"));
  for (const auto& [name, mode] : modes) {
    // The top-level name decides the destination: the settings file goes to config, log entries to
    // state, and everything else to data.
    const std::string top = name.substr(0, name.find('/'));
    const fs::path place = top == "omra-local.json"                ? config / "omra" / name
                           : top.rfind("native-webview.log", 0) == 0 || top == ".logsSanitizedV536" ? state / "omra" / name
                                                                                                  : data / "omra" / name;
    // symlink_status counts an entry that is itself a link, even one that points nowhere.
    ASSERT_TRUE(fs::exists(fs::symlink_status(place))) << place;
    EXPECT_EQ(test::fileMode(place), mode) << place;
  }
  // Each created omra folder is 0700.
  for (const auto& folder : {data / "omra", config / "omra", state / "omra"}) EXPECT_EQ(test::fileMode(folder), 0700u);
  EXPECT_EQ(Json::parse(test::readText(config / "omra" / "omra-local.json"))["mode"], "global");
  const std::string log = test::readText(state / "omra" / "native-webview.log");
  // The first run's log lines survive the move.
  EXPECT_NE(log.find("native.bridge.call: secureSet"), std::string::npos) << "the earlier log was lost";
  EXPECT_NE(log.find("native.places.move: "), std::string::npos) << log;
  EXPECT_NE(log.find("native.places.move.done"), std::string::npos) << log;
  // The default data folder stays absent, so the XDG variables were followed.
  EXPECT_FALSE(fs::exists(test::dataFolder(home.path()))) << "the variables were not followed";
}

// A move across file systems cut short: one entry's whole copy waits under its
// journal name (its old copy already removed), another's copy is half-made, a
// third already moved; the next start finishes the move.
TEST(PlacesHost, AMoveCutShortIsFinishedByTheNextStart) {
  test::TempDir home;
  const auto modes = layOutEarlierRelease(home.path());
  const fs::path old = test::oldDataFolder(home.path());
  const fs::path data = test::dataFolder(home.path());
  const std::string subscription = test::readText(old / ".omra-subscribe.dat");
  fs::create_directories(data);
  // A complete copy waits under the ".omra-moved." journal name with its original removed. Below,
  // a ".omra-moving." copy is cut to 3 bytes while its original is still in the old folder.
  fs::rename(old / ".omra-subscribe.dat", data / ".omra-moved..omra-subscribe.dat");
  fs::copy_file(old / ".omra-credentials.dat", data / ".omra-moving..omra-credentials.dat");
  fs::resize_file(data / ".omra-moving..omra-credentials.dat", 3);
  fs::create_directories(test::logFolder(home.path()));
  // The log has already reached its new place.
  fs::rename(old / "native-webview.log", test::logFile(home.path()));

  const auto result = runHost(test::homeEnvironment(home.path()),
                              call("g", "secureGet", Json::array({"token"})));
  ASSERT_EQ(result.status, 0) << result.err;
  // The token reads back correctly, so the credentials came from the whole old copy and not the
  // 3-byte one.
  EXPECT_NE(result.out.find(R"(window.__nativeBridgeResolve("g", "t0ken"))"), std::string::npos) << result.out;
  EXPECT_EQ(test::readText(data / ".omra-subscribe.dat"), subscription);
  EXPECT_FALSE(fs::exists(home / "Library"));
  EXPECT_EQ(test::fileMode(data / ".omra-subscribe.dat"), modes.at(".omra-subscribe.dat"));
  EXPECT_EQ(test::fileMode(data / ".omra-credentials.dat"), modes.at(".omra-credentials.dat"));
  // No journal names are left once the move is finished.
  for (const auto& entry : fs::directory_iterator(data)) {
    EXPECT_EQ(entry.path().filename().string().rfind(".omra-mov", 0), std::string::npos) << entry.path();
  }
}

// One HeadlessSession per test stays alive across calls, so TUN state and the running core carry
// from one call to the next.
class TunHost : public ::testing::Test {
 protected:
  void start(const std::map<std::string, std::string>& environment = {}) {
    // The subscription must be present before the session starts.
    test::writeText(dataDir(home_) / "tmp.yaml", kSubscription);  // moved into protected storage at start
    fs::create_directories(home_ / "privileged");
    const Json profile{{"home", home_.path().string()}, {"privilegedDir", (home_ / "privileged").string()}};
    session_ = std::make_unique<test::HeadlessSession>(home_.path(), profile, environment);
  }

  // Fails the test on a rejection but still returns whatever value came with the answer.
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
    // A missing body parses as null, and a malformed one as a discarded value, so the lookups that
    // follow only fail expectations.
    return Json::parse(answer.value("body", std::string("null")), nullptr, false);
  }
  // Reads the runtime configuration's tun block as text. If neither enable line is present, the
  // expectation fails and false is returned.
  bool runtimeEnablesTun() {
    const std::string text = test::readText(dataDir(home_) / ".omra-runtime-config.yaml");
    if (text.find("\ntun:\n  enable: true\n") != std::string::npos) return true;
    EXPECT_NE(text.find("\ntun:\n  enable: false\n"), std::string::npos) << text;
    return false;
  }
  // Counts .pid files in the privileged folder: one while TUN is granted and running, none after
  // it is turned off.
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
  // A marker left in the data folder after a granted authorisation.
  EXPECT_TRUE(fs::exists(dataDir(home_) / ".omra-tun-admin.ok"));

  const Json off = resolved("setTun", Json::array({false}));
  EXPECT_EQ(off["tun"], false);
  EXPECT_FALSE(runtimeEnablesTun());
  EXPECT_EQ(coreConfigs()["tun"]["enable"], false);
  EXPECT_EQ(pidFiles(), 0u);
  // The off state is kept in the settings too.
  EXPECT_EQ(resolved("getSettings")["tun"], false);
}

TEST_F(TunHost, ARefusedAuthorisationAnswersTunOffWithTheCoreRunningWithoutIt) {
  // The environment variable makes the test launcher refuse the authorisation.
  start({{"OMRA_TEST_TUN_AUTH", "deny"}});
  // Starts the core first, so the refusal must leave a running core without TUN.
  EXPECT_EQ(resolved("putConfig"), true);  // the core runs, without TUN
  const Json answer = resolved("setTun", Json::array({true}));
  EXPECT_EQ(answer["tun"], false);
  EXPECT_FALSE(runtimeEnablesTun());
  EXPECT_EQ(coreConfigs()["tun"]["enable"], false);
  const std::string log = test::readText(test::logFile(home_.path()));
  // The refusal is logged as a cancellation, and no privileged process is left behind.
  EXPECT_NE(log.find("] native.tun.admin.cancelled\n"), std::string::npos) << log;
  EXPECT_EQ(pidFiles(), 0u);
  EXPECT_EQ(resolved("getSettings")["tun"], false);
}

TEST_F(TunHost, ACoreWithoutTheRightsAnswersTunOff) {
  // Authorisation is granted but the core lacks the rights, and TUN is still reported off.
  start({{"OMRA_TEST_TUN_AUTH", "unprivileged"}});
  const Json answer = resolved("setTun", Json::array({true}));
  EXPECT_EQ(answer["tun"], false);
  EXPECT_FALSE(runtimeEnablesTun());
  EXPECT_EQ(coreConfigs()["tun"]["enable"], false);
}

}  // namespace
}  // namespace omra
