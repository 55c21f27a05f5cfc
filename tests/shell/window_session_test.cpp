// The application as a desktop session sees it, under a virtual display: the
// product ignores the test build's hooks, a second launch raises the first
// window instead of starting again, SIGTERM ends the program through its
// termination steps, and the page's desktop commands reach the real GTK
// clipboard, the autostart folder and WebKit's website data.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "base/json.h"
#include "base/process.h"
#include "support/process_runner.h"
#include "support/places.h"
#include "support/session_bus.h"
#include "support/status_item_menu.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"
#include "support/waiting.h"

namespace omra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::SessionBus;
using test::occurrences;
using test::waitUntil;
using test::busCall;
using test::clickMenuEntry;
using test::itemProperty;
using test::menuEntries;

// A one-node subscription: the page's node list starts the stand-in core with it.
const char* kSubscription = R"(mode: rule
proxies:
  - {name: "香港 01", type: ss, server: hk.example.net, port: 443, cipher: aes-128-gcm, password: secret}
proxy-groups:
  - {name: 节点选择, type: select, proxies: ["香港 01"]}
rules:
  - MATCH,节点选择
)";


fs::path dataDirectory(const fs::path& home) { return test::dataFolder(home); }

std::string logOf(const fs::path& home) { return test::readText(test::logFile(home)); }

bool coreRunsFor(const fs::path& home) {
  return test::runProgram({"/usr/bin/pgrep", "-f", dataDirectory(home).string()}, "").status == 0;
}

std::string lineValue(const std::string& out, const std::string& prefix) {
  const size_t at = out.find(prefix);
  if (at == std::string::npos) return {};
  const size_t end = out.find('\n', at);
  return out.substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
}

std::map<std::string, std::string> windowEnvironment(const test::VirtualDisplay& display, const fs::path& home) {
  std::map<std::string, std::string> env = test::homeEnvironment(home);
  for (const auto& [name, value] : display.environment()) env.insert({name, value});
  env.insert({
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},  // no session bus unless a test gives one
      {"NO_AT_BRIDGE", "1"},
  });
#if defined(__SANITIZE_ADDRESS__)
  env["ASAN_OPTIONS"] = "detect_leaks=0";
#endif
  return env;
}

std::shared_ptr<ChildProcess> startProgram(const std::string& name, const std::map<std::string, std::string>& env) {
  ProcessOptions options;
  options.executable = test::bundlePath(name);
  options.environment = env;
  return ChildProcess::start(options, {}, 1024 * 1024);
}

// Ends the program with SIGTERM as the session does; its exit status.
ProcessExit terminateProgram(ChildProcess& program) {
  program.terminate();
  if (auto exit = program.waitFor(60s)) return *exit;
  program.kill();
  return program.wait();
}

TEST(WindowSession, TheProductIgnoresTheTestHooksAndEndsCleanlyOnSigterm) {
  test::VirtualDisplay display;
  ASSERT_FALSE(display.display().empty()) << "the display did not start";
  test::TempDir home;
  test::TempDir elsewhere;
  test::writeText(dataDirectory(home.path()) / "tmp.yaml", kSubscription);
  test::writeText(elsewhere / "profile.json", Json{{"home", elsewhere.path().string()}}.dump());

  auto env = windowEnvironment(display, home.path());
  env["OMRA_SHELL_TEST_PROFILE"] = (elsewhere / "profile.json").string();
  env["OMRA_SHELL_TEST_SCRIPT"] =
      "webkit.messageHandlers.nativeLog.postMessage({message: 'native.page.testScriptRan'}); return 1;";
  env["OMRA_SHELL_TEST_SCREENSHOT"] = (elsewhere / "shot.png").string();
  env["OMRA_SHELL_TEST_EXIT"] = "1";
  env["OMRA_SHELL_TEST_ECHO"] = "1";
  auto program = startProgram("omra", env);

  // The page has come up and read the settings, the last of its start-up
  // calls; a script of the test build would have run at the reveal, before.
  ASSERT_TRUE(waitUntil([&] { return logOf(home.path()).find("native.bridge.call: getConfig") != std::string::npos; },
                        60s))
      << logOf(home.path()) << program->standardErrorText();
  EXPECT_TRUE(program->isRunning()) << "the product must not quit by itself";

  const ProcessExit exit = terminateProgram(*program);
  EXPECT_TRUE(exit.succeeded()) << exit.describe() << program->standardErrorText();
  const std::string log = logOf(home.path());
  EXPECT_NE(log.find("native.bridge.call: pageReady"), std::string::npos) << log;
  EXPECT_EQ(log.find("native.page.testScriptRan"), std::string::npos) << log;
  EXPECT_EQ(program->standardOutputText().find("omra.test."), std::string::npos) << program->standardOutputText();
  EXPECT_FALSE(fs::exists(elsewhere / "Library")) << "the profile's home was used";
  EXPECT_FALSE(fs::exists(elsewhere / "shot.png"));
  // The termination steps ran, and no core of this home is left.
  EXPECT_NE(log.find("native.shutdown.complete"), std::string::npos) << log;
  EXPECT_FALSE(coreRunsFor(home.path()));
}

