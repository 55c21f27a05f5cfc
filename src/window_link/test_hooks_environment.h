#pragma once
// The hooks of the test builds (omra-test-shell, the program, and
// omra-test-window, its window process: the window tests, the benchmark and
// the demo). The product's executables do not contain them. Environment
// variables, all unset in normal use; the window process inherits them:
//   OMRA_SHELL_TEST_PROFILE     JSON platform profile file (as omra-headless --profile)
//   OMRA_SHELL_TEST_SCRIPT      body of an async function run in the first window's page
//                               after the reveal; its result is printed as
//                               "omra.test.result: JSON"
//   OMRA_SHELL_TEST_REOPEN_SCRIPT  the same in every later window's page (where the
//                               constant omraTestWindow holds the window's number, 2 on),
//                               printed as "omra.test.reopenResult: JSON"
//   OMRA_SHELL_TEST_SCREENSHOT  PNG file: the first window is captured after the reveal
//                               (and after the script), then "omra.test.screenshot: PATH"
//   OMRA_SHELL_TEST_EXIT        "1": quit (through the normal termination) when done
//   OMRA_SHELL_TEST_ECHO        "1": a "nativeBridge" call named "__benchEcho" is answered
//                               true at once by the window process (the benchmark's floor)
//   OMRA_SHELL_TEST_HOLD_BRIDGE "1": the bridge is made only once a page message waits
//                               for it (20 s at most); each "nativeBridge" call that
//                               waits prints "omra.test.waiting: NAME", and each that
//                               reaches the bridge "omra.test.delivered: NAME"
//   OMRA_SHELL_TEST_CLOSE       "1": once done (after the screenshot, or a reopened one's
//                               script), each window is closed as the user closes it;
//                               the window process prints
//                               "omra.test.closed: hidden|minimized" and
//                               "omra.test.windowShown: 1|0", then quits if asked to;
//                               "omra.test.mapped" whenever a window is mapped
// With any of them set, the window process prints "omra.test.appearance: light|dark"
// (the appearance it asks GTK for) once launched and "omra.test.revealed" at the
// reveal; the program prints "omra.test.activated" when a second launch brought the
// window forward, "omra.test.status: connected|disconnected" whenever the status item
// changes, "omra.test.window: N PID" when window process N started and
// "omra.test.windowEnded" when its link closed; both print
// "omra.test.phase: NAME MICROSECONDS" (wall clock, g_get_real_time) at the start-up
// phases bridgeReady, webProcessUp (the page's load started in the web process),
// pageLoaded and pageReady (the benchmark's cold start).
#include <filesystem>
#include <optional>
#include <string>

namespace omra {

struct ShellTestHooks {
  std::optional<std::filesystem::path> profile;
  std::optional<std::string> script;
  std::optional<std::string> reopenScript;
  std::optional<std::filesystem::path> screenshot;
  bool exitWhenDone = false;
  bool benchEcho = false;
  bool holdBridge = false;
  bool closeWindow = false;

  bool any() const {
    return profile || script || reopenScript || screenshot || exitWhenDone || benchEcho || holdBridge || closeWindow;
  }
  static ShellTestHooks fromEnvironment();
};

void printTestLine(const std::string& line);
// "omra.test.phase: NAME MICROSECONDS", when any hook is set.
void printTestPhase(const ShellTestHooks& hooks, const char* name);

}  // namespace omra
