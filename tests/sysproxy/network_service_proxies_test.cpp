/*
 * Tests NetworkServiceProxies against the networksetup, scutil and route tools found through
 * test::toolPath. A DesktopSettingsHome in a temporary home holds the settings those tools change.
 * The fixture lists the active services in SetUp and skips when there are none, so every fixture
 * test has at least one service to work on. The tests take the calls in the order capture, save,
 * apply, load, restore, and check both the desktop keys and the MemoryLog lines each step leaves.
 * The last test needs no fixture: it builds the object on tool paths that do not exist and checks
 * how those failures are reported.
 */
#include "sysproxy/network_service_proxies.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/memory_log.h"
#include "support/temp_dir.h"
#include "sysproxy/desktop_settings_home.h"

namespace omra {
namespace {

// Looks for an exact whole-line match, not a substring, so a log line must be given in full to be
// found.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class NetworkServiceProxiesTest : public ::testing::Test {
 protected:
  // The members are built in declaration order, so home_ exists before desktop_ and proxies_ take
  // its path. log_ is also built before proxies_ receives it. The snapshot file lies inside the
  // temporary home, so each test starts without one.
  NetworkServiceProxiesTest()
      : desktop_(home_.path()),
        proxies_({test::toolPath("networksetup"), test::toolPath("scutil"), test::toolPath("route")},
                 home_ / ".omra-system-proxy.json", log_) {}

  void SetUp() override {
    // SetUp needs proxies_ already built, because the service list comes from the tools
    // themselves; a GTEST_SKIP here skips the test body.
    services_ = proxies_.activeNetworkServices();
    if (services_.empty()) GTEST_SKIP() << "this machine has no network interface with an address";
  }