// Anyone may start the product's window process with a link of their own and
// name a page of their own in its first message: it loads the product's page
// all the same, and opens nothing else. (The test build takes the places from
// the link: that is how the tests give it theirs.)
TEST(WindowSession, TheProductsWindowProcessLoadsOnlyTheProductsPageWhateverItsLinkSays) {
  test::VirtualDisplay display;
  ASSERT_FALSE(display.display().empty()) << "the display did not start";
  test::TempDir home;
  test::TempDir hostile;
  test::writeText(hostile / "native-shell.html",
                  "<script>webkit.messageHandlers.nativeLog.postMessage({message: 'hostile page'});</script>");
  const auto env = windowEnvironment(display, home.path());
  std::vector<std::string> environment;
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  environment.push_back("PATH=/usr/bin:/bin");
  std::vector<gchar*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  std::string program = test::bundlePath("omra-window");
  gchar* argv[] = {program.data(), nullptr};
  const gint sourceFds[] = {ends[1]};
  const gint targetFds[] = {3};
  GPid pid = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async_with_pipes_and_fds(nullptr, argv, envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                               -1, -1, -1, sourceFds, targetFds, 1, &pid, nullptr, nullptr, nullptr,
                                               &error))
      << (error ? error->message : "");
  ::close(ends[1]);
  const std::string hello = Json{{"type", "hello"}, {"dist", hostile.path().string()},
                                 {"openTool", "/usr/bin/touch"}, {"window", 1}}.dump() + "\n";
  ASSERT_EQ(::write(ends[0], hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));

  // Everything the page sends comes over our end of the link, until the
  // product's page says it is ready.
  std::string received;
  waitUntil([&] {
    char buffer[4096];
    const ssize_t got = ::recv(ends[0], buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) received.append(buffer, static_cast<size_t>(got));
    return received.find("pageReady") != std::string::npos;
  }, 60s);
  ::close(ends[0]);  // the window process ends with its link
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the window process outlived its link";
  }
  EXPECT_NE(received.find("\"origin\":\"vezevure://app\""), std::string::npos) << "the product's page did not come up: " << received;
  EXPECT_EQ(received.find("hostile page"), std::string::npos) << received;
}

TEST(WindowSession, ASecondLaunchBringsTheFirstWindowForwardAndExits) {
  test::VirtualDisplay display;
  ASSERT_FALSE(display.display().empty()) << "the display did not start";
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  test::TempDir home;
  auto env = windowEnvironment(display, home.path());
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  env["OMRA_SHELL_TEST_SCRIPT"] = "return 1;";
  auto first = startProgram("omra-test-shell", env);
  ASSERT_TRUE(waitUntil([&] { return first->standardOutputText().find("omra.test.result: 1") != std::string::npos; },
                        60s))
      << first->standardOutputText() << first->standardErrorText();

  const auto second = test::runProgram({"/usr/bin/timeout", "-k", "5", "30", test::bundlePath("omra-test-shell")}, "", env);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out.find("omra.test.revealed"), std::string::npos) << second.out;
  EXPECT_TRUE(waitUntil(
      [&] { return first->standardOutputText().find("omra.test.activated") != std::string::npos; }, 30s))
      << first->standardOutputText();
  EXPECT_TRUE(first->isRunning());

  EXPECT_TRUE(terminateProgram(*first).succeeded()) << first->standardErrorText();
  const std::string log = logOf(home.path());
  // One program started: one page, one termination.
  EXPECT_EQ(log.find("native.bridge.call: getBootstrap"), log.rfind("native.bridge.call: getBootstrap")) << log;
  EXPECT_NE(log.find("native.shutdown.complete"), std::string::npos) << log;
}

