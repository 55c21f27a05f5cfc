// The core lifecycle against the stand-in launcher and core as real processes.
#include "core/core_lifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core_fixture.h"
#include "core/core_contract.h"
#include "core/standin_helpers.h"
#include "support/port_occupier.h"
#include "support/search_path.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

using namespace std::chrono_literals;

TEST(CoreLifecycle, TwoRestartsAtOnceStartOneCoreAndBothGetItsResult) {
  test::CoreWorld world;
  world.storeConfig(test::fixedPortConfig());
  std::promise<bool> first, second;
  world.lifecycle.restartMihomoSerialized("start", [&](bool ok) { first.set_value(ok); });
  world.lifecycle.restartMihomoSerialized("restart", [&](bool ok) { second.set_value(ok); });
  auto a = first.get_future(), b = second.get_future();
  ASSERT_EQ(a.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_EQ(world.count("native.mihomo.restart.join: restart"), 1u);
  EXPECT_EQ(world.count("native.mihomo.start"), 1u);
  size_t started = 0;
  for (const auto& m : world.log.messages()) started += m.rfind("native.mihomo.started: ", 0) == 0;
  EXPECT_EQ(started, 1u);
  EXPECT_TRUE(world.await([&](auto done) { world.lifecycle.isControllerReady(std::move(done)); }));
  // The runtime file came from the stored configuration and the core took our ports.
  EXPECT_EQ(test::readText(world.locations.configYamlURL), test::fixedPortConfig());
}

TEST(CoreLifecycle, ACoreThatDiesDuringTheWaitEndsItAtOnce) {
  test::CoreWorld world;
  // The core starts, but its controller is elsewhere: the wait can only end
  // by the core's exit (or the 30 s deadline, which would fail this test's timing check).
  world.storeConfig(test::fixedPortConfig("127.0.0.1:0"));
  std::promise<bool> answer;
  const auto started = std::chrono::steady_clock::now();
  world.lifecycle.restartMihomoSerialized("start", [&](bool ok) { answer.set_value(ok); });
  std::shared_ptr<ChildProcess> process;
  for (int i = 0; i < 2000 && !(process = world.lifecycle.currentProcess()); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(process);
  // Once the core has logged its start (on standard output, which the exit log keeps).
  for (int i = 0; i < 1000 && process->standardOutputText().find("Initial configuration complete") == std::string::npos;
       ++i)
    process->waitFor(10ms);
  process->kill();
  auto result = answer.get_future();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(result.get());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(world.count("native.mihomo.wait.cancelled: core exited"), 1u);
  for (int i = 0; i < 500 && !world.loggedPrefix("native.mihomo.exit: status="); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(world.loggedPrefix("native.mihomo.exit: status=9 "));
  EXPECT_TRUE(world.loggedPrefix("native.mihomo.exit: status=9 time=\""));  // the core's own log
}

// The core logs a controller address it cannot listen on (here one this
// machine does not have) and runs on without a controller: its own word ends
// the wait, not the 30 s deadline.
TEST(CoreLifecycle, AControllerThatCannotListenEndsTheWaitAtOnce) {
  test::CoreWorld world;
  world.storeConfig(test::fixedPortConfig("192.0.2.1:34212"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(world.await([&](auto done) { world.lifecycle.restartMihomoSerialized("start", std::move(done)); }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(world.count("native.mihomo.wait.cancelled: controller failed to listen"), 1u);
  EXPECT_TRUE(world.lifecycle.currentProcess()->isRunning());
}

// The core answers a PATCH of its ports with 204 even when it cannot bind
// one; the ports it then reports fail the start.
TEST(CoreLifecycle, AProxyPortTheCoreCannotBindFailsTheStart) {
  test::CoreWorld world;
  world.storeConfig(test::fixedPortConfig());
  test::PortOccupier occupier(34211);
  EXPECT_FALSE(world.await([&](auto done) { world.lifecycle.restartMihomoSerialized("start", std::move(done)); }));
  EXPECT_EQ(world.count("native.mihomo.ports.error: port=34210 socks-port=0"), 1u);
}

// A TUN core takes its routes down after SIGTERM (the stand-in takes 3 s, more
// than the privileged side's stop wait): it is not killed before it is done.
TEST(CoreLifecycle, StoppingATunCoreLetsItsCleanupFinish) {
  test::CoreWorld world;
  world.settings.writeSetting("tun", true);
  world.storeConfig(test::fixedPortConfig() + "tun:\n  enable: true\n");
  ASSERT_TRUE(world.await([&](auto done) { world.lifecycle.restartMihomoSerialized("start", std::move(done)); }));
  const auto routes = world.locations.appSupportURL / test::kStandinTunRoutesMarker;
  ASSERT_TRUE(std::filesystem::exists(routes));
  world.lifecycle.stopMihomoRuntime("disconnect");
  EXPECT_FALSE(std::filesystem::exists(routes));
}

TEST(CoreLifecycle, AFailingReloadFallsBackToARestart) {
  test::CoreWorld world;
  world.storeConfig(test::fixedPortConfig());
  ASSERT_TRUE(world.await([&](auto done) { world.lifecycle.ensureMihomoRunning(std::move(done)); }));
  const pid_t before = world.lifecycle.currentProcess()->pid();
  test::writeText(world.locations.configYamlURL, "proxies: [broken\n");  // the core refuses to load this
  EXPECT_TRUE(world.await([&](auto done) { world.lifecycle.reloadOrRestartMihomo(std::move(done)); }));
  EXPECT_TRUE(world.loggedPrefix("native.mihomo.reload.error: "));
  EXPECT_EQ(world.count("native.mihomo.reloadFailed"), 1u);
  EXPECT_NE(world.lifecycle.currentProcess()->pid(), before);
  EXPECT_EQ(test::readText(world.locations.configYamlURL), test::fixedPortConfig());
}

TEST(CoreLifecycle, AReloadOfAGoodFileKeepsTheCore) {
  test::CoreWorld world;
  world.storeConfig(test::fixedPortConfig());
  ASSERT_TRUE(world.await([&](auto done) { world.lifecycle.ensureMihomoRunning(std::move(done)); }));
  const pid_t before = world.lifecycle.currentProcess()->pid();
  EXPECT_TRUE(world.await([&](auto done) { world.lifecycle.reloadOrRestartMihomo(std::move(done)); }));
  EXPECT_EQ(world.lifecycle.currentProcess()->pid(), before);
  EXPECT_FALSE(world.loggedPrefix("native.mihomo.reload.error: "));
  // Already running: nothing is started again.
  EXPECT_TRUE(world.await([&](auto done) { world.lifecycle.ensureMihomoRunning(std::move(done)); }));
  EXPECT_EQ(world.lifecycle.currentProcess()->pid(), before);
}

TEST(CoreLifecycle, StrayCoresOfAnEarlierRunAreRemovedBeforeANewStart) {
  test::CoreWorld world;
  world.storeConfig(test::fixedPortConfig());
  ASSERT_TRUE(world.runtime.prepareRuntimeConfigFile());
  ProcessOptions stray;
  stray.executable = world.locations.libsURL / core::kCoreExecutableName;
  stray.arguments = {"-d", world.locations.appSupportURL.string(), "-f", world.locations.configYamlURL.string()};
  stray.standardOutput = StreamDisposition::Discard;
  stray.standardError = StreamDisposition::Discard;
  auto leftover = ChildProcess::start(stray);
  // A core of another data directory laid out the same way (another test, or
  // another installation's home) is not this program's to stop.
  test::TempDir otherHome;
  const auto otherData = otherHome / ".local" / "share" / "omra";
  std::filesystem::create_directories(otherData);
  test::writeText(otherData / "config.yaml", "mode: rule\nrules:\n  - MATCH,DIRECT\n");
  ProcessOptions neighbour = stray;
  neighbour.arguments = {"-d", otherData.string(), "-f", (otherData / "config.yaml").string()};
  auto other = ChildProcess::start(neighbour);
  // A core an earlier release started in its folder, before the data moved.
  const auto oldFolder = world.locations.oldDataFolderURL;
  std::filesystem::create_directories(oldFolder);
  test::writeText(oldFolder / "config.yaml", "mode: rule\nrules:\n  - MATCH,DIRECT\n");
  ProcessOptions earlier = stray;
  earlier.arguments = {"-d", oldFolder.string(), "-f", (oldFolder / "config.yaml").string()};
  auto earlierCore = ChildProcess::start(earlier);
  EXPECT_TRUE(world.await([&](auto done) { world.lifecycle.restartMihomoSerialized("start", std::move(done)); }));
  const auto exit = leftover->waitFor(10s);
  ASSERT_TRUE(exit.has_value()) << "the stray core is still running";
  EXPECT_TRUE(earlierCore->waitFor(10s).has_value()) << "the earlier release's core is still running";
  EXPECT_NE(world.lifecycle.currentProcess()->pid(), leftover->pid());
  EXPECT_TRUE(other->isRunning()) << "a core of another data directory was stopped";
  other->terminate();
}

// The core's controller answers before it has applied its configuration
// (here for two seconds): a start ends only once the core has its proxies,
// with the ports confirmed after that.
TEST(CoreLifecycle, AStartWaitsForTheConfigurationTheControllerAnswersAhead) {
  ::setenv("OMRA_STANDIN_APPLY_DELAY_MS", "2000", 1);
  test::CoreWorld world;
  world.storeConfig(test::fixedPortConfig());
  ASSERT_TRUE(world.await([&](auto done) { world.lifecycle.ensureMihomoRunning(std::move(done)); }));
  ::unsetenv("OMRA_STANDIN_APPLY_DELAY_MS");
  std::promise<Json> proxies;
  world.controller.httpJSON("GET", world.controller.url("/proxies"), std::nullopt, [&](JsonResult answer) {
    proxies.set_value(answer.ok() ? answer.value() : Json());
  });
  const Json seen = proxies.get_future().get();
  EXPECT_TRUE(seen["proxies"].contains("SELECT")) << seen.dump();
  EXPECT_EQ(world.count("native.mihomo.ports.error: port=34210 socks-port=0"), 0u);
  EXPECT_EQ(world.count("native.mihomo.wait.cancelled: configuration not applied"), 0u);
}

// The core's version is read at every start and logged; an older release
// than the program relies on is named as such.
TEST(CoreLifecycle, TheCoresVersionIsReadAndAnOldReleaseIsNamed) {
  const struct {
    const char* reported;  // by the stand-in; null: its own
    const char* logged;
    bool old;
  } cases[] = {
      {nullptr, "v1.19.2-standin", false},
      {"v1.18.10", "v1.18.10", true},
      {"alpha-2f3a1b0", "alpha-2f3a1b0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    if (c.reported) {
      ::setenv("OMRA_STANDIN_CORE_VERSION", c.reported, 1);
    } else {
      ::unsetenv("OMRA_STANDIN_CORE_VERSION");
    }
    test::CoreWorld world;
    world.storeConfig(test::fixedPortConfig());
    EXPECT_EQ(world.lifecycle.coreVersion(), std::nullopt);
    ASSERT_TRUE(world.await([&](auto done) { world.lifecycle.ensureMihomoRunning(std::move(done)); }));
    EXPECT_EQ(world.lifecycle.coreVersion(), std::optional<std::string>(c.logged));
    EXPECT_EQ(world.count(std::string("native.mihomo.version: ") + c.logged), 1u);
    EXPECT_EQ(world.count(std::string("native.mihomo.version.old: ") + c.logged + " < v1.19.2"), c.old ? 1u : 0u);
  }
  ::unsetenv("OMRA_STANDIN_CORE_VERSION");
}

TEST(CoreLifecycle, StoppingLeavesNoCoreOfThisDataDirectory) {
  test::CoreWorld world;
  world.storeConfig(test::fixedPortConfig());
  ASSERT_TRUE(world.await([&](auto done) { world.lifecycle.ensureMihomoRunning(std::move(done)); }));
  auto process = world.lifecycle.currentProcess();
  world.lifecycle.stopMihomoRuntime("disconnect");
  EXPECT_TRUE(process->waitFor(10s).has_value());
  EXPECT_FALSE(world.lifecycle.currentProcess());
  EXPECT_EQ(world.count("native.mihomo.stop: disconnect"), 1u);
  EXPECT_FALSE(world.await([&](auto done) { world.lifecycle.isControllerReady(std::move(done)); }));
}

TEST(CoreLifecycle, WithoutAConfigurationNothingStarts) {
  test::CoreWorld world;
  EXPECT_FALSE(world.await([&](auto done) { world.lifecycle.ensureMihomoRunning(std::move(done)); }));
  EXPECT_FALSE(world.lifecycle.currentProcess());
  bool called = false;
  world.lifecycle.restartPreviousConfigAfterRollback([&] { called = true; });
  EXPECT_TRUE(called);
}

}  // namespace
}  // namespace omra

namespace omra {
namespace {

TEST(CoreLifecycle, WithNoCoreInstalledAStartFailsAtOnceAndTheLogSaysWhatIsMissing) {
  // The bundle's launcher and rule data, no core beside them, none on the PATH.
  test::TempDir resources;
  const auto libs = resources / "libs" / "linux";
  std::filesystem::create_directories(libs);
  std::filesystem::copy(std::filesystem::path(OMRA_BUNDLE_DIR) / "resources" / "libs" / "linux", libs,
                        std::filesystem::copy_options::recursive);
  std::filesystem::remove(libs / core::kCoreExecutableName);
  test::TempDir emptyFolder;
  test::SearchPath path({emptyFolder.path()});
  test::CoreWorld world(resources.path());
  world.storeConfig(test::fixedPortConfig());
  EXPECT_FALSE(world.lifecycle.coreInstalled());

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(world.await([&](auto done) { world.lifecycle.restartMihomoSerialized("start", std::move(done)); }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // no 30 s wait for a controller that cannot come
  EXPECT_TRUE(world.loggedPrefix("native.mihomo.missingCore: no proxy core: neither " +
                                 (libs / core::kCoreExecutableName).string()));
  EXPECT_FALSE(world.lifecycle.currentProcess());
  EXPECT_FALSE(world.loggedPrefix("native.mihomo.started: "));
}

TEST(CoreLifecycle, AControllerWithASecretAnswersOnlyTheProgram) {
  test::CoreWorld world;
  world.controller.setSecret("0123456789abcdef");
  world.storeConfig(test::fixedPortConfig() + "secret: \"0123456789abcdef\"\n");
  EXPECT_TRUE(world.await([&](auto done) { world.lifecycle.restartMihomoSerialized("start", std::move(done)); }));
  std::promise<JsonResult> ours;
  world.controller.httpJSON("GET", world.controller.url("/configs"), std::nullopt,
                            [&](JsonResult r) { ours.set_value(std::move(r)); });
  auto answer = ours.get_future().get();
  ASSERT_TRUE(answer.ok()) << answer.error().description();
  EXPECT_EQ(answer.value()["port"], 34210);

  std::promise<HttpResult> foreign;
  HttpRequest request;
  request.method = "GET";
  request.url = "http://127.0.0.1:34212/configs";
  world.transport.sharedSession()->send(std::move(request), [&](HttpResult r) { foreign.set_value(std::move(r)); });
  auto refused = foreign.get_future().get();
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused.value().status, 401);
}

}  // namespace
}  // namespace omra

namespace omra {
namespace {

using namespace std::chrono_literals;

// A restart already waiting on the scheduler when shutdown begins starts no
// core, and no restart asked for afterwards does either.
TEST(CoreLifecycle, NoCoreStartsOnceShutdownBegan) {
  test::CoreWorld world;
  world.storeConfig(test::fixedPortConfig());
  // Hold every worker of the pool, so the restart waits in the queue.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> holding{0};
  for (int i = 0; i < 4; ++i) {
    world.scheduler.post([released, &holding] {
      ++holding;
      released.wait();
    });
  }
  while (holding.load() < 4) std::this_thread::sleep_for(1ms);
  std::promise<bool> queued;
  world.lifecycle.restartMihomoSerialized("start", [&](bool ok) { queued.set_value(ok); });
  world.lifecycle.beginShutdown();
  world.lifecycle.stopMihomoRuntime("shutdown");
  release.set_value();
  auto result = queued.get_future();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(result.get());

  EXPECT_FALSE(world.await([&](auto done) { world.lifecycle.ensureMihomoRunning(std::move(done)); }));
  EXPECT_EQ(world.count("native.mihomo.restart.refused: start"), 1u);
  EXPECT_FALSE(world.loggedPrefix("native.mihomo.started: "));
  EXPECT_FALSE(world.lifecycle.currentProcess());
  EXPECT_FALSE(world.await([&](auto done) { world.lifecycle.isControllerReady(std::move(done)); }));
}

}  // namespace
}  // namespace omra
