// The connect, disconnect, restore and shutdown roads, with the components
// they drive replaced by a scripted world (their own tests run them for real;
// the headless host test runs the whole road against the stand-in core).
#include "controller/connection_flows.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/virtual_scheduler.h"
#include "support/memory_log.h"

namespace omra {
namespace {

using namespace std::chrono_literals;

// Runs main-thread tasks inline on the scheduler's queue.
class SchedulerMainThread final : public MainThread {
 public:
  // Tasks posted here wait in the same virtual queue as the delayed step answers, so none of them
  // run until a test calls runUntilIdle or advanceBy.
  explicit SchedulerMainThread(Scheduler& scheduler) : scheduler_(scheduler) {}
  void post(Task task) override { scheduler_.post(std::move(task)); }

 private:
  Scheduler& scheduler_;
};

// What the other components answer, and what was asked of them.
struct World {
  // Each flag picks the answer of one scripted step. desired stands for the system proxy state,
  // and revision is what isSystemProxyRequestCurrent compares against, so raising it makes earlier
  // requests stale.
  bool configOk = true;
  bool nodeOk = true;
  bool chainOk = true;
  bool systemProxyOk = true;
  bool desired = false;
  bool coreRunning = true;
  int64_t revision = 7;
  // Step names in call order. The stop step records "stop:" plus its reason, and proxy requests
  // record "proxyOn:" or "proxyOff:" plus theirs.
  std::vector<std::string> calls;
};

class ConnectionFlowsTest : public ::testing::Test {
 protected:
  // The members are declared in the order they are built, so scheduler_, main_, log_ and world_
  // exist before flows_. The lambdas that steps() makes capture only this and read world_ when
  // they are called, which lets tests reassign world_ between cases.
  ConnectionFlowsTest() : main_(scheduler_), flows_(steps(), scheduler_, main_, log_) {}

  // Every asynchronous step takes 100 ms of virtual time.
  template <class... Args>
  void later(Completion<Args...> done, Args... args) {
    // Every scripted step answers after 100 ms of virtual time. That gives the stage timings of
    // the first test: config at 100, selection at 200, node check at 400.
    scheduler_.postAfter(100ms, [done = std::move(done), args...]() mutable { std::move(done)(args...); });
  }

  ConnectionFlows::Steps steps() {
    ConnectionFlows::Steps s;
    s.putConfig = [this](const Json&, Completion<Result<Json>> done) {
      world_.calls.push_back("putConfig");
      Result<Json> result = world_.configOk ? Result<Json>(Json(true)) : Result<Json>(bridgeError(41, "bad config"));
      scheduler_.postAfter(100ms, [done = std::move(done), result]() mutable { std::move(done)(result); });
    };
    s.ensureMihomoRunning = [this](Completion<bool> done) {
      world_.calls.push_back("ensureMihomoRunning");
      later(std::move(done), world_.coreRunning);
    };
    s.stopMihomoRuntime = [this](const std::string& reason) { world_.calls.push_back("stop:" + reason); };
    s.reapplyLastSelectedProxyIfNeeded = [this](Completion<> done) {
      world_.calls.push_back("reapply");
      later(std::move(done));
    };
    s.closeConnections = [this](Completion<> done) {
      world_.calls.push_back("closeConnections");
      later(std::move(done));
    };
    s.checkSelectedProxyConnectivity = [this](Completion<bool> done) {
      world_.calls.push_back("nodeCheck");
      later(std::move(done), world_.nodeOk);
    };
    s.checkLocalProxyConnectivity = [this](Completion<bool> done) {
      world_.calls.push_back("chainCheck");
      later(std::move(done), world_.chainOk);
    };
    s.lastSelectedProxyName = [] { return std::string("香港 01"); };
    s.isSystemProxyDesired = [this] { return world_.desired; };
    s.requestSystemProxy = [this](bool enabled, const std::string& reason, Completion<Result<bool>> done) {
      world_.calls.push_back(std::string(enabled ? "proxyOn:" : "proxyOff:") + reason);
      Result<bool> result = world_.systemProxyOk ? Result<bool>(true) : Result<bool>(bridgeError(52, "no"));
      // desired changes when the request is made, 100 ms before its answer. So a switch-on asked
      // at 500 ms already shows as desired at 550 ms.
      if (world_.systemProxyOk) world_.desired = enabled;
      scheduler_.postAfter(100ms, [done = std::move(done), result]() mutable { std::move(done)(result); });
    };
    // Ignores the requested state and compares only the revision, so one bump of world_.revision
    // makes every earlier request look outdated.
    s.isSystemProxyRequestCurrent = [this](bool, int64_t revision) { return revision == world_.revision; };
    s.systemProxyRevision = [this] { return world_.revision; };
    // Answers owned=true and ok=true, which the restore test finds in its suspend log line.
    s.suspendOwnedSystemProxy = [this](Completion<bool, bool> done) {
      world_.calls.push_back("suspend");
      later(std::move(done), true, true);
    };
    s.restoreSystemProxyAtShutdown = [this] {
      world_.calls.push_back("restoreAtShutdown");
      // Synchronous, unlike the other steps. A false answer is what leads shutdown to log its
      // proxyRestore error.
      return world_.systemProxyOk;
    };
    s.resetLiveStatsSessionDisabled = [this] { world_.calls.push_back("statsOff"); };
    s.createDisconnectedMarker = [this] { world_.calls.push_back("marker"); };
    s.removeRuntimeScratchConfig = [this] { world_.calls.push_back("scratch"); };
    return s;
  }