// The page's desktop commands, from the page, on the real desktop services.
constexpr const char* kDesktopProbe = R"JS(
const call = (name, ...args) => window.omraShell.callNative(name, args);
const failure = (name, ...args) => call(name, ...args).then(() => "resolved", (e) => e.message);
const unicode = "歐姆加速 ✓ — emoji 🚀, accents é, 中文\nsecond line";
const result = {};
result.unicodeWritten = await call("clipboardWrite", unicode);
result.unicodeRead = (await call("clipboardRead")) === unicode;
const limit = "a".repeat(65536);
result.limitWritten = await call("clipboardWrite", limit);
result.limitRead = (await call("clipboardRead")).length;
result.overLimit = await failure("clipboardWrite", limit + "a");
result.chineseOverLimit = await failure("clipboardWrite", "中".repeat(30000));
result.afterRefusals = (await call("clipboardRead")).length;

result.openRelative = await call("openExternal", "  //example.invalid/help  ");
result.openMail = await failure("openExternal", "mailto:help@example.invalid?attach=/etc/passwd");

result.autoLaunchOn = (await call("setAutoLaunch", "开启")).autoLaunch;
result.configOn = (await call("getConfig")).autoLaunch;
result.autoLaunchOff = (await call("setAutoLaunch", false)).autoLaunch;
result.configOff = (await call("getConfig")).autoLaunch;
result.autoLaunchOnAgain = (await call("setAutoLaunch", true)).autoLaunch;

try { localStorage.setItem("legacy", "kept by an older release"); } catch (e) {}
result.purgeFirst = await call("purgeLegacyWebStorage");
result.purgeSecond = await call("purgeLegacyWebStorage");
return result;
)JS";

