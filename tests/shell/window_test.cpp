// The application in a real window under a virtual display (Xvfb): a fresh
// home, the real page, the real web process with the bridge extension.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "base/json.h"
#include "support/process_runner.h"
#include "support/places.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"

namespace omra {
namespace {

std::string lineValue(const std::string& out, const std::string& prefix) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return {};
}

size_t countOccurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// The test build of the application on a fresh home under the display, with
// the given hooks, until it exits (a hang becomes a failure after 90 seconds).
test::ProgramResult runTestShell(const test::TempDir& home, const test::VirtualDisplay& display,
                                 std::map<std::string, std::string> env) {
  env.merge(test::homeEnvironment(home.path()));
  for (const auto& [name, value] : display.environment()) env[name] = value;
  // No session bus: the program is one instance per bus, and a desktop's own instance must not answer.
  env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
#if defined(__SANITIZE_ADDRESS__)
  // GTK and WebKit keep process-lifetime allocations that LeakSanitizer reports
  // at exit; everything else of ASan stays on for the application.
  env["ASAN_OPTIONS"] = "detect_leaks=0";
#endif
  return test::runProgram({"/usr/bin/timeout", "-k", "5", "90", test::bundlePath("omra-test-shell")}, "", env);
}

// Runs in the page after the reveal: reads what the page shows, then sends
// messages from places the bridge must not answer, and follows a few links.
constexpr const char* kPageProbe = R"JS(
const answered = [];
const resolve = window.__nativeBridgeResolve;
window.__nativeBridgeResolve = (id, value) => { answered.push(id); resolve(id, value); };
const rejected = [];
const reject = window.__nativeBridgeReject;
window.__nativeBridgeReject = (id, message) => { rejected.push(id + ": " + message); if (reject) reject(id, message); };

// A sub-frame gets its own entry points, which report it as a sub-frame.
const frame = document.createElement("iframe");
document.body.append(frame);
// (The page's policy forbids eval, also in its frames: the frame's own entry points are called directly.)
frame.contentWindow.webkit.messageHandlers.nativeBridge.postMessage({id: "sub-frame", name: "getBootstrap"});
frame.contentWindow.webkit.messageHandlers.nativeLog.postMessage({message: "native.page.fromSubFrame"});
// The main frame at another path of the scheme.
history.replaceState(null, "", "/other.html");
webkit.messageHandlers.nativeBridge.postMessage({id: "other-path", name: "getBootstrap"});
history.replaceState(null, "", "/native-shell.html");
// Frames that try to load anything are cancelled; their scripts never run.
const sourced = document.createElement("iframe");
sourced.srcdoc = '<script>webkit.messageHandlers.nativeBridge.postMessage({id: "srcdoc", name: "getBootstrap"})<\/script>';
document.body.append(sourced);
const web = document.createElement("iframe");
web.src = "https://example.invalid/in-a-frame";
document.body.append(web);
// Links of the main frame: web and mail go to the desktop, other pages of the scheme nowhere.
for (const href of ["https://example.invalid/clicked", "mailto:help@example.invalid", "vezevure://app/other.html"]) {
  const link = document.createElement("a");
  link.href = href;
  document.body.append(link);
  link.click();
}
// Bodies JSON cannot carry, or nested too deeply, are still answered (rejected);
// a lone surrogate is read leniently.
const cyclic = {id: "cyclic", name: "getConfig"};
cyclic.self = cyclic;
webkit.messageHandlers.nativeBridge.postMessage(cyclic);
let deep = [];
for (let i = 0; i < 50000; ++i) deep = [deep];
webkit.messageHandlers.nativeBridge.postMessage({id: "deep", name: "getConfig", args: deep});
webkit.messageHandlers.nativeBridge.postMessage({id: "surrogate", name: "getAPIBase", args: ["\ud800"]});
// Links and forms inside sub-frames (an empty frame, and the srcdoc frame whose
// load was cancelled) go nowhere: not to the desktop, not into the frame.
for (const holder of [frame, sourced]) {
  const doc = holder.contentDocument;
  const link = doc.createElement("a");
  link.href = "https://example.invalid/from-a-sub-frame";
  doc.body.append(link);
  link.click();
  const form = doc.createElement("form");
  form.action = "https://example.invalid/form-in-a-sub-frame";
  doc.body.append(form);
  form.requestSubmit();
}
// Messages travel in order: once this call is answered, the ones above were handled.
const config = await window.omraShell.callNative("getConfig");
const bootstrap = await window.omraShell.callNative("getBootstrap");
await new Promise((done) => setTimeout(done, 500));
const subFrameLocations = [frame.contentWindow.location.href, sourced.contentWindow.location.href];
frame.remove(); sourced.remove(); web.remove();
return {
  firstScreen: document.querySelector("[data-screen]").dataset.screen,
  lang: document.documentElement.lang,
  ports: [bootstrap.httpProxyPort, bootstrap.socks5ProxyPort, bootstrap.localApiPort],
  version: bootstrap.version + " (" + bootstrap.build + ")",
  settings: Object.keys(bootstrap.settings).length,
  answered,
  rejected,
  configPort: config.httpProxyPort,
  location: location.href,
  subFrameLocations,
};
)JS";

