// The user's journey through the product's page, in the real window under a
// virtual display: the panel stand-in over HTTPS, the stand-in core, the
// stand-in system tools on a keyfile desktop. Each step is one start of the
// application on the same home (the session is restored from the vault), with
// a script that clicks through the page and a screenshot of where it ends.
// The screenshots are kept in the build tree (tests/journey-screenshots).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/json.h"
#include "panel/panel_standin.h"
#include "base/process.h"
#include "support/process_runner.h"
#include "support/session_bus.h"
#include "support/status_item_menu.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"
#include "support/waiting.h"
#include "support/places.h"
#include "sysproxy/desktop_settings_home.h"

namespace omra {
namespace {

// Spliced into the step scripts between double quotes as JavaScript string literals, so neither
// value may contain a double quote or a backslash without breaking the script.
constexpr const char* kEmail = "demo@omra.example";
// Only the wrong-password test signs in with another password; every other step uses this pair,
// and the later steps restore the session from the vault instead.
constexpr const char* kPassword = "demo-password";
// The page measures node latency against this address; the stand-in's node
// proxies send it to the stand-in's own probe server.
constexpr const char* kLatencyHost = "connectivitycheck.gstatic.com";

// Helpers every step's script starts with.
constexpr const char* kPrelude = R"JS(
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const $ = (s) => document.querySelector(s);
const text = (s) => ($(s) ? $(s).textContent : null);
const until = async (what, fn, ms = 30000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("timed out waiting for " + what + "; page: " + document.body.innerText.slice(0, 300));
    await sleep(100);
  }
};
const type = (s, value) => { const el = $(s); el.focus(); el.value = value; el.dispatchEvent(new Event("input", { bubbles: true })); };
const state = () => $("#connection-state") && $("#connection-state").dataset.state;
const tab = async (name) => { $('[data-tab="' + name + '"]').click(); await until(name, () => $('#content[data-screen="' + name + '"]')); };
const node = (name) => $('[data-node="' + name + '"]');
const signIn = async (email, password) => {
  await until("the sign-in form", () => $("#email") && !$("#email").disabled);
  type("#email", email);
  type("#password", password);
  $("#signin-submit").click();
  await until("the panel's answer", () => $("#connect") || $("#signin-error"), 60000);
};
const nodesShown = () => [...document.querySelectorAll("#node-list .node")].map((n) => n.dataset.node);
// Texts the fixed window cuts off on the right (names shortened on purpose with an ellipsis, and texts for screen readers only, aside).
const cutOff = () => [...document.querySelectorAll("#app *")]
  .filter((e) => !(e instanceof SVGElement) && !["INPUT", "SELECT", "OPTION"].includes(e.tagName) && !e.closest(".ellipsis, .sr-only"))
  .filter((e) => e.clientWidth > 0 && e.scrollWidth > e.clientWidth + 1)
  .map((e) => e.tagName + "." + e.className + ": " + e.textContent.slice(0, 40))
  .concat(document.documentElement.scrollWidth > window.innerWidth ? ["the page is wider than the window"] : []);
const connectAndWait = async () => {
  $("#connect").click();
  await until("the connect's end", () => state() === "connected" || state() === "failed", 90000);
  return state();
};
)JS";

// Binds a TCP socket to the loopback address with port 0, so the kernel picks a free ephemeral
// port, and reads that port back with getsockname. The socket is closed before returning, so the
// panel can bind the number afterwards. Returns 0 if the bind or the read-back fails.
int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The zero-initialised sockaddr_in leaves sin_port at 0, which is what lets the kernel choose
  // the port.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    // getsockname reports the port in network byte order; ntohs turns it into the host number the
    // panel is given.
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Returns the rest of the first line of `out` that starts with `prefix`, or an empty string if no
// line does. For example, with out "x\nomra.test.result: {\"a\":1}\n" and that prefix, the result
// is {"a":1}. getline strips the newline. An empty value and a missing line look the same to
// callers.
std::string lineValue(const std::string& out, const std::string& prefix) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return {};
}