TEST(WindowSession, DesktopCommandsUseTheClipboardTheBrowserAutostartAndWebStorage) {
  test::VirtualDisplay display;
  ASSERT_FALSE(display.display().empty()) << "the display did not start";
  test::TempDir home;
  const auto opened = home / "opened.txt";
  const auto opener = home / "open-recorder";
  test::writeText(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  // The desktop's default handler for web and mail links (GIO reads these) records what it gets.
  test::writeText(home / "share" / "applications" / "omra-test-recorder.desktop",
                  "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + opener.string() +
                      " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n");
  test::writeText(home / "config" / "mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/https=omra-test-recorder.desktop\n"
                  "x-scheme-handler/mailto=omra-test-recorder.desktop\n");
  auto env = windowEnvironment(display, home.path());
  // The program's places follow these too.
  env["XDG_DATA_HOME"] = (home / "share").string();
  env["XDG_CONFIG_HOME"] = (home / "config").string();
  env["OMRA_SHELL_TEST_SCRIPT"] = kDesktopProbe;
  env["OMRA_SHELL_TEST_EXIT"] = "1";
  const auto result =
      test::runProgram({"/usr/bin/timeout", "-k", "5", "90", test::bundlePath("omra-test-shell")}, "", env);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const std::string text = lineValue(result.out, "omra.test.result: ");
  ASSERT_FALSE(text.empty()) << result.out << result.err;
  const Json page = Json::parse(text);

  // A Wayland clipboard belongs to a seat, and the headless compositor has
  // none: there the program says it could not copy (and reads nothing)
  // instead of crashing.
  const bool clipboard = !display.wayland();
  EXPECT_EQ(page["unicodeWritten"], clipboard);
  EXPECT_EQ(page["unicodeRead"], clipboard);
  EXPECT_EQ(page["limitWritten"], clipboard);
  EXPECT_EQ(page["limitRead"], clipboard ? 65536 : 0);
  EXPECT_EQ(page["overLimit"], "invalid clipboard text");
  EXPECT_EQ(page["chineseOverLimit"], "invalid clipboard text");
  EXPECT_EQ(page["afterRefusals"], clipboard ? 65536 : 0) << "a refused text must leave the clipboard as it was";

  EXPECT_EQ(page["openRelative"], true);
  EXPECT_EQ(page["openMail"], "invalid external URL");
  // The handler runs as a process of its own: it may finish after the program.
  auto openedLines = [&] {
    const std::string text = fs::exists(opened) ? test::readText(opened) : std::string();
    return std::count(text.begin(), text.end(), '\n');
  };
  EXPECT_TRUE(waitUntil([&] { return openedLines() >= 1; }, 20s));
  const std::string openedText = fs::exists(opened) ? test::readText(opened) : std::string();
  EXPECT_NE(openedText.find("https://example.invalid/help\n"), std::string::npos) << openedText;
  EXPECT_EQ(openedText.find("mailto:"), std::string::npos) << openedText;
  EXPECT_EQ(openedLines(), 1);

  EXPECT_EQ(page["autoLaunchOn"], true);
  EXPECT_EQ(page["configOn"], true);
  EXPECT_EQ(page["autoLaunchOff"], false);
  EXPECT_EQ(page["configOff"], false);
  EXPECT_EQ(page["autoLaunchOnAgain"], true);
  const auto entry = home / "config/autostart/omra.desktop";
  const std::string entryText = test::readText(entry);
  EXPECT_NE(entryText.find("Exec=\"" + test::bundlePath("omra") + "\"\n"), std::string::npos) << entryText;

  EXPECT_EQ(page["purgeFirst"], true);
  EXPECT_EQ(page["purgeSecond"], false);
  EXPECT_TRUE(fs::exists(home / "share/omra/.webStorageSanitizedV536"));

  // The stored setting follows the entry.
  const Json settings = Json::parse(test::readText(home / "config/omra/omra-local.json"));
  EXPECT_EQ(settings["autoLaunch"], true);
  const std::string log = logOf(home.path());
  EXPECT_NE(log.find("native.autoLaunch.set: true"), std::string::npos) << log;
  EXPECT_NE(log.find("native.webStorage.sanitized"), std::string::npos) << log;
  EXPECT_NE(log.find("native.openExternal: https://example.invalid/help"), std::string::npos) << log;
}

// The status item starts with the state the program starts in: connected when
// the user was connected at the last exit, disconnected on a fresh home.
TEST(WindowSession, TheStatusItemStartsWithTheLastConnectionState) {
  test::VirtualDisplay display;
  ASSERT_FALSE(display.display().empty()) << "the display did not start";
  for (const bool wasConnected : {false, true}) {
    SCOPED_TRACE(wasConnected);
    test::TempDir home;
    if (wasConnected) {
      test::writeText(test::settingsFile(home.path()), Json{{"proxyEnabled", true}}.dump());
    }
    auto env = windowEnvironment(display, home.path());
    // The desktop's proxy settings stay in the test's home.
    env["GSETTINGS_BACKEND"] = "keyfile";
    env["XDG_CONFIG_HOME"] = (home / ".config").string();
    env["OMRA_SHELL_TEST_EXIT"] = "1";
    const auto result =
        test::runProgram({"/usr/bin/timeout", "-k", "5", "90", test::bundlePath("omra-test-shell")}, "", env);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lineValue(result.out, "omra.test.status: "), wasConnected ? "connected" : "disconnected") << result.out;
  }
}