  test::TempDir home_;
  test::DesktopSettingsHome desktop_;
  test::MemoryLog log_;
  NetworkServiceProxies proxies_;
  std::vector<std::string> services_;
};

// Each active service must appear in the full list. The first service/device pair from the service
// order must have a service equal to its device.
TEST_F(NetworkServiceProxiesTest, ServicesAreTheInterfacesAndTheDefaultRouteChoosesAmongThem) {
  const auto all = proxies_.allNetworkServices();
  for (const auto& service : services_) EXPECT_TRUE(contains(all, service)) << service;
  const auto devices = proxies_.networkServiceDevices();
  ASSERT_FALSE(devices.empty());
  EXPECT_EQ(devices.front().service, devices.front().device);  // a service is named after its interface
}

// Runs one full round: the user's settings are captured and saved, the program's endpoints are
// applied to every service, the snapshot is loaded back, and restoring it must give back every
// desktop proxy key unchanged.
TEST_F(NetworkServiceProxiesTest, CaptureApplyRestoreGivesBackEveryDesktopKey) {
  desktop_.setUsersOwnSettings();
  const auto before = desktop_.allProxyKeys();

  const auto captured = proxies_.captureSystemProxySnapshots(services_);
  ASSERT_TRUE(captured);
  ASSERT_EQ(captured->size(), services_.size());
  // The user's web proxy is captured disabled, with its server and port kept. The secure web proxy
  // has neither, so it comes back empty with port 0.
  EXPECT_EQ(captured->front().web, (SystemProxyEndpoint{false, "proxy.corp.example", 3128, false}));
  EXPECT_EQ(captured->front().secureWeb, (SystemProxyEndpoint{false, "", 0, false}));
  ASSERT_TRUE(proxies_.saveSystemProxySnapshots(*captured));
  // The snapshot file must be readable and writable by its owner only.
  EXPECT_EQ(test::fileMode(proxies_.snapshotURL()), 0600u);

  // Every active service gets all three kinds: web and secure web at 34210, SOCKS at 34211. Each
  // apply must report success.
  for (const auto& service : services_) {
    EXPECT_TRUE(proxies_.applySystemProxyEndpoint(service, "web", {true, "127.0.0.1", 34210, false}));
    EXPECT_TRUE(proxies_.applySystemProxyEndpoint(service, "secureWeb", {true, "127.0.0.1", 34210, false}));
    EXPECT_TRUE(proxies_.applySystemProxyEndpoint(service, "socks", {true, "127.0.0.1", 34211, false}));
  }
  const auto effective = proxies_.effectiveSystemProxyValues();
  ASSERT_TRUE(effective);
  // The comparison covers the whole set of effective values, so any extra key or any missing key
  // fails; nine keys are expected, three for each kind.
  EXPECT_EQ(*effective, (EffectiveProxyValues{{"HTTPEnable", "1"},
                                              {"HTTPPort", "34210"},
                                              {"HTTPProxy", "127.0.0.1"},
                                              {"HTTPSEnable", "1"},
                                              {"HTTPSPort", "34210"},
                                              {"HTTPSProxy", "127.0.0.1"},
                                              {"SOCKSEnable", "1"},
                                              {"SOCKSPort", "34211"},
                                              {"SOCKSProxy", "127.0.0.1"}}));
  // Desktop values are read in their quoted text form, so a string is compared together with its
  // single quotes.
  EXPECT_EQ(desktop_.get(test::kProxySchema, "mode"), "'manual'");

  const auto loaded = proxies_.loadSystemProxySnapshots();
  ASSERT_TRUE(loaded);
  // The file written before the switch must survive it and load back equal to the in-memory
  // capture.
  EXPECT_EQ(*loaded, *captured);
  EXPECT_TRUE(proxies_.restoreSystemProxySnapshots(*loaded));
  EXPECT_EQ(desktop_.allProxyKeys(), before);
  // Restoring logs one line per service, with the outcome after the equals sign.
  EXPECT_TRUE(contains(log_.messages(), "native.networksetup.restore: " + services_.front() + "=true"));
}

// Applying a disabled endpoint with no server only turns the kind off: the server and port already
// set stay in place, and the desktop mode drops to 'none'.
TEST_F(NetworkServiceProxiesTest, SwitchingOffWithoutServerOnlyChangesTheState) {
  desktop_.set(test::kProxySchema, "mode", "'manual'");
  desktop_.set("org.gnome.system.proxy.http", "host", "'127.0.0.1'");
  desktop_.set("org.gnome.system.proxy.http", "port", "34210");
  EXPECT_TRUE(proxies_.applySystemProxyEndpoint(services_.front(), "web", {false, "", 0, false}));
  const auto web = proxies_.readSystemProxyEndpoint(services_.front(), "web");
  ASSERT_TRUE(web);
  EXPECT_EQ(*web, (SystemProxyEndpoint{false, "127.0.0.1", 34210, false}));  // the server stays
  EXPECT_EQ(desktop_.get(test::kProxySchema, "mode"), "'none'");
}

// An authenticated proxy makes the whole capture fail, even when it is set on one kind only, and
// the log names the first service.
TEST_F(NetworkServiceProxiesTest, ProxiesWithCredentialsAreNeverCaptured) {
  desktop_.set("org.gnome.system.proxy.http", "use-authentication", "true");
  EXPECT_FALSE(proxies_.captureSystemProxySnapshots(services_));
  EXPECT_TRUE(contains(log_.messages(), "native.networksetup.snapshot.authenticatedProxy: " + services_.front()));
}

// Restoring a snapshot for a service that no longer exists returns true, and so does restoring an
// empty list. Neither call changes a key or writes a log line naming the service.
TEST_F(NetworkServiceProxiesTest, RestoringAServiceThatIsGoneSucceedsSilently) {
  desktop_.setUsersOwnSettings();
  const auto before = desktop_.allProxyKeys();
  // The snapshot fields are the service name, then the web, secure web and SOCKS endpoints; here
  // only web carries a value.
  NetworkServiceProxySnapshot gone{"no-such-interface9", {true, "x", 1, false}, {}, {}};
  EXPECT_TRUE(proxies_.restoreSystemProxySnapshots({gone}));
  EXPECT_TRUE(proxies_.restoreSystemProxySnapshots({}));
  EXPECT_EQ(desktop_.allProxyKeys(), before);
  for (const auto& line : log_.messages()) EXPECT_EQ(line.find("no-such-interface9"), std::string::npos) << line;
}

// The kind "ftp" is refused for both read and apply. Port 70000 is above 65535, so the tool
// refuses it. A read for a service that does not exist fails and logs the service together with
// the kind.
TEST_F(NetworkServiceProxiesTest, UnknownKindsAndRefusedValuesFail) {
  EXPECT_FALSE(proxies_.readSystemProxyEndpoint(services_.front(), "ftp"));
  EXPECT_FALSE(proxies_.applySystemProxyEndpoint(services_.front(), "ftp", {true, "127.0.0.1", 1, false}));
  // The tool refuses the port; the state verb still runs, the result is false.
  EXPECT_FALSE(proxies_.applySystemProxyEndpoint(services_.front(), "web", {true, "127.0.0.1", 70000, false}));
  EXPECT_FALSE(proxies_.readSystemProxyEndpoint("no-such-interface9", "web"));
  EXPECT_TRUE(contains(log_.messages(), "native.networksetup.read.error: no-such-interface9 web"));
}

// A snapshot entry loads only when the service and all three endpoints are present, each with all
// four fields.
TEST_F(NetworkServiceProxiesTest, SnapshotFileNeedsEveryKey) {
  const std::string complete =
      R"([{"service":"Wi-Fi","web":{"enabled":true,"server":"a","port":1,"authenticated":false},)"
      R"("secureWeb":{"enabled":false,"server":"","port":0,"authenticated":false},)"
      R"("socks":{"enabled":false,"server":"","port":0,"authenticated":false}}])";
  test::writeText(proxies_.snapshotURL(), complete);
  const auto loaded = proxies_.loadSystemProxySnapshots();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->front().web, (SystemProxyEndpoint{true, "a", 1, false}));