// A missing key or a non-string value gives "". The ends_with and find checks on it then fail as
// plain expectations instead of throwing on get<std::string>().
std::string textOf(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// Re-reads and parses the panel's sample data from the source tree on every call. The same data
// seeds the panel and supplies expected values, such as the first plan's name and the first user's
// token.
Json sampleData() { return Json::parse(test::readText(std::filesystem::path(OMRA_SOURCE_DIR) / "standins/panel/sample-data.json")); }

class Journey : public ::testing::Test {
 protected:
  // The default argument lets a subclass hand the panel other data. Members are built in
  // declaration order, not in the order of this list: home_ first, so desktop_ can use its path,
  // and probePort_ before panel_, which receives the port as a probe port and as the target of the
  // latency host's port 80.
  explicit Journey(const Json& panelData = sampleData())
      : probePort_(freeLoopbackPort()),
        panel_(panelData, {"--probe-port", std::to_string(probePort_), "--host-map",
                              std::string(kLatencyHost) + ":80=127.0.0.1:" + std::to_string(probePort_)}),
        desktop_(home_.path()) {
    // The tests take their desktopBefore snapshot with allProxyKeys after construction. Whatever
    // this writes is therefore the baseline each connect must change and each disconnect or exit
    // must restore.
    desktop_.setUsersOwnSettings();
    // The service's API host is always reached on the HTTPS port: every port of
    // the service's names goes to the stand-in's one port.
    const std::string https = "127.0.0.1:" + std::to_string(panel_.port());
    // The port alone, for the API bases that name a host and a port instead of going through
    // hostOverrides.
    const std::string port = std::to_string(panel_.port());
    // The profile the test shell reads: the home folder, three service names redirected to the
    // panel's HTTPS port, API and remote-config bases on that port, an extra certificate authority
    // so the shell accepts the panel's certificate, and the check and latency URLs.
    const Json profile{{"home", home_.path().string()},
                       {"hostOverrides",
                        {{test::kPanelHost, https}, {"legacy.omra.example", https}, {test::kStorageHost, https}}},
                       {"fallbackAPIBase", "https://api.omra.example:" + port},
                       {"legacyAPIBase", "https://legacy.omra.example:" + port},
                       {"remoteConfigURL", "https://" + std::string(test::kStorageHost) + ":" + port +
                                               "/client/omra-config.json"},
                       {"extraCertificateAuthority", test::caFile()},
                       {"nodeCheckURLs", {"http://probe.example/generate_204"}},
                       {"localProxyCheckURLs", {"https://probe.example/ip"}},
                       {"latencyURL", "http://probe.example/generate_204"}};
    // Written once into the home; every step passes its path in OMRA_SHELL_TEST_PROFILE. The
    // no-core test rewrites it with a "resources" entry before running its step.
    test::writeText(home_ / "profile.json", profile.dump());
    // Created here so every test has the screenshot folder, even one that fails before running any
    // step.
    std::filesystem::create_directories(OMRA_JOURNEY_SCREENSHOTS);
  }

  // One start of the application: runs `script` in the page once it is shown,
  // captures the window as SHOT.png and quits. The hooks of the shell's test build
  // are used here and nowhere else.
  Json runStep(const std::string& shot, const std::string& script,
               const std::map<std::string, std::string>& moreEnvironment = {}) {
    // Under Wayland beside the X ones, in a folder of their own.
    const auto folder = std::filesystem::path(OMRA_JOURNEY_SCREENSHOTS) / (display_.wayland() ? "wayland" : "");
    // For Wayland this is the "wayland" subfolder; for X the empty part leaves the base folder
    // itself.
    std::filesystem::create_directories(folder);
    // Named after the step, so a later run overwrites a step's picture instead of adding a new
    // one.
    const auto screenshot = folder / (shot + ".png");
    // Deletes the old picture first, so any file left under this name after the step comes from
    // this run.
    std::filesystem::remove(screenshot);
    // The shell's test build takes everything it needs from the environment: the profile, the
    // prelude followed by the step's script, where to save the screenshot, and whether to quit
    // afterwards. The step's own keys come from the later loops, which can override these.
    std::map<std::string, std::string> env{
        {"HOME", home_.path().string()},
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
        // No session bus: a program of the same name on the desktop's bus would take the launch.
        {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
        {"OMRA_SHELL_TEST_PROFILE", (home_ / "profile.json").string()},
        {"OMRA_SHELL_TEST_SCRIPT", std::string(kPrelude) + script},
        {"OMRA_SHELL_TEST_SCREENSHOT", screenshot.string()},
        {"OMRA_SHELL_TEST_EXIT", "1"},
    };
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer, leak reports at exit would make the shell's status nonzero and fail
    // the status check below, so leak detection is switched off.
    env["ASAN_OPTIONS"] = "detect_leaks=0";
#endif
    // The display's variables are applied after the base entries, so they win over any base entry
    // with the same name.
    for (const auto& [name, value] : display_.environment()) env[name] = value;
    // The test's own variables are applied last and override everything, for example PATH in the
    // no-core test and XDG_CURRENT_DESKTOP in the desktop test.
    for (const auto& [name, value] : moreEnvironment) env[name] = value;
    // coreutils timeout stops the shell after 150 s and sends SIGKILL 5 s later if it is still
    // running. Either outcome gives a nonzero status, which fails the next expectation.
    const auto result = test::runProgram({"/usr/bin/timeout", "-k", "5", "150", test::bundlePath("omra-test-shell")}, "", env);
    // Status 0 needs the shell to finish the script, take the screenshot and quit on its own
    // because of OMRA_SHELL_TEST_EXIT.
    EXPECT_EQ(result.status, 0) << shot << "\n" << result.out << result.err;
    // The shell prints the path it saved to, so this checks that the screenshot was actually taken
    // at the requested place.
    EXPECT_EQ(lineValue(result.out, "omra.test.screenshot: "), screenshot.string()) << shot << "\n" << result.out;
    // The script's return value arrives as one JSON line on standard output.
    const std::string text = lineValue(result.out, "omra.test.result: ");
    // No result line means the script threw, timed out in an `until`, or the shell ended early.
    // The log tail helps tell these apart.
    if (text.empty()) {
      // Read after the shell has exited, so the log holds everything this step wrote.
      const std::string log = logText();
      ADD_FAILURE() << shot << ": the page script gave no result\n"
                    << result.out << "\nlog:\n"
                    << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
      // An empty object instead of parsing an empty line. The caller's expectations then fail one
      // by one.
      return Json::object();
    }
    // Printed so the picture of each step can be found from the test output.
    std::cout << "screenshot: " << screenshot.string() << std::endl;
    // The script's returned object; the tests read their expected fields from it.
    Json page = Json::parse(text);
    // Nothing the step ends on is cut off by the fixed window, in either language.
    EXPECT_EQ(page["cutOff"], Json::array()) << shot;
    return page;
  }

  // Read afresh on each call, so text written by an earlier step is included and counted by later
  // find or occurrences calls.
  std::string logText() const {
    return test::readText(test::logFile(home_.path()));
  }

  // Declared first, so it is built before every member that uses the home path and removed after
  // them.
  test::TempDir home_;
  // Must stay declared before panel_: the panel's constructor arguments read this port.
  int probePort_;
  // Serves the panel over HTTPS on its own port and also answers the probe port; the tests read
  // its records through controlJson and inject delays through addFault.
  test::PanelStandin panel_;
  // Holds the desktop's proxy keys in the temporary home. allProxyKeys snapshots are compared
  // before and after each connect to see what the program changed.
  test::DesktopSettingsHome desktop_;
  // An empty display() means it failed to start, which is why each test asserts on it first.
  test::VirtualDisplay display_;
};

// A single step. The sign-in fails at the panel, and nothing is stored in the vault.
TEST_F(Journey, AWrongPasswordShowsThePanelsMessage) {
  // Without a display the shell cannot show a window, and every later check would fail with far
  // less useful messages.
  ASSERT_FALSE(display_.display().empty()) << "the display did not start";
  // The script reads the page's error text, its language, and the vault's auth_data entry through
  // the native bridge after the failed sign-in.
  const Json page = runStep("sign-in-wrong-password", std::string(R"JS(
await signIn(")JS") + kEmail + R"JS(", "not-the-password");
return { error: await until("the panel's answer", () => text("#signin-error")), lang: document.documentElement.lang, cutOff: cutOff(),
         vault: await window.omraShell.callNative("secureGet", ["auth_data"]) };
)JS");
  // The text is shown as the panel sent it, not replaced by a message of the page's own.
  EXPECT_EQ(page["error"], "邮箱或密码错误");  // the panel's own words
  // With no language chosen, the page starts in Chinese; the settings-en step switches it later.
  EXPECT_EQ(page["lang"], "zh-CN");
  // An empty string here means the failed sign-in stored no session.
  EXPECT_EQ(page["vault"], "");
}

// Six steps of one story on the same home. Each later step depends on the vault and the settings
// the earlier ones left behind, so the order cannot change.
TEST_F(Journey, SignInConnectSwitchNodeAndModeDisconnectAndSignOut) {
  ASSERT_FALSE(display_.display().empty()) << "the display did not start";
  // Taken before any connect; the disconnect and the sign-out must both bring the keys back to
  // exactly this.
  const auto desktopBefore = desktop_.allProxyKeys();

  // Sign in, see the nodes with their latency, connect, see speed and latency.
  Json page = runStep("home-connected", std::string(R"JS(
await signIn(")JS") + kEmail + "\", \"" + kPassword + R"JS(");
await tab("nodes");
await until("the nodes", () => nodesShown().length >= 4, 60000);
const nodes = nodesShown();
node("香港 01").click();
await until("the selection", () => node("香港 01").getAttribute("aria-checked") === "true");
$("#test-all").click();
await until("the latency test", () => nodesShown().every((n) => node(n).querySelector(".node-delay").textContent !== ""), 30000);
const delays = Object.fromEntries(nodesShown().map((n) => [n, node(n).querySelector(".node-delay").textContent]));
await tab("home");
const connected = await connectAndWait();
const latency = await until("the latency", () => text("#latency") !== "–" && text("#latency"), 30000);
return { cutOff: cutOff(), nodes, delays, connected, error: text("#connect-error"), latency, download: text("#download"),
         upload: text("#upload"), duration: text("#duration"), node: text("#current-node"), expiry: text('[data-testid="expiry"]') };
)JS");
  // The node list in the order the page shows it, which is the order the panel's subscription
  // gives.
  EXPECT_EQ(page["nodes"], Json::array({"香港 01", "日本 01", "美国 01", "新加坡 01"}));
  // Streamed with the page's error text, so a failed connect shows why.
  EXPECT_EQ(page["connected"], "connected") << page["error"];
  EXPECT_EQ(page["node"], "香港 01");
  // Latency, speeds and delays are checked only by their unit suffix, because their numbers vary
  // from run to run.
  EXPECT_TRUE(textOf(page["latency"]).ends_with(" ms")) << page.dump();
  EXPECT_TRUE(textOf(page["download"]).ends_with("B/s")) << page.dump();
  EXPECT_TRUE(textOf(page["upload"]).ends_with("B/s")) << page.dump();
  EXPECT_TRUE(textOf(page["delays"]["香港 01"]).ends_with(" ms")) << page.dump();
  // This node is the one the dead-node test connects to and fails on; here its latency shows the
  // page's timeout text instead of a number of milliseconds.
  EXPECT_EQ(page["delays"]["美国 01"], "超时") << page.dump();
  EXPECT_NE(textOf(page["expiry"]).find("到期"), std::string::npos) << page.dump();
  // The native side logged a successful start of the proxy, not only the page's state.
  EXPECT_NE(logText().find("native.startProxy.ok"), std::string::npos);

  // The session comes back from the vault; switch node and mode while
  // connected, then disconnect.
  page = runStep("nodes", R"JS(
await until("the restored session", () => $("#connect") && !$("#email"));
const connected = await connectAndWait();
await tab("nodes");
await until("the nodes", () => nodesShown().length >= 4, 60000);
node("日本 01").click();
await until("the new node", () => node("日本 01").getAttribute("aria-checked") === "true");
// The page marks the node at once; the native side has it once the core said yes.
let afterNode = null;
await until("the node on record", async () =>
  (afterNode = await window.omraShell.callNative("getConfig")).nodeName === "日本 01", 10000);
await tab("home");
const shownNode = text("#current-node");
$('[data-mode="global"]').click();
await until("global mode", () => $('[data-mode="global"]').getAttribute("aria-checked") === "true");
let afterMode = null;
await until("the mode on record", async () =>
  (afterMode = await window.omraShell.callNative("getConfig")).mode === "global", 10000);
await tab("nodes");
$("#test-all").click();
await until("the latency test", () => nodesShown().every((n) => node(n).querySelector(".node-delay").textContent !== ""), 30000);
const delay = node("日本 01").querySelector(".node-delay").textContent;
await tab("home");
$("#connect").click();
await until("the disconnect", () => state() === "off", 30000);
const stats = await window.omraShell.callNative("getLiveStats");
const afterOff = await window.omraShell.callNative("getConfig");
await tab("nodes");
return { cutOff: cutOff(), connected, nodeName: afterNode.nodeName, shownNode, mode: afterMode.mode, delay, statsConnected: stats.connected,
         proxyEnabled: afterOff.proxyEnabled };
)JS");
  // The session restored from the vault connects without signing in again.
  EXPECT_EQ(page["connected"], "connected");
  // Read through getConfig after waiting, so it is the node the native side has on record, not
  // only what the page marked.
  EXPECT_EQ(page["nodeName"], "日本 01");
  EXPECT_EQ(page["shownNode"], "日本 01");
  EXPECT_EQ(page["mode"], "global");
  EXPECT_TRUE(textOf(page["delay"]).ends_with(" ms")) << page.dump();
  // After the disconnect, the live statistics report the connection as not active.
  EXPECT_EQ(page["statsConnected"], false);
  // The proxy is switched off in the stored configuration as well.
  EXPECT_EQ(page["proxyEnabled"], false);
  // The disconnect put back every desktop proxy key that the connect had changed.
  EXPECT_EQ(desktop_.allProxyKeys(), desktopBefore);  // the user's own settings are back

  // The account: plan, notices, an order paid by QR code.
  page = runStep("account-order", R"JS(
await until("the restored session", () => $("#connect"));
await tab("account");
const plan = await until("the plan", () => text("#account-plan") !== "暂无有效套餐" && text("#account-plan"));
await until("the notices", () => document.querySelectorAll(".notices li").length > 0);
const notices = document.querySelectorAll(".notices li").length;
$("#buy").click();
await until("the plans", () => document.querySelectorAll(".plans li").length > 0);
const plans = [...document.querySelectorAll(".plans li strong")].map((e) => e.textContent);
[...document.querySelectorAll(".purchase .primary")].pop().click();
await until("the order", () => $("#order"));
await until("the payment methods", () => $("#order select"));
[...document.querySelectorAll("#order .primary")][0].click();
const qr = await until("the QR code", () => $("#order .qr img") && $("#order .qr img").getAttribute("src"));
$("#order").scrollIntoView();
return { cutOff: cutOff(), plan, notices, plans, qr: qr.slice(0, 22), status: text("#order-status") };
)JS");
  // The until in the script waited for the plan text to differ from the page's no-plan text, so
  // this is the plan the panel reports.
  EXPECT_EQ(page["plan"], "标准套餐");
  EXPECT_GE(page["notices"].is_number() ? page["notices"].get<int>() : 0, 1);
  // Counts the plan titles the purchase screen listed; the script then buys with the last purchase
  // button.
  EXPECT_EQ(page["plans"].size(), 3u) << page.dump();
  // Only the first 22 characters of the src are returned: exactly the length of the data-URI
  // prefix of a base64 PNG (5 for "data:", 6 for "image/", 3 for "png", 1 for ";", 6 for "base64",
  // 1 for ","). A QR image served from elsewhere would not match.
  EXPECT_EQ(page["qr"], "data:image/png;base64,");
  // The new order shows the page's waiting-for-payment status.
  EXPECT_EQ(page["status"], "待支付");

  // Cancel that order; the settings in Chinese.
  page = runStep("settings-zh", R"JS(
await until("the restored session", () => $("#connect"));
await tab("account");
await until("the pending order", () => $("#order"));
[...document.querySelectorAll("#order .danger")].pop().click();
const cancelled = await until("the cancel", () => text("#order-status") === "已取消" && text("#order-status"));
await tab("settings");
const version = await until("the version", () => text("#version") !== "–" && text("#version"));
return { cutOff: cutOff(), cancelled, version, tun: $("#tun").checked };
)JS");
  // The page shows the order as cancelled.
  EXPECT_EQ(page["cancelled"], "已取消");
  // The version text carries the Chinese word for the build, while the English step below expects
  // "build", so the language of the settings is checked as well.
  EXPECT_NE(textOf(page["version"]).find("构建"), std::string::npos);
  // Connecting earlier did not switch TUN on; the setting is still off.
  EXPECT_EQ(page["tun"], false);
  // Asks the panel itself what it holds, not the page.
  const auto orders = panel_.controlJson("/orders");
  // Exactly one order: the cancel changed the order the account step created and made no new one.
  ASSERT_EQ(orders.size(), 1u) << orders.dump();
  EXPECT_EQ(orders[0]["status"], 2) << orders.dump();  // cancelled at the panel

  // English, chosen in the settings.
  page = runStep("settings-en", R"JS(
await until("the restored session", () => $("#connect"));
await tab("settings");
const select = $("#language");
select.value = "en";
select.dispatchEvent(new Event("change", { bubbles: true }));
await until("English", () => document.documentElement.lang === "en");
return { cutOff: cutOff(), title: text('[data-tab="settings"]'), autoLaunch: text('label[for="auto-launch"] span'), version: text("#version") };
)JS");
  // The tab title comes from the English texts, so the language change reached the whole page.
  EXPECT_EQ(page["title"], "Settings");
  // A label inside the settings form, checked as well, so more than the tab bar was translated.
  EXPECT_EQ(page["autoLaunch"], "Launch at login");
  // The version line changed with the language too.
  EXPECT_NE(textOf(page["version"]).find("build"), std::string::npos);

  // Sign out: the connection ends and the vault forgets the session.
  page = runStep("signed-out", R"JS(
await until("the restored session", () => $("#connect"));
await connectAndWait();
await tab("account");
$("#sign-out").click();
await until("the sign-in form", () => $("#email"), 30000);
const shell = window.omraShell;
return { cutOff: cutOff(), auth: await shell.callNative("secureGet", ["auth_data"]), token: await shell.callNative("secureGet", ["token"]),
         stats: (await shell.callNative("getLiveStats")).connected, lang: document.documentElement.lang };
)JS");
  // Both vault entries are emptied on sign-out.
  EXPECT_EQ(page["auth"], "");
  EXPECT_EQ(page["token"], "");
  // The sign-out also ended the connection made at the start of this step.
  EXPECT_EQ(page["stats"], false);
  // The sign-out restored the desktop's proxy keys just as the plain disconnect did.
  EXPECT_EQ(desktop_.allProxyKeys(), desktopBefore);
  // The native side logged that it stopped the proxy.
  EXPECT_NE(logText().find("native.stopProxy.ok"), std::string::npos);
}

// The script wraps the bridge's resolve function to count answers that carry "connected", which
// only the statistics polls return. It then waits for two more polls after the failure, so the
// final state is checked after the page has polled again and not only at the moment of the
// failure.
TEST_F(Journey, ADeadNodeShowsTheNodeUnavailableMessageAndStaysOff) {
  ASSERT_FALSE(display_.display().empty()) << "the display did not start";
  const auto desktopBefore = desktop_.allProxyKeys();
  const Json page = runStep("home-dead-node", std::string(R"JS(
await signIn(")JS") + kEmail + "\", \"" + kPassword + R"JS(");
await tab("nodes");
await until("the nodes", () => nodesShown().length >= 4, 60000);
node("美国 01").click();
await until("the selection", () => node("美国 01").getAttribute("aria-checked") === "true");
await tab("home");
// Counts the answers to the page's statistics polls (they alone carry "connected").
let statsAnswers = 0;
const resolve = window.__nativeBridgeResolve;
window.__nativeBridgeResolve = (id, value) => {
  if (value && typeof value === "object" && "connected" in value) statsAnswers += 1;
  return resolve(id, value);
};
const result = await connectAndWait();
const answersAtFailure = statsAnswers;
await until("two statistics polls after the failure", () => statsAnswers >= answersAtFailure + 2, 10000);
return { cutOff: cutOff(), result, state: state(), error: text("#connect-error"),
         stats: (await window.omraShell.callNative("getLiveStats")).connected };
)JS");
  // The connect ended in failure, not with a successful connection.
  EXPECT_EQ(page["result"], "failed");
  // Still failed after two more polls, so the page did not go back to another state afterwards.
  EXPECT_EQ(page["state"], "failed");
  // The page's message for a node it cannot reach, shown word for word.
  EXPECT_EQ(page["error"], "当前节点无法连通，连接已停止。请在“节点”中换一个节点后重试。");
  // The native side reports no live connection.
  EXPECT_EQ(page["stats"], false);
  // The failed connect left the desktop's proxy keys as they were.
  EXPECT_EQ(desktop_.allProxyKeys(), desktopBefore);
  // The core was stopped for the reason the log names node-unavailable.
  EXPECT_NE(logText().find("native.mihomo.stop: node-unavailable"), std::string::npos);
}

// The shell is pointed at a copy of the resources with the core file removed, and at a PATH whose
// first folder is empty. The script waits for the subscription to be on record, so the connect
// gets as far as looking for the core.
TEST_F(Journey, WithNoCoreInstalledConnectingSaysSoAndTheAccountAndSettingsStillWork) {
  ASSERT_FALSE(display_.display().empty()) << "the display did not start";
  // The bundle's resources without a core, as the package installs them, and no mihomo on the PATH.
  test::TempDir resources;
  // Copies the whole resources folder, so only the core is missing from the shell's view.
  std::filesystem::copy(std::filesystem::path(OMRA_BUNDLE_DIR) / "resources", resources.path(),
                        std::filesystem::copy_options::recursive);
  // The core's file name inside the Linux libs folder; without it only the PATH could still supply
  // a core.
  std::filesystem::remove(resources / "libs" / "linux" / "clash.mihomo");
  // Stays empty; put first on PATH, it holds no program of any name.
  test::TempDir emptyFolder;
  // Adds "resources" to the profile the constructor wrote, keeping every other entry.
  Json profile = Json::parse(test::readText(home_ / "profile.json"));
  profile["resources"] = resources.path().string();
  test::writeText(home_ / "profile.json", profile.dump());

  const Json page = runStep("home-no-core", std::string(R"JS(
await signIn(")JS") + kEmail + "\", \"" + kPassword + R"JS(");
// The subscription's address is on record once sign-in has fetched it; only
// then does connecting reach the core (the node list needs a core to show).
await until("the subscription on record", async () =>
  (await window.omraShell.callNative("getBootstrap")).hasCachedSubscription === true, 30000);
const result = await connectAndWait();
const error = text("#connect-error");
await tab("account");
const plan = await until("the plan", () => text("#account-plan"), 30000);
await tab("settings");
return { cutOff: cutOff(), result, error, plan, version: text("#version") };
)JS",
                            {{"PATH", emptyFolder.path().string() + ":/usr/bin:/bin"}});
  // The connect fails without hanging the page.
  EXPECT_EQ(page["result"], "failed");
  // The error names the missing core instead of a generic failure.
  EXPECT_NE(textOf(page["error"]).find("未安装代理核心 mihomo"), std::string::npos) << page.dump();
  // The account still loads, with the first plan of the panel's sample data.
  EXPECT_EQ(page["plan"], sampleData()["plans"][0]["name"]) << page.dump();
  // The settings still load and show the build's version.
  EXPECT_NE(textOf(page["version"]).find(OMRA_VERSION), std::string::npos) << page.dump();
  // The log states why nothing was started.
  EXPECT_NE(logText().find("missingCore: no proxy core"), std::string::npos);
  // No core process was ever reported as started.
  EXPECT_EQ(logText().find("native.mihomo.started"), std::string::npos);
}

// A desktop with no proxy setting its applications follow (a bare window
// manager): connecting works and leaves the desktop's stores alone, and the
// settings say so, with the TUN hint and the terminal command, in both languages.
TEST_F(Journey, OnADesktopWithoutAProxySettingTheSettingsOfferTheTerminalCommand) {
  // XDG_CURRENT_DESKTOP is set to a bare window manager for this step, so the shell finds no
  // desktop proxy setting to write.
  ASSERT_FALSE(display_.display().empty()) << "the display did not start";
  // Taken before the step; no key may change, even while the proxy is connected.
  const auto desktopBefore = desktop_.allProxyKeys();
  // The connect comes at once after the sign-in, while the subscription record
  // is still on its way: it waits for it instead of finding no subscription.
  panel_.addFault(Json{{"target", "/api/v1/user/getSubscribe"}, {"kind", "slow"}, {"delay_ms", 1500}, {"count", 1}});
  // Defines words() inside the page script; spliced in between the sign-in and the connect, so it
  // is defined before either language is read.
  const std::string read = R"JS(
const words = () => ({ noStore: text("#no-system-proxy"), tunHint: text("#tun-hint"), command: text("#terminal-command") });
)JS";
  // The texts are read once in Chinese and once after switching to English, in the same window.
  const Json page = runStep("settings-no-proxy-store", std::string(R"JS(
await signIn(")JS") + kEmail + "\", \"" + kPassword + R"JS(");
)JS" + read + R"JS(
const result = await connectAndWait();
await tab("settings");
await until("the terminal command", () => $("#terminal-command"));
const zh = words();
const select = $("#language");
select.value = "en";
select.dispatchEvent(new Event("change", { bubbles: true }));
await until("English", () => document.documentElement.lang === "en");
const en = words();
return { cutOff: cutOff(), result, error: text("#connect-error"), zh, en };
)JS",
                            {{"XDG_CURRENT_DESKTOP", "i3"}});
  // The connect waited for the delayed subscription instead of failing without it.
  EXPECT_EQ(page["result"], "connected") << page.dump();
  // The command the settings must show, exactly: HTTP and HTTPS through one port and SOCKS through
  // the next.
  const std::string command =
      "export http_proxy=http://127.0.0.1:34210 https_proxy=http://127.0.0.1:34210 all_proxy=socks5://127.0.0.1:34211";
  // Each of the three texts is checked in both languages, with the language named in any failure.
  for (const char* language : {"zh", "en"}) {
    SCOPED_TRACE(language);
    EXPECT_EQ(page[language]["command"], command) << page.dump();
    // The no-proxy-setting notice is shown and not empty.
    EXPECT_FALSE(textOf(page[language]["noStore"]).empty()) << page.dump();
    // The TUN hint mentions TUN in both languages.
    EXPECT_NE(textOf(page[language]["tunHint"]).find("TUN"), std::string::npos) << page.dump();
  }
  // Different texts per language show that the notice was translated and not left in one language.
  EXPECT_NE(page["zh"]["noStore"], page["en"]["noStore"]);
  // Checked after a successful connect, so the program did not fall back to writing the desktop's
  // stores.
  EXPECT_EQ(desktop_.allProxyKeys(), desktopBefore) << "a desktop without a proxy setting was written to";
}

