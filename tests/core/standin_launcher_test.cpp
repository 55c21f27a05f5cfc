// The stand-in launcher: runs the core beside it, ends with it, and plays the
// privileged side when the configuration enables TUN.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/process.h"
#include "core/core_contract.h"
#include "standin_helpers.h"

namespace omra {
namespace {

using namespace std::chrono_literals;
using test::RunningCore;
namespace fs = std::filesystem;

const char* kTunOn = "tun:\n  enable: true\n  stack: mixed\nproxies:\n  - {name: plain, type: direct}\n";

bool controllerGone(RunningCore& core) {
  for (int i = 0; i < 250; ++i) {
    auto res = core.client().Get("/");
    if (!res) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::vector<std::string> pidFiles(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (core::isPrivilegedPidFileOf(name, ::getuid())) names.push_back(name);
  }
  return names;
}

TEST(StandinLauncher, RunsTheCoreAndEndsItWhenTerminated) {
  RunningCore core;
  core.write("proxies:\n  - {name: plain, type: direct}\n");
  core.start(test::launcherExecutable());
  EXPECT_FALSE(fs::exists(core.home() / core::kTunAdminOkMarkerName));  // no TUN, no privileged side
  ASSERT_TRUE(core.process().terminate());
  const auto exit = core.process().waitFor(10s);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(controllerGone(core));
}

TEST(StandinLauncher, KilledLauncherTakesTheCoreWithIt) {
  RunningCore core;
  core.write("");
  core.start(test::launcherExecutable());
  ASSERT_TRUE(core.process().kill());
  EXPECT_TRUE(controllerGone(core));
}

TEST(StandinLauncher, EndsWithTheCoreAndKeepsItsStatus) {
  test::TempDir home;
  test::writeText(home / "config.yaml", "proxies:\n  - {name: broken, type: http}\n");
  ProcessOptions options;
  options.executable = test::launcherExecutable();
  options.arguments = core::launcherArguments(home.path(), home / "config.yaml");
  const ProcessResult result = runProcessToCompletion(options, 20s);
  EXPECT_TRUE(result.exit.exited);
  EXPECT_EQ(result.exit.status, 1);
  // The core's log, every level of it, comes through on standard output: the
  // running core's refusal is a fatal line.
  EXPECT_NE(result.standardOutput.find(std::string(core::kLevelFatal) + " msg=\"Parse config error: proxy 0: key"),
            std::string::npos)
      << result.standardOutput;
}

TEST(StandinLauncher, TunGrantedKeepsAPidFileUntilTheStopMarkerAppears) {
  test::TempDir privileged;
  RunningCore core;
  core.write(kTunOn);
  test::writeText(core.home() / core::kTunCancelMarkerName, "");  // left by an earlier refused start
  core.start(test::launcherExecutable(), core::launcherEnvironment(privileged.path()));
  EXPECT_TRUE(fs::exists(core.home() / core::kTunAdminOkMarkerName));
  EXPECT_FALSE(fs::exists(core.home() / core::kTunCancelMarkerName));
  EXPECT_EQ(pidFiles(privileged.path()).size(), 1u);
  EXPECT_TRUE(core.getJson(core::kConfigsPath)["tun"]["enable"]);

  test::writeText(core.home() / core::kTunStopMarkerName, "");
  ASSERT_TRUE(core.process().waitFor(10s));
  EXPECT_TRUE(pidFiles(privileged.path()).empty());
  EXPECT_TRUE(controllerGone(core));
}

// At SIGTERM a TUN core takes its routes down before it ends; a core killed
// meanwhile leaves them behind.
TEST(StandinLauncher, ATunCoreRemovesItsRoutesBeforeItEndsUnlessKilled) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "core killed" : "launcher terminated");
    test::TempDir privileged;
    RunningCore core;
    core.write(kTunOn);
    core.start(test::launcherExecutable(), core::launcherEnvironment(privileged.path()));
    const fs::path routes = core.home() / test::kStandinTunRoutesMarker;
    EXPECT_TRUE(fs::exists(routes));
    if (killed) {
      const auto files = pidFiles(privileged.path());
      ASSERT_EQ(files.size(), 1u);
      const pid_t pid = static_cast<pid_t>(std::stol(test::readText(privileged / files.front())));
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
    } else {
      ASSERT_TRUE(core.process().terminate());
    }
    ASSERT_TRUE(core.process().waitFor(20s));
    EXPECT_EQ(fs::exists(routes), killed);
  }
}

TEST(StandinLauncher, ACoreWithoutTunRightsRunsOnWithTunOff) {
  // Started without the launcher's grant, as a real core without
  // CAP_NET_ADMIN: it runs, and reports TUN off however it is asked for.
  RunningCore direct;
  direct.write(kTunOn);
  direct.start(test::coreExecutable());
  EXPECT_FALSE(direct.getJson(core::kConfigsPath)["tun"]["enable"]);
  auto patched = direct.client().Patch(core::kConfigsPath, R"({"tun": {"enable": true}})", "application/json");
  ASSERT_TRUE(patched);
  EXPECT_FALSE(direct.getJson(core::kConfigsPath)["tun"]["enable"]);

  // Granted by the launcher but without rights handed on: the same.
  test::TempDir privileged;
  RunningCore launched;
  launched.write(kTunOn);
  auto environment = core::launcherEnvironment(privileged.path());
  environment[core::kTunAuthorizationEnvironment] = "unprivileged";
  launched.start(test::launcherExecutable(), environment);
  EXPECT_TRUE(fs::exists(launched.home() / core::kTunAdminOkMarkerName));
  EXPECT_FALSE(launched.getJson(core::kConfigsPath)["tun"]["enable"]);
}

TEST(StandinLauncher, StopMarkerOlderThanTheRunIsIgnored) {
  test::TempDir privileged;
  RunningCore core;
  core.write(kTunOn);
  test::writeText(core.home() / core::kTunStopMarkerName, "");
  core.start(test::launcherExecutable(), core::launcherEnvironment(privileged.path()));
  EXPECT_FALSE(core.process().waitFor(300ms));  // still running
  EXPECT_EQ(pidFiles(privileged.path()).size(), 1u);
  // A new request (the marker created again) stops it.
  fs::remove(core.home() / core::kTunStopMarkerName);
  test::writeText(core.home() / core::kTunStopMarkerName, "");
  EXPECT_TRUE(core.process().waitFor(10s));
  EXPECT_TRUE(pidFiles(privileged.path()).empty());
}

TEST(StandinLauncher, TunAuthorisationRefusedLeavesTheCancelMarker) {
  test::TempDir privileged;
  test::TempDir home;
  test::writeText(home / "config.yaml", kTunOn);
  test::writeText(home / core::kTunAdminOkMarkerName, "");  // left by an earlier granted start
  ProcessOptions options;
  options.executable = test::launcherExecutable();
  options.arguments = core::launcherArguments(home.path(), home / "config.yaml");
  options.environment = core::launcherEnvironment(privileged.path());
  options.environment[core::kTunAuthorizationEnvironment] = "deny";
  const ProcessResult result = runProcessToCompletion(options, 20s);
  EXPECT_TRUE(result.exit.exited);
  EXPECT_NE(result.exit.status, 0);
  EXPECT_TRUE(fs::exists(home / core::kTunCancelMarkerName));
  EXPECT_FALSE(fs::exists(home / core::kTunAdminOkMarkerName));
  EXPECT_TRUE(pidFiles(privileged.path()).empty());
}

}  // namespace
}  // namespace omra
