// The stand-in networksetup, scutil and route against a keyfile desktop.
#include <gtest/gtest.h>

#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "sysproxy/desktop_settings_home.h"
#include "sysproxy/kioslaverc_home.h"
#include "sysproxy/proxy_tool_output.h"

namespace omra {
namespace {

// Runs the networksetup, scutil and route tools at test::toolPath directly, reads their output
// with the proxy_tool_output parsers, and checks the GSettings keys they leave in a temporary
// DesktopSettingsHome.
class StandinToolsTest : public ::testing::Test {
 protected:
  // home_ is declared before desktop_, so its path exists when desktop_ is built from it.
  StandinToolsTest() : desktop_(home_.path()) {}

  void SetUp() override {
    // Every test works on the first listed service; when no service is listed, the test is
    // skipped.
    const auto listed = parseNetworkServiceList(tool("networksetup", {"-listallnetworkservices"}).out);
    if (listed.empty()) GTEST_SKIP() << "this machine has no network interface with an address";
    service_ = listed.front();
  }

  // The tool path becomes argv[0] and the arguments follow it; standard input is empty.
  test::ProgramResult tool(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv{test::toolPath(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::runProgram(argv, "");
  }
  // Runs networksetup and expects success.
  void networksetup(const std::vector<std::string>& args) {
    // An ASSERT inside a void helper returns only from the helper. The test keeps going after a
    // failed command, but the failure is still recorded.
    const auto result = tool("networksetup", args);
    ASSERT_EQ(result.status, 0) << args.front() << ": " << result.err;
  }
  // EXPECT rather than ASSERT, so a non-zero exit is reported and the output is still parsed. An
  // error text then parses to the default endpoint.
  SystemProxyEndpoint read(const std::string& verb) {
    const auto result = tool("networksetup", {verb, service_});
    EXPECT_EQ(result.status, 0) << result.err;
    return parseProxyEndpoint(result.out);
  }
  // The scutil exit status is not checked. Empty output gives an empty map, on which the callers'
  // at() throws, and gtest reports that as a failure.
  EffectiveProxyValues effective() { return parseEffectiveProxyValues(tool("scutil", {"--proxy"}).out); }

  // What the program does to take over: the three kinds at its own ports.
  void takeOver() {
    // Each server is set before its state, because switching on a kind that has no server is
    // refused.
    networksetup({"-setwebproxy", service_, "127.0.0.1", "34210"});
    networksetup({"-setwebproxystate", service_, "on"});
    networksetup({"-setsecurewebproxy", service_, "127.0.0.1", "34210"});
    networksetup({"-setsecurewebproxystate", service_, "on"});
    networksetup({"-setsocksfirewallproxy", service_, "127.0.0.1", "34211"});
    networksetup({"-setsocksfirewallproxystate", service_, "on"});
  }
  // What the program does to restore a capture: set a server only when one
  // was captured, then the captured state.
  void restore(const std::vector<std::pair<std::string, SystemProxyEndpoint>>& captured) {
    // The server is set only when one was captured with a port above 0, since an empty host and
    // port 0 are refused. The state is always set, so a captured kind that was off ends off.
    for (const auto& [kind, endpoint] : captured) {
      // Only kinds from capture() reach this point, all of them known, so the result is
      // dereferenced without a check.
      const auto verbs = proxyCommandNames(kind);
      if (!endpoint.server.empty() && endpoint.port > 0) {
        networksetup({verbs->set, service_, endpoint.server, std::to_string(endpoint.port)});
      }
      networksetup({verbs->state, service_, endpoint.enabled ? "on" : "off"});
    }
  }
  // Captures the kinds in the order web, secure web, SOCKS. restore() replays them in the same
  // order.
  std::vector<std::pair<std::string, SystemProxyEndpoint>> capture() {
    return {{"web", read("-getwebproxy")},
            {"secureWeb", read("-getsecurewebproxy")},
            {"socks", read("-getsocksfirewallproxy")}};
  }

  test::TempDir home_;
  test::DesktopSettingsHome desktop_;
  std::string service_;
};

// While a kind is off, its server reads back through the tool but does not appear in the desktop's
// host. It reaches the desktop only once the state is on.
TEST_F(StandinToolsTest, SetReadsBackAndShowsInTheEffectiveSettings) {
  networksetup({"-setsecurewebproxy", service_, "secure.example", "8443"});
  EXPECT_EQ(read("-getsecurewebproxy"), (SystemProxyEndpoint{false, "secure.example", 8443, false}));
  EXPECT_EQ(desktop_.get("org.gnome.system.proxy.https", "host"), "''");  // not on the desktop while off

  networksetup({"-setsecurewebproxystate", service_, "on"});
  EXPECT_EQ(read("-getsecurewebproxy"), (SystemProxyEndpoint{true, "secure.example", 8443, false}));
  EXPECT_EQ(desktop_.get(test::kProxySchema, "mode"), "'manual'");
  EXPECT_EQ(desktop_.get("org.gnome.system.proxy.https", "host"), "'secure.example'");
  EXPECT_EQ(desktop_.get("org.gnome.system.proxy.https", "port"), "8443");
  const auto values = effective();
  EXPECT_EQ(values.at("HTTPSEnable"), "1");
  EXPECT_EQ(values.at("HTTPSProxy"), "secure.example");
  EXPECT_EQ(values.at("HTTPSPort"), "8443");
  // Only the kind switched on is enabled in the effective values; the other two report 0.
  EXPECT_EQ(values.at("HTTPEnable"), "0");
  EXPECT_EQ(values.at("SOCKSEnable"), "0");
}

TEST_F(StandinToolsTest, AKindSwitchedOffAndOnKeepsItsServerWhileTheOthersStayInUse) {
  takeOver();
  // With one kind off, the desktop's http host is cleared. The mode stays manual because the other
  // two kinds are still on.
  networksetup({"-setwebproxystate", service_, "off"});
  // The secure web and SOCKS proxies are still in use: manual mode stays.
  EXPECT_EQ(desktop_.get(test::kProxySchema, "mode"), "'manual'");
  EXPECT_EQ(desktop_.get("org.gnome.system.proxy.http", "host"), "''");
  // The tool still reports the server and port of the kind switched off, so switching it back on
  // needs no new set.
  EXPECT_EQ(read("-getwebproxy"), (SystemProxyEndpoint{false, "127.0.0.1", 34210, false}));
  auto values = effective();
  EXPECT_EQ(values.at("HTTPEnable"), "0");
  EXPECT_EQ(values.at("HTTPSEnable"), "1");
  EXPECT_EQ(values.at("SOCKSEnable"), "1");

  networksetup({"-setwebproxystate", service_, "on"});
  EXPECT_EQ(read("-getwebproxy"), (SystemProxyEndpoint{true, "127.0.0.1", 34210, false}));

  // All three off, then one back on: each keeps its own server and port.
  for (const char* verb : {"-setwebproxystate", "-setsecurewebproxystate", "-setsocksfirewallproxystate"}) {
    networksetup({verb, service_, "off"});
  }
  // Once all three kinds are off, the desktop mode becomes 'none'.
  EXPECT_EQ(desktop_.get(test::kProxySchema, "mode"), "'none'");
  EXPECT_EQ(read("-getsocksfirewallproxy"), (SystemProxyEndpoint{false, "127.0.0.1", 34211, false}));
  // Switching only SOCKS back on restores its own port 34211 and leaves web off, with web's server
  // still reported.
  networksetup({"-setsocksfirewallproxystate", service_, "on"});
  EXPECT_EQ(read("-getsocksfirewallproxy"), (SystemProxyEndpoint{true, "127.0.0.1", 34211, false}));
  EXPECT_EQ(read("-getwebproxy"), (SystemProxyEndpoint{false, "127.0.0.1", 34210, false}));
  values = effective();
  EXPECT_EQ(values.at("SOCKSPort"), "34211");
  EXPECT_EQ(values.at("HTTPEnable"), "0");
}

// For each starting desktop, the capture, take-over and restore cycle must end with every proxy
// key equal to the start, including a start in automatic mode with an autoconfig URL.
TEST_F(StandinToolsTest, RestoringTheCaptureGivesBackEveryKeyOfEachKindOfDesktop) {
  struct Start {
    const char* name;
    std::vector<std::tuple<std::string, std::string, std::string>> keys;
  };
  const Start starts[] = {
      {"defaults", {}},
      {"switched off with servers of its own",
       {{test::kProxySchema, "ignore-hosts", "['intranet.example']"},
        {"org.gnome.system.proxy.http", "host", "'proxy.corp.example'"},
        {"org.gnome.system.proxy.http", "port", "3128"},
        {"org.gnome.system.proxy.https", "port", "8443"},
        {"org.gnome.system.proxy.socks", "host", "'socks.corp.example'"}}},
      {"manual with the web proxy in use",
       {{test::kProxySchema, "mode", "'manual'"},
        {"org.gnome.system.proxy.http", "host", "'proxy.corp.example'"},
        {"org.gnome.system.proxy.http", "port", "3128"},
        {"org.gnome.system.proxy.socks", "port", "1080"}}},
      {"manual with nothing set", {{test::kProxySchema, "mode", "'manual'"}}},
      {"automatic with a web proxy kept aside",
       {{test::kProxySchema, "mode", "'auto'"},
        {test::kProxySchema, "autoconfig-url", "'http://wpad.example/wpad.dat'"},
        {"org.gnome.system.proxy.http", "host", "'proxy.corp.example'"},
        {"org.gnome.system.proxy.https", "host", "'secure.corp.example'"},
        {"org.gnome.system.proxy.https", "port", "0"}}},
  };
  for (const auto& start : starts) {
    // SCOPED_TRACE adds the start's name to every failure inside this iteration.
    SCOPED_TRACE(start.name);
    // Each start gets its own home and desktop, so keys set by one start cannot leak into the
    // next.
    test::TempDir home;
    test::DesktopSettingsHome desktop(home.path());
    for (const auto& [schema, key, value] : start.keys) desktop.set(schema, key, value);
    const auto before = desktop.allProxyKeys();

    const auto captured = capture();
    takeOver();
    const auto values = effective();
    // Whatever the start, the take-over must show in the effective values before the restore runs.
    EXPECT_EQ(values.at("HTTPProxy"), "127.0.0.1");
    EXPECT_EQ(values.at("SOCKSPort"), "34211");
    restore(captured);
    EXPECT_EQ(desktop.allProxyKeys(), before);
  }
}

// The user edits the http host while the program holds the proxy. Once all three kinds are off,
// the mode is 'none' and both the edit and the user's SOCKS host are still there.
TEST_F(StandinToolsTest, TheUsersOwnChangeWhileTakenOverIsKept) {
  desktop_.setUsersOwnSettings();
  takeOver();
  desktop_.set("org.gnome.system.proxy.http", "host", "'edited.example'");
  for (const char* verb : {"-setwebproxystate", "-setsecurewebproxystate", "-setsocksfirewallproxystate"}) {
    networksetup({verb, service_, "off"});
  }
  EXPECT_EQ(desktop_.get(test::kProxySchema, "mode"), "'none'");
  EXPECT_EQ(desktop_.get("org.gnome.system.proxy.http", "host"), "'edited.example'");
  EXPECT_EQ(desktop_.get("org.gnome.system.proxy.socks", "host"), "'socks.corp.example'");
}

// The header line begins the full listing, and the first service in the order listing is the one
// the fixture chose. The route lookup either names an interface or fails with the exact error text
// the route parser must handle.
TEST_F(StandinToolsTest, ListingsAndRouteLookLikeTheOriginals) {
  const auto list = tool("networksetup", {"-listallnetworkservices"});
  EXPECT_EQ(list.out.rfind("An asterisk (*) denotes that a network service is disabled.\n", 0), 0u);
  const auto order = parseNetworkServiceOrder(tool("networksetup", {"-listnetworkserviceorder"}).out);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front().service, service_);
  EXPECT_TRUE(serviceInfoShowsIPAddress(tool("networksetup", {"-getinfo", service_}).out));
  const auto route = tool("route", {"-n", "get", "default"});
  if (route.status == 0) {
    EXPECT_FALSE(parseDefaultRouteInterface(route.out).empty()) << route.out;
  } else {
    EXPECT_EQ(route.err, "route: writing to routing socket: not in table\n");
  }
}

// Each refused networksetup command must exit 1 with "** Error: " on stderr. The refusals are an
// unknown service, ports 0 and 65536, an empty host, extra credential arguments, switching on
// without a server, an unknown state word, an unknown kind and no arguments at all.
TEST_F(StandinToolsTest, RefusedCommandsFailAndChangeNothing) {
  desktop_.setUsersOwnSettings();
  const auto before = desktop_.allProxyKeys();
  const std::vector<std::vector<std::string>> refused = {
      {"-getwebproxy", "no-such-interface9"},
      {"-setwebproxy", service_, "host", "0"},
      {"-setwebproxy", service_, "host", "65536"},
      {"-setwebproxy", service_, "", "80"},
      {"-setwebproxy", service_, "host", "80", "on", "user", "secret"},
      {"-setsecurewebproxystate", service_, "on"},  // no server to switch on
      {"-setwebproxystate", service_, "maybe"},
      {"-setftpproxy", service_, "host", "21"},
      {},
  };
  for (const auto& args : refused) {
    const auto result = tool("networksetup", args);
    EXPECT_EQ(result.status, 1) << (args.empty() ? "" : args.front());
    EXPECT_NE(result.err.find("** Error: "), std::string::npos);
  }
  // scutil with no arguments must fail. route without -n must exit with status 64.
  EXPECT_NE(tool("scutil", {}).status, 0);
  EXPECT_EQ(tool("route", {"get", "default"}).status, 64);
  // None of the refused commands may change any desktop proxy key.
  EXPECT_EQ(desktop_.allProxyKeys(), before);
}

}  // namespace
}  // namespace omra

namespace omra {
namespace {

// On KDE Plasma the tools write kioslaverc beside GSettings.
class StandinToolsOnPlasmaTest : public StandinToolsTest {
 protected:
  // The kwriteconfig5 check comes first, so on a machine without the tool the test is skipped
  // before any service is listed.
  void SetUp() override {
    if (!test::KioslavercHome::toolInstalled()) GTEST_SKIP() << "kwriteconfig5 is not installed";
    StandinToolsTest::SetUp();
  }
  // Built after the base fixture's members, so desktop_ exists. Its constructor names the desktop
  // KDE 5, so every test in this fixture runs as Plasma.
  test::KioslavercHome kio_{desktop_};
};

// Both stores switch together, and restoring must give kioslaverc back byte for byte and the
// GSettings keys key for key.
TEST_F(StandinToolsOnPlasmaTest, TakingOverSwitchesBothStoresAndTheRestoreGivesBothBackByteForByte) {
  kio_.setUsersOwnSettings();
  desktop_.setUsersOwnSettings();
  const std::string usersFile = kio_.bytes();
  const auto usersKeys = desktop_.allProxyKeys();
  // The SOCKS value written with a leading space and a backslash reads back exactly as written.
  ASSERT_EQ(kio_.read("socksProxy"), " socks://odd\\host 1080");
  const auto captured = capture();

  takeOver();
  kio_.expectProgramsSettings();
  // The take-over rewrites the proxy keys but leaves the user's exceptions in NoProxyFor alone.
  EXPECT_EQ(kio_.read("NoProxyFor"), "localhost,.corp.example");  // the user's exceptions stay
  EXPECT_EQ(desktop_.get(test::kProxySchema, "mode"), "'manual'");
  EXPECT_EQ(desktop_.get("org.gnome.system.proxy.socks", "port"), "34211");

  restore(captured);
  EXPECT_EQ(kio_.bytes(), usersFile);
  EXPECT_EQ(desktop_.allProxyKeys(), usersKeys);
}

// With no kioslaverc before the take-over, restoring must delete the file the tools created rather
// than leave it behind.
TEST_F(StandinToolsOnPlasmaTest, AKioslavercTheToolsMadeIsRemovedAgain) {
  const auto captured = capture();
  takeOver();
  kio_.expectProgramsSettings();
  restore(captured);
  EXPECT_FALSE(kio_.exists());
}

// Keys written after the take-over survive the restore, both one equal to the user's old value and
// one the user changed. Keys the take-over wrote come back to the user's values.
TEST_F(StandinToolsOnPlasmaTest, KeysTheToolsDidNotWriteOrTheUserChangedStay) {
  kio_.setUsersOwnSettings();
  const auto captured = capture();
  takeOver();
  // A switch cut short before this key was written looks like the user's own value.
  kio_.write("Proxy Settings", "httpsProxy", "http://proxy.corp.example 3128");
  // The user sets a key of their own while the program holds the proxy.
  kio_.write("Proxy Settings", "socksProxy", "socks://mine.example 1080");
  restore(captured);
  EXPECT_EQ(kio_.read("httpsProxy"), "http://proxy.corp.example 3128");
  EXPECT_EQ(kio_.read("socksProxy"), "socks://mine.example 1080");
  EXPECT_EQ(kio_.read("httpProxy"), "http://proxy.corp.example 3128");
  EXPECT_EQ(kio_.read("ReversedException"), "true");
  EXPECT_EQ(kio_.read("ProxyType"), "1");
}

// With the desktop named GNOME and then XFCE, the take-over and the restore must leave the
// existing kioslaverc byte for byte as it was.
TEST_F(StandinToolsOnPlasmaTest, OtherDesktopsLeaveKioslavercAlone) {
  kio_.setUsersOwnSettings();
  const std::string usersFile = kio_.bytes();
  for (const char* desktop : {"GNOME", "XFCE"}) {
    test::DesktopSettingsHome::nameDesktop(desktop, std::nullopt);
    const auto captured = capture();
    takeOver();
    EXPECT_EQ(kio_.bytes(), usersFile) << desktop;
    restore(captured);
  }
}

}  // namespace
}  // namespace omra