// The names of PID's descendants, read from /proc.
std::vector<std::string> descendantNames(pid_t root) {
  // Keyed by pid; each entry holds the parent pid and the command name from /proc/PID/stat.
  std::map<pid_t, std::pair<pid_t, std::string>> processes;  // pid -> (parent, name)
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries of /proc are processes; names like "self" or "sys" are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and the read; its entry is skipped.
    if (!std::getline(stat, line)) continue;
    // The name sits in parentheses and can itself contain spaces or ")", so the first "(" and the
    // last ")" bound it.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // Skips ") ". For "123 (a b) S 45 ...", the rest starts at "S 45", which gives state S and
    // parent 45.
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // The name is the text inside the parentheses, here "a b".
    processes[std::stoi(name)] = {parent, line.substr(open + 1, close - open - 1)};
  }
  // Names of all processes below `root` at any depth; `root` itself is not included, since each
  // walk starts from a process's parent.
  std::vector<std::string> names;
  for (const auto& [pid, facts] : processes) {
    // Walks parent links upward until `root` is found or the walk reaches pid 1 or 0.
    for (pid_t up = facts.first; up > 1;) {
      if (up == root) {
        names.push_back(facts.second);
        break;
      }
      auto it = processes.find(up);
      // A parent not in the map, for example one that has already exited, becomes 0 and ends the
      // walk.
      up = it == processes.end() ? 0 : it->second.first;
    }
  }
  // Order follows the ascending pids of the map, not the depth in the tree.
  return names;
}