TEST(Window, RevealsThePageAnswersOnlyTheShellFrameAndHandsLinksToTheDesktop) {
  test::VirtualDisplay display;
  ASSERT_FALSE(display.display().empty()) << "the display did not start";
  test::TempDir home;
  const auto opened = home / "opened.txt";
  const auto opener = home / "open-recorder";
  test::writeText(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  test::writeText(home / "profile.json", Json{{"open", opener.string()}}.dump());
  const auto screenshot = home / "window.png";

  const auto result = runTestShell(home, display,
                                   {
                                       // Without compositing WebKit draws into the window, where the capture finds it.
                                       {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                       {"OMRA_SHELL_TEST_PROFILE", (home / "profile.json").string()},
                                       {"OMRA_SHELL_TEST_SCRIPT", kPageProbe},
                                       {"OMRA_SHELL_TEST_SCREENSHOT", screenshot.string()},
                                       {"OMRA_SHELL_TEST_EXIT", "1"},
                                   });
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("omra.test.revealed"), std::string::npos) << result.out;

  const std::string resultText = lineValue(result.out, "omra.test.result: ");
  ASSERT_FALSE(resultText.empty()) << result.out << result.err;
  const Json page = Json::parse(resultText);
  EXPECT_EQ(page["firstScreen"], "signin");  // a fresh home has no session
  EXPECT_EQ(page["lang"], "zh-CN");
  EXPECT_EQ(page["ports"], Json::array({34210, 34211, 34212}));
  EXPECT_EQ(page["version"], "5.3.2 (1)");
  EXPECT_EQ(page["settings"], 9);
  EXPECT_EQ(page["configPort"], 34210);
  EXPECT_EQ(page["location"], "vezevure://app/native-shell.html");
  EXPECT_NE(std::find(page["answered"].begin(), page["answered"].end(), "surrogate"), page["answered"].end());
  // The script engine may serialize the deep value (then intake refuses its
  // nesting) or give up on it (then its id alone travels).
  ASSERT_EQ(page["rejected"].size(), 2u) << resultText;
  EXPECT_EQ(page["rejected"][0], "cyclic: message unreadable");
  EXPECT_TRUE(page["rejected"][1] == "deep: message nested too deeply" || page["rejected"][1] == "deep: message unreadable")
      << resultText;
  EXPECT_EQ(page["subFrameLocations"], Json::array({"about:blank", "about:blank"}));
  for (const auto& id : page["answered"]) {
    EXPECT_NE(id, "sub-frame");
    EXPECT_NE(id, "other-path");
    EXPECT_NE(id, "srcdoc");
  }

  const std::string log = test::readText(test::logFile(home.path()));
  EXPECT_EQ(countOccurrences(log, "native.bridge.rejected: untrusted-frame"), 3u) << log;
  EXPECT_EQ(log.find("native.page.fromSubFrame"), std::string::npos) << log;
  EXPECT_EQ(countOccurrences(log, "native.bridge.call: getBootstrap"), 2u) << log;  // the page's and the probe's
  EXPECT_NE(log.find("native.bridge.call: pageReady"), std::string::npos) << log;

  EXPECT_EQ(test::readText(opened), "https://example.invalid/clicked\nmailto:help@example.invalid\n");

  // The capture is the revealed page: the window's size, and the sign-in
  // screen's mark in the accent colour at the top (the overlay's title sits mid-window).
  ASSERT_EQ(lineValue(result.out, "omra.test.screenshot: "), screenshot.string());
  const auto size = test::runProgram({"/usr/bin/identify", "-format", "%wx%h", screenshot.string()}, "");
  EXPECT_EQ(size.out, "420x560");
  const auto heading = test::runProgram({"/usr/bin/convert", screenshot.string(), "-crop", "420x90+0+0", "+repage",
                                         "-fill", "black", "+opaque", "rgb(10,122,196)", "-fill", "white", "-opaque",
                                         "rgb(10,122,196)", "-format", "%[fx:round(mean*w*h)]", "info:"},
                                        "");
  EXPECT_GT(std::stoi(heading.out.empty() ? "0" : heading.out), 20) << heading.err;
}

// The application asks for the light appearance whatever the desktop prefers
// (and leaves GTK's theme alone where the desktop prefers it already).
TEST(Window, AsksForTheLightAppearanceOnADesktopThatPrefersDark) {
  test::VirtualDisplay display;
  ASSERT_FALSE(display.display().empty()) << "the display did not start";
  for (const bool desktopPrefersDark : {true, false}) {
    SCOPED_TRACE(desktopPrefersDark ? "dark desktop" : "light desktop");
    test::TempDir home;
    std::filesystem::create_directories(home / ".config" / "gtk-3.0");
    test::writeText(home / ".config" / "gtk-3.0" / "settings.ini",
                    std::string("[Settings]\ngtk-application-prefer-dark-theme=") + (desktopPrefersDark ? "1" : "0") +
                        "\n");
    const auto result = runTestShell(home, display, {{"OMRA_SHELL_TEST_EXIT", "1"}});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(lineValue(result.out, "omra.test.appearance: "), "light") << result.out;
  }
}

// The bridge is made on a thread of its own while the page loads. Held back
// until the page has called, the calls that came first wait and reach the
// bridge afterwards, all of them and in their order.
TEST(Window, CallsThatComeBeforeTheBridgeWaitAndAreHandledInOrder) {
  test::VirtualDisplay display;
  ASSERT_FALSE(display.display().empty()) << "the display did not start";
  test::TempDir home;
  const auto result = runTestShell(home, display, {{"OMRA_SHELL_TEST_HOLD_BRIDGE", "1"}, {"OMRA_SHELL_TEST_EXIT", "1"}});
  ASSERT_EQ(result.status, 0) << result.out << result.err;

  std::vector<std::string> waiting, delivered;
  size_t bridgeReadyAt = std::string::npos, lastWaitingAt = 0;
  std::istringstream lines(result.out);
  size_t at = 0;
  for (std::string line; std::getline(lines, line); ++at) {
    if (line.rfind("omra.test.waiting: ", 0) == 0) {
      waiting.push_back(line.substr(19));
      lastWaitingAt = at;
    }
    if (line.rfind("omra.test.delivered: ", 0) == 0) delivered.push_back(line.substr(21));
    if (line.rfind("omra.test.phase: bridgeReady ", 0) == 0) bridgeReadyAt = at;
  }
  ASSERT_FALSE(waiting.empty()) << result.out;
  ASSERT_NE(bridgeReadyAt, std::string::npos) << result.out;
  EXPECT_LT(lastWaitingAt, bridgeReadyAt) << result.out;
  ASSERT_GE(delivered.size(), waiting.size()) << result.out;
  EXPECT_EQ(std::vector<std::string>(delivered.begin(), delivered.begin() + static_cast<long>(waiting.size())), waiting)
      << result.out;
  EXPECT_NE(result.out.find("omra.test.revealed"), std::string::npos) << result.out;

  const std::string log = test::readText(test::logFile(home.path()));
  size_t from = 0;
  for (const auto& name : waiting) {  // each waiting call was handled, in order
    const size_t found = log.find("native.bridge.call: " + name, from);
    ASSERT_NE(found, std::string::npos) << name << "\n" << log;
    from = found + 1;
  }
}

}  // namespace
}  // namespace omra