  // Starts a flow and drains the virtual queue. The result stays nullopt if the completion never
  // fired before the queue was empty.
  std::optional<Result<Json>> run(std::function<void(Completion<Result<Json>>)> start) {
    std::optional<Result<Json>> out;
    start([&](Result<Json> r) { out = std::move(r); });
    scheduler_.runUntilIdle();
    return out;
  }
  std::optional<Result<Json>> connect() {
    return run([this](auto done) { flows_.startProxy(Json::array(), std::move(done)); });
  }
  std::optional<Result<Json>> disconnect() {
    return run([this](auto done) { flows_.stopProxy(std::move(done)); });
  }
  // Matches whole log lines only, not prefixes.
  bool logged(const std::string& line) const {
    for (const auto& m : log_.messages())
      if (m == line) return true;
    return false;
  }

  VirtualScheduler scheduler_;
  SchedulerMainThread main_;
  test::MemoryLog log_;
  World world_;
  ConnectionFlows flows_;
};

TEST_F(ConnectionFlowsTest, ConnectChecksBeforeTouchingTheSystemProxyAndLogsEveryStage) {
  auto result = connect();
  ASSERT_TRUE(result && result->ok());
  EXPECT_EQ(result->value(), true);
  EXPECT_EQ(world_.calls, (std::vector<std::string>{"putConfig", "reapply", "closeConnections", "nodeCheck",
                                                    "chainCheck", "proxyOn:startProxy.confirm"}));
  std::vector<std::string> stages;
  for (const auto& m : log_.messages())
    if (m.rfind("native.startProxy.stage: ", 0) == 0) stages.push_back(m.substr(25));
  EXPECT_EQ(stages, (std::vector<std::string>{"begin elapsedMs=0", "configReady elapsedMs=100",
                                              "selectionReady elapsedMs=200", "nodeChecked elapsedMs=400",
                                              "chainChecked elapsedMs=500", "systemProxyReady elapsedMs=600"}));
  EXPECT_TRUE(logged("native.startProxy.ok"));
}

TEST_F(ConnectionFlowsTest, FailedStepsStopTheCoreExceptAConfigurationFailure) {
  struct Case {
    const char* name;
    void (*arrange)(World&);
    int code;
    std::optional<std::string> stopReason;
    const char* line;
  };
  // Codes 41 and 52 come from the scripted steps. 8 and 9 come from the flows themselves for a
  // failed node check and a failed chain check.
  const Case cases[] = {
      {"config", [](World& w) { w.configOk = false; }, 41, std::nullopt, "native.startProxy.error: bad config"},
      {"node", [](World& w) { w.nodeOk = false; }, 8, "node-unavailable", "native.startProxy.unavailable: 香港 01"},
      {"chain", [](World& w) { w.chainOk = false; }, 9, "proxy-chain-unavailable",
       "native.startProxy.proxyChainUnavailable"},
      {"system proxy", [](World& w) { w.systemProxyOk = false; }, 52, "system-proxy-unavailable",
       "native.startProxy.systemProxy.error: no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // flows_ is reused across cases, so each case also shows that a connect after a failed one
    // starts over from putConfig.
    world_ = World{};
    c.arrange(world_);
    auto result = connect();
    ASSERT_TRUE(result && !result->ok());
    EXPECT_EQ(result->error().code(), c.code);
    const std::string last = world_.calls.back();
    if (c.stopReason) {
      EXPECT_EQ(last, "stop:" + *c.stopReason);
    } else {
      EXPECT_EQ(last, "putConfig");
    }
    // chainChecked becomes true only at a passing chain check. Any switch-on seen before one fails
    // the expectation.
    bool chainChecked = false;
    for (const auto& call : world_.calls) {
      if (call == "chainCheck") chainChecked = world_.chainOk;
      if (call == "proxyOn:startProxy.confirm") {
        EXPECT_TRUE(chainChecked) << "only after both checks passed";
      }
    }
    EXPECT_TRUE(logged(c.line));
  }
}

TEST_F(ConnectionFlowsTest, ReconnectRevalidatesEveryCheck) {
  // desired starts true, as if already connected. The node check still runs and its failure still
  // stops the core.
  world_.desired = true;
  world_.nodeOk = false;
  auto result = connect();
  ASSERT_TRUE(result && !result->ok());
  EXPECT_EQ(result->error().code(), 8);
  EXPECT_TRUE(logged("native.startProxy.revalidate: already enabled"));
  EXPECT_EQ(world_.calls.back(), "stop:node-unavailable");
}

TEST_F(ConnectionFlowsTest, ADisconnectDuringAConnectWinsWhateverTheStep) {
  // Steps take 100 ms each: the config is in at 100, the node check runs 300-400,
  // the switch-on is asked at 500 and answered at 600.
  for (auto at : {50ms, 350ms, 550ms}) {
    SCOPED_TRACE(at.count());
    world_ = World{};
    std::optional<Result<Json>> connected, disconnected;
    flows_.startProxy(Json::array(), [&](Result<Json> r) { connected = std::move(r); });
    // At 50 ms putConfig is pending, at 350 ms the node check is pending, and at 550 ms the
    // switch-on has been asked but not answered. Whichever step is hit, the connect must answer
    // with code 50.
    scheduler_.postAfter(at, [&] { flows_.stopProxy([&](Result<Json> r) { disconnected = std::move(r); }); });
    scheduler_.runUntilIdle();
    ASSERT_TRUE(connected && disconnected);
    EXPECT_TRUE(disconnected->ok());
    ASSERT_FALSE(connected->ok());
    EXPECT_EQ(connected->error().code(), 50);
    EXPECT_FALSE(world_.desired) << "the desktop is not left pointing at the program";
    EXPECT_EQ(world_.calls.back(), "stop:disconnect") << "the core the connect started is stopped";
    EXPECT_TRUE(logged("native.startProxy.cancelled: disconnect requested"));
    EXPECT_FALSE(logged("native.startProxy.ok"));
  }
}

// Three phases: a desired proxy is switched off before the core stops. An undesired one is skipped
// and the core stops with reason already-disconnected. A failed switch-off returns an error and
// leaves the core running.
TEST_F(ConnectionFlowsTest, DisconnectRestoresFirstAndKeepsTheCoreWhenThatFails) {
  world_.desired = true;
  auto ok = disconnect();
  ASSERT_TRUE(ok && ok->ok());
  EXPECT_EQ(world_.calls, (std::vector<std::string>{"proxyOff:stopProxy", "stop:disconnect"}));

  world_ = World{};
  auto skipped = disconnect();
  ASSERT_TRUE(skipped && skipped->ok());
  EXPECT_EQ(world_.calls, (std::vector<std::string>{"stop:already-disconnected"}));
  EXPECT_TRUE(logged("native.stopProxy.skip: already disabled"));

  world_ = World{};
  world_.desired = true;
  world_.systemProxyOk = false;
  auto failed = disconnect();
  ASSERT_TRUE(failed && !failed->ok());
  EXPECT_EQ(world_.calls, (std::vector<std::string>{"proxyOff:stopProxy"}));
}

TEST_F(ConnectionFlowsTest, RestoreRoads) {
  struct Case {
    const char* name;
    void (*arrange)(World&);
    std::vector<std::string> tail;  // calls after suspend
    const char* line;
  };
  // A failed node check switches the proxy off but keeps the core. A failed chain check also stops
  // it. With no core running, nothing follows ensureMihomoRunning.
  const Case cases[] = {
      {"ok", [](World&) {}, {"ensureMihomoRunning", "reapply", "nodeCheck", "chainCheck", "proxyOn:startup.restore"},
       "native.proxy.restore.ok"},
      {"node fails: proxy off, core kept", [](World& w) { w.nodeOk = false; },
       {"ensureMihomoRunning", "reapply", "nodeCheck", "proxyOff:startup.unavailable"},
       "native.proxy.restore.unavailable"},
      {"chain fails: proxy off, core stopped", [](World& w) { w.chainOk = false; },
       {"ensureMihomoRunning", "reapply", "nodeCheck", "chainCheck", "proxyOff:startup.proxyChainUnavailable",
        "stop:startup-proxy-chain-unavailable"},
       "native.proxy.restore.proxyChainUnavailable"},
      {"no core", [](World& w) { w.coreRunning = false; }, {"ensureMihomoRunning"},
       "native.proxy.restore.noController"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_ = World{};
    world_.desired = true;
    c.arrange(world_);
    flows_.restoreProxyIfNeeded();
    scheduler_.runUntilIdle();
    std::vector<std::string> expected{"suspend"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(world_.calls, expected);
    EXPECT_TRUE(logged(c.line));
  }
  // Checked once after the loop, since every case runs suspend first.
  EXPECT_TRUE(logged("native.proxy.restore.suspend: owned=true ok=true"));
}

TEST_F(ConnectionFlowsTest, ANewerRequestCancelsTheRestore) {
  world_.desired = true;
  flows_.restoreProxyIfNeeded();
  // Suspend answered at 100 ms. ensureMihomoRunning was asked then and answers at 200 ms, after
  // the revision changes.
  scheduler_.advanceBy(150ms);  // suspended; the core is being ensured
  world_.revision = 8;          // the user pressed disconnect meanwhile
  scheduler_.runUntilIdle();
  EXPECT_EQ(world_.calls, (std::vector<std::string>{"suspend", "ensureMihomoRunning"}));
  EXPECT_TRUE(logged("native.proxy.restore.cancelled"));

  world_ = World{};
  // The reset world has desired false, so the restore does not even suspend.
  flows_.restoreProxyIfNeeded();  // not wanted: nothing at all
  scheduler_.runUntilIdle();
  EXPECT_TRUE(world_.calls.empty());
}

TEST_F(ConnectionFlowsTest, ShutdownRestoresThenStops) {
  world_.desired = true;
  world_.systemProxyOk = false;
  // Shutdown runs without the scheduler: every call is already recorded when it returns. With
  // systemProxyOk false the restore at shutdown fails, but the later steps still run.
  flows_.shutdown();
  EXPECT_EQ(world_.calls,
            (std::vector<std::string>{"marker", "restoreAtShutdown", "statsOff", "stop:shutdown", "scratch"}));
  EXPECT_TRUE(logged("native.shutdown.proxyRestore.error"));
  EXPECT_TRUE(logged("native.shutdown.complete"));

  world_ = World{};
  flows_.shutdown();
  // With desired false, restoreAtShutdown is skipped; the other four steps keep their order.
  EXPECT_EQ(world_.calls, (std::vector<std::string>{"marker", "statsOff", "stop:shutdown", "scratch"}));
}

}  // namespace
}  // namespace omra

namespace omra {
namespace {

// Shutdown in the middle of a connect or a restore: nothing is switched on
// afterwards, and the connect is answered with an error.
TEST_F(ConnectionFlowsTest, ShutdownEndsAConnectOrRestoreAtItsNextStep) {
  std::optional<Result<Json>> result;
  flows_.startProxy(Json::array(), [&](Result<Json> r) { result = std::move(r); });
  // The chain check was asked at 400 ms and answers at 500 ms. Its answer arrives after shutdown,
  // so no proxyOn appears, and desired is false, so no restoreAtShutdown.
  scheduler_.advanceBy(450ms);  // during the local-proxy check
  flows_.shutdown();
  scheduler_.runUntilIdle();
  ASSERT_TRUE(result && !result->ok());
  EXPECT_EQ(result->error().description(), kShuttingDown);
  EXPECT_EQ(world_.calls, (std::vector<std::string>{"putConfig", "reapply", "closeConnections", "nodeCheck",
                                                    "chainCheck", "marker", "statsOff", "stop:shutdown", "scratch"}));
  EXPECT_TRUE(logged("native.startProxy.cancelled: shutdown"));
  // A connect that arrives after shutdown does nothing at all.
  world_ = World{};
  // The flows stay shut down: a new connect fails at once and calls no step.
  auto late = connect();
  ASSERT_TRUE(late && !late->ok());
  EXPECT_TRUE(world_.calls.empty());
}

TEST(ConnectionFlowsShutdown, ARestoreUnderWayNeverSwitchesTheProxyOnAfterShutdown) {
  VirtualScheduler scheduler;
  SchedulerMainThread main(scheduler);
  test::MemoryLog log;
  std::vector<std::string> calls;
  ConnectionFlows::Steps s;
  // Same 100 ms delay as the fixture's later, written as a generic lambda for this standalone
  // test.
  auto after = [&](auto done, auto... args) {
    scheduler.postAfter(100ms, [done = std::move(done), args...]() mutable { std::move(done)(args...); });
  };
  s.ensureMihomoRunning = [&](Completion<bool> done) { after(std::move(done), true); };
  s.stopMihomoRuntime = [&](const std::string& reason) { calls.push_back("stop:" + reason); };
  s.reapplyLastSelectedProxyIfNeeded = [&](Completion<> done) { after(std::move(done)); };
  s.checkSelectedProxyConnectivity = [&](Completion<bool> done) { after(std::move(done), true); };
  s.checkLocalProxyConnectivity = [&](Completion<bool> done) { after(std::move(done), true); };
  s.isSystemProxyDesired = [] { return true; };
  // Answers at once, unlike the fixture's version, so a switch-on would show in calls with no
  // extra virtual time.
  s.requestSystemProxy = [&](bool enabled, const std::string& reason, Completion<Result<bool>> done) {
    calls.push_back(std::string(enabled ? "proxyOn:" : "proxyOff:") + reason);
    std::move(done)(Result<bool>(true));
  };
  s.isSystemProxyRequestCurrent = [](bool, int64_t) { return true; };
  // The revision never changes and every request counts as current. So only the shutdown itself
  // can keep the restore from switching the proxy on.
  s.systemProxyRevision = [] { return int64_t{1}; };
  s.suspendOwnedSystemProxy = [&](Completion<bool, bool> done) { after(std::move(done), true, true); };
  s.restoreSystemProxyAtShutdown = [&] {
    calls.push_back("restoreAtShutdown");
    return true;
  };
  s.resetLiveStatsSessionDisabled = [] {};
  s.createDisconnectedMarker = [] {};
  s.removeRuntimeScratchConfig = [] {};
  ConnectionFlows flows(std::move(s), scheduler, main, log);
  flows.restoreProxyIfNeeded();
  // Suspend ends at 100 ms, ensure at 200 ms, and the re-apply is due at 300 ms, after shutdown.
  scheduler.advanceBy(250ms);  // suspended, core ensured, selection being re-applied
  flows.shutdown();
  scheduler.runUntilIdle();
  // calls records only proxy requests, stops and the shutdown restore. This list shows no proxyOn
  // after shutdown.
  EXPECT_EQ(calls, (std::vector<std::string>{"restoreAtShutdown", "stop:shutdown"}));
}

}  // namespace
}  // namespace omra