// Where a status area shows the program, closing the window ends every WebKit
// process of it while the connection and the desktop's proxy stay as they
// were; the window comes back from the status item and from the launcher with
// the state it had. Killing the web process or the whole window process while
// connected changes neither, and the window opens again.
TEST_F(Journey, ClosedToTheStatusAreaTheConnectionStaysAndTheWindowComesBackAsItWas) {
  // The program runs as one long-lived child on a private session bus with a status-notifier
  // watcher. Every reopening comes back through that bus, and each window's end is counted in its
  // standard output.
  ASSERT_FALSE(display_.display().empty()) << "the display did not start";
  // A bus of this test's own, so the status item and the second launches do not meet programs on
  // the desktop's bus.
  test::SessionBus bus;
  // An empty address means dbus-daemon did not start.
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  test::StatusNotifierWatcher watcher(bus.address(), true);
  // The baseline that only the final exit, not closing the window, may bring back.
  const auto desktopBefore = desktop_.allProxyKeys();

  // The prelude is prepended here because this program is started directly, not through runStep.
  const std::string connect = std::string(kPrelude) + R"JS(
await signIn(")JS" + kEmail + "\", \"" + kPassword + R"JS(");
await tab("nodes");
await until("the nodes", () => nodesShown().length >= 4, 60000);
node("香港 01").click();
await until("the selection", () => node("香港 01").getAttribute("aria-checked") === "true");
await tab("home");
const result = await connectAndWait();
return { result, error: text("#connect-error") };
)JS";
  // Every later window: the state it finds. The fourth window stays open for the kills.
  const std::string reopen = std::string(kPrelude) + R"JS(
