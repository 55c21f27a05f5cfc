#pragma once
// The hooks of the test build of the shell (omra-test-shell: the window tests,
// the benchmark and the demo). The product executable does not contain them.
// Environment variables, all unset in normal use:
//   OMRA_SHELL_TEST_PROFILE     JSON platform profile file (as omra-headless --profile)
//   OMRA_SHELL_TEST_SCRIPT      body of an async function run in the page after the
//                               reveal; its result is printed as "omra.test.result: JSON"
//   OMRA_SHELL_TEST_SCREENSHOT  PNG file: the window is captured after the reveal (and
//                               after the script), then "omra.test.screenshot: PATH"
//   OMRA_SHELL_TEST_EXIT        "1": quit (through the normal termination) when done
//   OMRA_SHELL_TEST_ECHO        "1": a "nativeBridge" call named "__benchEcho" is answered
//                               true at once, before the bridge (the benchmark's floor)
//   OMRA_SHELL_TEST_HOLD_BRIDGE "1": the bridge is made only once a page message waits
//                               for it (20 s at most); each "nativeBridge" call that
//                               waits prints "omra.test.waiting: NAME", and each that
//                               reaches the bridge "omra.test.delivered: NAME"
//   OMRA_SHELL_TEST_CLOSE       "1": once done (after the screenshot), the window is
//                               closed as the user closes it; the shell prints
//                               "omra.test.closed: hidden|minimized" and
//                               "omra.test.windowShown: 1|0", then quits if asked to;
//                               "omra.test.mapped" whenever the window is mapped
// With any of them set, the shell prints "omra.test.appearance: light|dark" (the
// appearance the application asks GTK for) once launched, "omra.test.revealed" at
// the reveal, "omra.test.activated" when a second launch brought the window forward,
// "omra.test.status: connected|disconnected" whenever the status item changes, and
// "omra.test.phase: NAME MICROSECONDS" (wall clock, g_get_real_time) at the
// start-up phases bridgeReady, webProcessUp (the page's load started in the web
// process), pageLoaded and pageReady (the benchmark's cold start).
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "shell/shell_observer.h"
#include "state/platform_profile.h"

namespace omra {

struct ShellTestHooks {
  std::optional<std::filesystem::path> profile;
  std::optional<std::string> script;
  std::optional<std::filesystem::path> screenshot;
  bool exitWhenDone = false;
  bool benchEcho = false;
  bool holdBridge = false;
  bool closeWindow = false;

  bool any() const {
    return profile || script || screenshot || exitWhenDone || benchEcho || holdBridge || closeWindow;
  }
  static ShellTestHooks fromEnvironment();
  // The Linux defaults, or the profile file's overrides. Throws on a bad file.
  PlatformProfile platformProfile() const;
};

// Runs the hooks around the delegate. Main thread, but bridgeStarting.
class ShellTestObserver final : public ShellObserver {
 public:
  explicit ShellTestObserver(ShellTestHooks hooks) : hooks_(std::move(hooks)) {}
  void bridgeStarting() override;
  void bridgeReady(AppDelegate&) override;
  void messageWaiting(const BridgeMessage& message) override;
  void launched(AppDelegate& delegate) override;
  void connectionStateShown(AppDelegate&, bool connected) override;
  void revealStarted(AppDelegate&) override;
  void revealFinished(AppDelegate& delegate) override;
  void activatedAgain(AppDelegate&) override;
  void windowClosed(AppDelegate& delegate, bool hidden) override;
  bool interceptMessage(const BridgeMessage& message, PageHost& page) override;

 private:
  void takeScreenshotAndFinish(AppDelegate& delegate);
  void printPhase(const char* name) const;

  ShellTestHooks hooks_;
  std::mutex waitingMutex_;
  std::condition_variable messageWaits_;
  bool aMessageWaits_ = false;
};

}  // namespace omra