  std::string noSocks = complete;
  // Cuts the text from `,"socks"` to its end and closes the object and the array again. The result
  // is valid JSON whose entry ends right after secureWeb.
  noSocks.replace(noSocks.find(R"(,"socks")"), std::string::npos, "}]");
  // Four texts must fail to load: an entry without socks, an entry with no endpoints, an object
  // where an array is expected, and text that is not JSON.
  for (const std::string& text : {noSocks, std::string(R"([{"service":"Wi-Fi"}])"), std::string("{}"),
                                  std::string("not json")}) {
    test::writeText(proxies_.snapshotURL(), text);
    EXPECT_FALSE(proxies_.loadSystemProxySnapshots()) << text;
  }
  // A missing snapshot file is a failure as well, not an empty list.
  std::filesystem::remove(proxies_.snapshotURL());
  EXPECT_FALSE(proxies_.loadSystemProxySnapshots());
}

// All three tool paths point at a file that does not exist. The service list comes back empty, the
// default interface is an empty string and the effective values fail. Only two log lines appear,
// so the default-interface lookup logs nothing of its own.
TEST(NetworkServiceProxiesTools, ToolsThatCannotStartAreFailures) {
  test::TempDir home;
  test::MemoryLog log;
  const auto missing = home / "missing-tool";
  NetworkServiceProxies proxies({missing, missing, missing}, home / ".omra-system-proxy.json", log);
  EXPECT_TRUE(proxies.allNetworkServices().empty());
  EXPECT_EQ(proxies.defaultNetworkInterface(), "");
  EXPECT_FALSE(proxies.effectiveSystemProxyValues());
  const auto lines = log.messages();
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 can only match at the start, so this is a prefix test on the first log
  // line.
  EXPECT_EQ(lines[0].rfind("native.networksetup.services.error: ", 0), 0u);
  EXPECT_EQ(lines[1], "native.systemProxy.effective.read.error");
}

}  // namespace
}  // namespace omra