if (omraTestWindow === 4) await sleep(120000);
await until("the restored session", () => $("#connect") && !$("#email"));
await until("the connection's state", () => state() === "connected", 30000);
await until("the node", () => text("#current-node") === "香港 01", 30000);
const stats = await window.omraShell.callNative("getLiveStats");
return { state: state(), node: text("#current-node"), rule: $('[data-mode="rule"]').getAttribute("aria-checked"),
         connected: stats.connected };
)JS";
  // Unlike runStep, this passes the real bus address, so the status item registers and later
  // launches can reach the running program. NO_AT_BRIDGE=1 keeps GTK from connecting to an
  // accessibility bus.
  std::map<std::string, std::string> env{
      {"HOME", home_.path().string()},
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
      {"NO_AT_BRIDGE", "1"},
      {"OMRA_SHELL_TEST_PROFILE", (home_ / "profile.json").string()},
      {"OMRA_SHELL_TEST_SCRIPT", connect},
      {"OMRA_SHELL_TEST_REOPEN_SCRIPT", reopen},
      {"OMRA_SHELL_TEST_CLOSE", "1"},
  };
#if defined(__SANITIZE_ADDRESS__)
  // As in runStep: leak reports at exit would make the final succeeded() check fail.
  env["ASAN_OPTIONS"] = "detect_leaks=0";