// Closing the window never leaves a running program that nothing on screen
// leads back to. Where a status notifier host shows the status item, the
// window goes there; with no session bus, no watcher, or a watcher without a
// host (GNOME without its AppIndicator extension), it is minimised instead.
TEST(WindowSession, ClosingTheWindowHidesItOnlyWhereAStatusAreaShowsTheProgram) {
  test::VirtualDisplay display;
  ASSERT_FALSE(display.display().empty()) << "the display did not start";
  enum class Watcher { none, withoutHost, withHost };
  const struct {
    const char* desktop;
    bool bus;
    Watcher watcher;
    const char* closed;
    const char* shown;
  } cases[] = {
      {"no session bus", false, Watcher::none, "minimized", "1"},
      {"a bus without a watcher", true, Watcher::none, "minimized", "1"},
      {"a watcher without a host", true, Watcher::withoutHost, "minimized", "1"},
      {"a watcher with a host", true, Watcher::withHost, "hidden", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop);
    test::TempDir home;
    auto env = windowEnvironment(display, home.path());
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<test::StatusNotifierWatcher> watcher;
    if (c.bus) {
      bus = std::make_unique<SessionBus>();
      ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
      env["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
      if (c.watcher != Watcher::none) {
        watcher = std::make_unique<test::StatusNotifierWatcher>(bus->address(), c.watcher == Watcher::withHost);
      }
    }
    env["OMRA_SHELL_TEST_CLOSE"] = "1";
    env["OMRA_SHELL_TEST_EXIT"] = "1";
    const auto result =
        test::runProgram({"/usr/bin/timeout", "-k", "5", "90", test::bundlePath("omra-test-shell")}, "", env);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lineValue(result.out, "omra.test.closed: "), c.closed) << result.out;
    EXPECT_EQ(lineValue(result.out, "omra.test.windowShown: "), c.shown) << result.out;
    if (c.watcher == Watcher::withHost) {
      // The status item the window went to registered with the watcher.
      EXPECT_FALSE(watcher->items().empty());
    }
  }
}



// The status item as Plasma's host sees it: it registers with the watcher,
// names the program and its menu, and the menu shows the closed window again
// and quits through the termination steps.
TEST(WindowSession, TheStatusItemMenuShowsTheWindowAndQuitsUnderAStatusNotifierHost) {
  test::VirtualDisplay display;
  ASSERT_FALSE(display.display().empty()) << "the display did not start";
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  test::StatusNotifierWatcher watcher(bus.address(), true);
  test::TempDir home;
  auto env = windowEnvironment(display, home.path());
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  env["OMRA_SHELL_TEST_CLOSE"] = "1";
  auto program = startProgram("omra-test-shell", env);
  ASSERT_TRUE(waitUntil([&] { return program->standardOutputText().find("omra.test.closed: hidden") != std::string::npos; },
                        90s))
      << program->standardOutputText() << program->standardErrorText();
  ASSERT_TRUE(waitUntil([&] { return !watcher.items().empty(); }, 30s));
  const std::string item = watcher.items().front();
  const size_t slash = item.find('/');
  ASSERT_NE(slash, std::string::npos) << item;
  const std::string service = item.substr(0, slash), path = item.substr(slash);

  GDBusConnection* host = test::connectAsHost(bus.address());
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(itemProperty(host, service, path, "Status"), "Active");
  EXPECT_EQ(itemProperty(host, service, path, "Title"), "歐姆加速");
  const std::string menu = itemProperty(host, service, path, "Menu");
  ASSERT_FALSE(menu.empty());
  const auto entries = menuEntries(host, service, menu);
  ASSERT_TRUE(entries.contains("显示窗口") && entries.contains("退出")) << entries.size();

  const size_t mappedBefore = occurrences(program->standardOutputText(), "omra.test.mapped");
  clickMenuEntry(host, service, menu, entries.at("显示窗口"));
  EXPECT_TRUE(waitUntil(
      [&] { return occurrences(program->standardOutputText(), "omra.test.mapped") > mappedBefore; }, 30s))
      << program->standardOutputText();
  EXPECT_TRUE(program->isRunning());

  clickMenuEntry(host, service, menu, entries.at("退出"));
  const auto exit = program->waitFor(60s);
  ASSERT_TRUE(exit.has_value()) << "the menu's quit did not end the program";
  EXPECT_TRUE(exit->succeeded()) << program->standardErrorText();
  EXPECT_NE(logOf(home.path()).find("native.shutdown.complete"), std::string::npos);
  g_object_unref(host);
}

}  // namespace
}  // namespace omra