#endif
  // The display's variables win over the base entries with the same name.
  for (const auto& [name, value] : display_.environment()) env[name] = value;
  ProcessOptions options;
  options.executable = test::bundlePath("omra-test-shell");
  options.environment = env;
  // Kept running for the whole test; later launches and kills are checked against this one
  // process.
  auto program = ChildProcess::start(options, {}, 1024 * 1024);
  // Re-reads the whole output gathered so far on every call.
  const auto out = [&] { return program->standardOutputText(); };
  // Waits up to 150 s for at least n "windowEnded" lines. It is true only if the count was reached
  // and the program still runs, so an early exit of the program fails the wait.
  const auto windowsEnded = [&](size_t n) {
    return test::waitUntil([&] { return test::occurrences(out(), "omra.test.windowEnded") >= n || !program->isRunning(); },
                   std::chrono::seconds(150)) && program->isRunning();
  };
  // Connected means the desktop's keys differ from the baseline and the log has the successful
  // proxy start.
  const auto connectedState = [&](const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_NE(desktop_.allProxyKeys(), desktopBefore) << "the desktop's proxy is not the program's";
    EXPECT_NE(logText().find("native.startProxy.ok"), std::string::npos);
  };

  // Connected, then closed: no WebKit process of the program is left.
  ASSERT_TRUE(windowsEnded(1)) << out() << program->standardErrorText();
  // Parsed without exceptions; the first result line is the connect script's.
  const Json connected = Json::parse(lineValue(out(), "omra.test.result: "), nullptr, false);
  ASSERT_EQ(connected.value("result", ""), "connected") << out();
  // The connected snapshot; every reopen and kill below must leave the keys exactly like this.
  const auto desktopConnected = desktop_.allProxyKeys();
  connectedState("closed");
  // Process names in /proc keep at most 15 characters, so both names are matched by their first 15
  // characters.
  EXPECT_TRUE(test::waitUntil([&] {
    for (const auto& name : descendantNames(program->pid())) {
      if (name.find("WebKit") != std::string::npos || name.find("omra-test-windo") != std::string::npos) return false;
    }
    return true;
  }, std::chrono::seconds(30))) << "still running below the program: " << Json(descendantNames(program->pid())).dump();

  // From the status item's menu.
  ASSERT_TRUE(test::waitUntil([&] { return !watcher.items().empty(); }, std::chrono::seconds(30)));
  // Freed with g_object_unref after the menu click.
  GDBusConnection* host = test::connectAsHost(bus.address());
  ASSERT_NE(host, nullptr);
  // The registered item has the form service followed by its object path. For "svc/a/b", the
  // service is "svc" and the path is "/a/b".
  const std::string item = watcher.items().front();
  const std::string service = item.substr(0, item.find('/')), path = item.substr(item.find('/'));
  // The item's Menu property names the object path of its menu.
  const std::string menu = test::itemProperty(host, service, path, "Menu");
  const auto entries = test::menuEntries(host, service, menu);
  // The show-window entry, by its Chinese label, since the page's language is still Chinese.
  ASSERT_TRUE(entries.contains("显示窗口"));
  test::clickMenuEntry(host, service, menu, entries.at("显示窗口"));
  g_object_unref(host);
  // The second window ran the reopen script and was closed again.
  ASSERT_TRUE(windowsEnded(2)) << out();
  // Finds the nth "reopenResult" line by cutting past the first n-1 markers. Each cut starts one
  // character into a marker, so that line no longer matches the prefix and lineValue finds the
  // next one.
  const auto reopened = [&](size_t n) {
    std::string rest = out();
    for (size_t i = 1; i < n; ++i) rest = rest.substr(rest.find("omra.test.reopenResult: ") + 1);
    return Json::parse(lineValue(rest, "omra.test.reopenResult: "), nullptr, false);
  };
  // The second window's answer is the first reopen result. Window 3 gives result 2; window 4 is
  // killed during its sleep; window 5 gives result 3.
  const Json fromItem = reopened(1);
  // Reopened with the same connection, node and rule mode as before it was closed.
  EXPECT_EQ(fromItem, (Json{{"state", "connected"}, {"node", "香港 01"}, {"rule", "true"}, {"connected", true}})) << out();
  EXPECT_EQ(desktop_.allProxyKeys(), desktopConnected);

  // From the launcher: a second start brings the window back and ends.
  const auto second = test::runProgram({"/usr/bin/timeout", "-k", "5", "60", test::bundlePath("omra-test-shell")}, "", env);
  EXPECT_EQ(second.status, 0) << second.err;
  ASSERT_TRUE(windowsEnded(3)) << out();
  // The launcher's window finds the same state as the status item's window.
  EXPECT_EQ(reopened(2), fromItem) << out();

  // The third window stays open: its web process is killed, then the window process.
  test::runProgram({"/usr/bin/timeout", "-k", "5", "60", test::bundlePath("omra-test-shell")}, "", env);
  pid_t window = 0;
  ASSERT_TRUE(test::waitUntil([&] {
    // The program prints the window's process id after "omra.test.window: 4 ".
    const std::string line = lineValue(out(), "omra.test.window: 4 ");
    window = line.empty() ? 0 : std::stoi(line);
    // Waits for the fourth "revealed" line too, so the window is shown before anything is killed.
    return window > 0 && test::occurrences(out(), "omra.test.revealed") >= 4;
  }, std::chrono::seconds(60))) << out();
  // Counted before the kill, so only a page load after it raises the count.
  const size_t pagesBefore = test::occurrences(logText(), "native.bridge.call: pageReady");
  // pkill returns 0 only if at least one child of the window process matched the 15-character web
  // process name, so this fails if nothing was killed.
  ASSERT_EQ(test::runProgram({"/usr/bin/pkill", "-KILL", "-P", std::to_string(window), "WebKitWebProces"}, "").status, 0);
  // A new pageReady call means the page loaded again in a new web process.
  EXPECT_TRUE(test::waitUntil([&] { return test::occurrences(logText(), "native.bridge.call: pageReady") > pagesBefore; },
                      std::chrono::seconds(60)))
      << "the page did not come back after its web process died";
  connectedState("web process killed");
  // The web process dying did not change the desktop's proxy.
  EXPECT_EQ(desktop_.allProxyKeys(), desktopConnected);
  ::kill(window, SIGKILL);
  // The killed window counts as the fourth ended window, and the program itself is still running.
  ASSERT_TRUE(windowsEnded(4)) << out();
  connectedState("window process killed");
  // The window process dying left the connection and the desktop's proxy unchanged.
  EXPECT_EQ(desktop_.allProxyKeys(), desktopConnected);
  // This launch opens window 5, whose reopen result is the third one.
  test::runProgram({"/usr/bin/timeout", "-k", "5", "60", test::bundlePath("omra-test-shell")}, "", env);
  ASSERT_TRUE(windowsEnded(5)) << out();
  EXPECT_EQ(reopened(3), fromItem) << out();

  // The session's end restores the user's own proxy.
  program->terminate();
  // The wait covers the program's cleanup before it exits.
  const auto exit = program->waitFor(std::chrono::seconds(60));
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->succeeded()) << program->standardErrorText();
  // Only the end of the session puts back the keys taken before the first connect.
  EXPECT_EQ(desktop_.allProxyKeys(), desktopBefore);
}

// A panel whose subscription path is its own ("/mysub/TOKEN" instead of
// "/s/TOKEN"): sign-in, the subscription and the connection work end to end,
// the download goes to that path, and the token stays out of the log.
class JourneyOnCustomPath : public Journey {
 protected:
  // The sample data with only the subscribe path changed.
  static Json customPathData() {
    Json data = sampleData();
    data["settings"]["subscribe_path"] = "mysub";
    return data;
  }
  // The panel is built with this data through Journey's constructor argument.
  JourneyOnCustomPath() : Journey(customPathData()) {}
};

TEST_F(JourneyOnCustomPath, SignInSubscriptionAndConnect) {
  ASSERT_FALSE(display_.display().empty()) << "the display did not start";
  // Waits for the subscription to be on record before connecting, so the connect uses the
  // downloaded subscription.
  const Json page = runStep("home-custom-subscription-path", std::string(R"JS(
await signIn(")JS") + kEmail + "\", \"" + kPassword + R"JS(");
await until("the subscription on record", async () =>
  (await window.omraShell.callNative("getBootstrap")).hasCachedSubscription === true, 30000);
const result = await connectAndWait();
return { cutOff: cutOff(), result, error: text("#connect-error") };
)JS");
  EXPECT_EQ(page["result"], "connected") << page.dump();
  // The first sample user's token, which is the account the step signs in as.
  const std::string token = sampleData()["users"][0]["token"].get<std::string>();
  bool downloaded = false;
  // The panel's request record shows whether the download used the custom path and succeeded.
  for (const auto& request : panel_.controlJson("/requests")) {
    if (request["path"] == "/mysub/" + token && request["status"] == 200) downloaded = true;
  }
  EXPECT_TRUE(downloaded) << panel_.controlJson("/requests").dump();
  // The token appears nowhere in the log, not even inside a logged URL.
  EXPECT_EQ(logText().find(token), std::string::npos);
}

}  // namespace
}  // namespace omra
