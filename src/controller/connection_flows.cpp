/*
 * Runs the two ways the system proxy is switched on, the user's connect and the start-up restore,
 * through one shared walk; it also handles disconnect and shutdown. Each way is a Road of
 * callbacks. walk prepares the core, reapplies the selected proxy, optionally closes connections,
 * checks the node and then the chain, and requests the system proxy. It asks road->overtaken after
 * every asynchronous step. A connect is overtaken by shutdown or by a disconnect counted in
 * disconnects_ after it began; a restore is overtaken by shutdown or by a newer system proxy
 * request.
 */
#include "controller/connection_flows.h"

#include <memory>

#include "base/error.h"
#include "sysproxy/system_proxy_requests.h"

namespace omra {

namespace {

// The stage log of one connect: "native.startProxy.stage: STAGE elapsedMs=N".
struct StageLog {
  Scheduler& scheduler;
  WebLog& log;
  Scheduler::TimePoint start;
  // start is the moment the connect began, so a stage reached 250 ms later logs elapsedMs=250.
  void stage(const char* name) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(scheduler.now() - start).count();
    log.log(std::string("native.startProxy.stage: ") + name + " elapsedMs=" + std::to_string(elapsed));
  }
};

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

ConnectionFlows::ConnectionFlows(Steps steps, Scheduler& scheduler, MainThread& mainThread, WebLog& log)
    : steps_(std::move(steps)), scheduler_(scheduler), mainThread_(mainThread), log_(log) {}

// The stop runs on the scheduler, and `then` runs after it returns, so an answer never comes
// before the stop.
void ConnectionFlows::stopCoreThen(std::string reason, Completion<> then) {
  scheduler_.post([this, reason = std::move(reason), then = std::move(then)]() mutable {
    steps_.stopMihomoRuntime(reason);
    std::move(then)();
  });
}

// Example: a connect started when disconnects_ was 3; one stopProxy makes it 4, and the connect is
// abandoned at its next check.
bool ConnectionFlows::connectSuperseded(uint64_t generation) const { return generation != disconnects_.load(); }

void ConnectionFlows::abandonConnect(bool systemProxyRequested, Completion<Result<Json>> done) {
  log_.log("native.startProxy.cancelled: disconnect requested");
  auto fail = [this, done = std::move(done)]() mutable {
    stopCoreThen("disconnect", [done = std::move(done)]() mutable {
      std::move(done)(bridgeError(kSystemProxySupersededCode, "system proxy request was superseded"));
    });
  };
  // If the switch-on was not applied there is nothing to undo. Otherwise the switch-off's result
  // is ignored, and the connect fails either way.
  if (!systemProxyRequested) {
    fail();
    return;
  }
  // The switch-on went through after the disconnect had looked: switch off again.
  steps_.requestSystemProxy(false, "stopProxy", [fail = std::move(fail)](Result<bool>) mutable { fail(); });
}

// On true, `done` has been consumed and must not be called again.
bool ConnectionFlows::endedByShutdown(Completion<Result<Json>>& done) {
  if (!shuttingDown_) return false;
  log_.log("native.startProxy.cancelled: shutdown");
  std::move(done)(bridgeError(kShuttingDownCode, kShuttingDown));
  return true;
}

void ConnectionFlows::startProxy(const Json& args, Completion<Result<Json>> done) {
  if (endedByShutdown(done)) return;
  walk(connectRoad(args, std::move(done)));
}

void ConnectionFlows::walk(std::shared_ptr<const Road> road) {
  if (road->overtaken()) return;
  road->prepare([this, road](bool ready) {
    // On false, prepare has already answered or logged. When overtaken returns true, the road has
    // already answered or logged.
    if (!ready || road->overtaken()) return;
    road->stage("configReady");
    steps_.reapplyLastSelectedProxyIfNeeded([this, road] {
      if (road->overtaken()) return;
      road->stage("selectionReady");
      if (!road->closeConnections) return checkNodeThenSwitch(road);
      steps_.closeConnections([this, road] {
        if (road->overtaken()) return;
        checkNodeThenSwitch(road);
      });
    });
  });
}

void ConnectionFlows::checkNodeThenSwitch(std::shared_ptr<const Road> road) {
  steps_.checkSelectedProxyConnectivity([this, road](bool nodeOk) {
    if (road->overtaken()) return;
    road->stage("nodeChecked");
    // A failing node or chain check hands over to the road, which decides whether to answer,
    // switch off or stop the core.
    if (!nodeOk) return road->nodeUnavailable();
    steps_.checkLocalProxyConnectivity([this, road](bool chainOk) {
      if (road->overtaken()) return;
      road->stage("chainChecked");
      if (!chainOk) return road->chainUnavailable();
      // Held while the switch is requested, so shutdown's restore is queued
      // after it or this walk ends here.
      std::lock_guard gate(switchGate_);
      if (road->overtaken()) return;
      steps_.requestSystemProxy(true, road->switchReason,
                                [road](Result<bool> applied) { road->switched(std::move(applied)); });
    });
  });
}

// The user's connect: answers the page, logs every stage, and stops the core
// again when a check fails. A disconnect asked for meanwhile wins.
std::shared_ptr<const ConnectionFlows::Road> ConnectionFlows::connectRoad(const Json& args,
                                                                         Completion<Result<Json>> done) {
  // Shared by all of the road's callbacks, so `done` is answered once, by whichever path moves it
  // out first.
  struct Run {
    Completion<Result<Json>> done;
    StageLog stages;
    uint64_t generation;  // the disconnect count the connect started under
  };
  // The generation is read before any step, so a disconnect even during putConfig supersedes this
  // connect.
  auto run = std::make_shared<Run>(Run{std::move(done), StageLog{scheduler_, log_, scheduler_.now()}, disconnects_.load()});
  run->stages.stage("begin");
  if (steps_.isSystemProxyDesired()) log_.log("native.startProxy.revalidate: already enabled");
  auto fail = [this, run](const char* reason, Error error) {
    stopCoreThen(reason, [run, error = std::move(error)]() mutable { std::move(run->done)(std::move(error)); });
  };
  auto road = std::make_shared<Road>();
  road->prepare = [this, run, args](Completion<bool> ready) {
    steps_.putConfig(args, [this, run, ready = std::move(ready)](Result<Json> config) mutable {
      // A failed config is answered with its own error, and passing false ends the walk.
      if (!config.ok()) {
        run->stages.stage("configFailed");
        log_.log("native.startProxy.error: " + config.error().description());
        std::move(run->done)(config.error());
      }
      std::move(ready)(config.ok());
    });
  };
  road->closeConnections = true;
  road->overtaken = [this, run] {
    if (endedByShutdown(run->done)) return true;
    if (!connectSuperseded(run->generation)) return false;
    // Overtaken is asked only before the switch request, so nothing is switched on yet.
    abandonConnect(false, std::move(run->done));
    return true;
  };
  road->stage = [run](const char* stage) { run->stages.stage(stage); };
  road->nodeUnavailable = [this, fail] {
    log_.log("native.startProxy.unavailable: " + steps_.lastSelectedProxyName());
    fail("node-unavailable", bridgeError(kNodeUnavailableCode, "NODE_UNAVAILABLE"));
  };
  road->chainUnavailable = [this, fail] {
    log_.log("native.startProxy.proxyChainUnavailable");
    fail("proxy-chain-unavailable", bridgeError(kProxyChainUnavailableCode, "PROXY_CHAIN_UNAVAILABLE"));
  };
  road->switchReason = "startProxy.confirm";
  road->switched = [this, run, fail](Result<bool> applied) {
    // If a disconnect arrived while the switch-on was pending, the disconnect wins: a successful
    // switch-on is undone before the superseded error is answered.
    if (connectSuperseded(run->generation)) return abandonConnect(applied.ok(), std::move(run->done));
    if (!applied.ok()) {
      log_.log("native.startProxy.systemProxy.error: " + applied.error().description());
      return fail("system-proxy-unavailable", applied.error());
    }
    run->stages.stage("systemProxyReady");
    log_.log("native.startProxy.ok");
    std::move(run->done)(Json(true));
  };
  return road;
}

void ConnectionFlows::stopProxy(Completion<Result<Json>> done) {
  // Counted first, so a connect in flight is superseded at its next check even if this call
  // returns early.
  ++disconnects_;
  if (!steps_.isSystemProxyDesired()) {
    stopCoreThen("already-disconnected", [this, done = std::move(done)]() mutable {
      log_.log("native.stopProxy.skip: already disabled");
      std::move(done)(Json(true));
    });
    return;
  }
  // If the switch-off fails, the error is answered and the core keeps running; the core is stopped
  // only once the system proxy is off.
  steps_.requestSystemProxy(false, "stopProxy", [this, done = std::move(done)](Result<bool> restored) mutable {
    if (!restored.ok()) {
      log_.log("native.stopProxy.error: " + restored.error().description());
      std::move(done)(restored.error());
      return;
    }
    stopCoreThen("disconnect", [this, done = std::move(done)]() mutable {
      log_.log("native.stopProxy.ok");
      std::move(done)(Json(true));
    });
  });
}

void ConnectionFlows::restoreProxyIfNeeded() {
  if (!steps_.isSystemProxyDesired()) return;
  log_.log("native.proxy.restore.start");
  // Taken before suspending, so a request made in the meantime cancels the restore at its first
  // check. The walk then starts on the main thread whatever suspend reported.
  const int64_t revision = steps_.systemProxyRevision();
  steps_.suspendOwnedSystemProxy([this, revision](bool owned, bool ok) {
    log_.log(std::string("native.proxy.restore.suspend: owned=") + boolText(owned) + " ok=" + boolText(ok));
    mainThread_.post([this, revision] { walk(restoreRoad(revision)); });
  });
}

bool ConnectionFlows::restoreStillCurrent(int64_t revision) {
  if (!shuttingDown_ && steps_.isSystemProxyRequestCurrent(true, revision)) return true;
  log_.log("native.proxy.restore.cancelled");
  return false;
}

// The restore at start-up: nobody waits for an answer; any later request for
// the system proxy cancels it; a failed check switches the proxy off.
std::shared_ptr<const ConnectionFlows::Road> ConnectionFlows::restoreRoad(int64_t revision) {
  auto road = std::make_shared<Road>();
  road->prepare = [this, revision](Completion<bool> ready) {
    steps_.ensureMihomoRunning([this, revision, ready = std::move(ready)](bool running) mutable {
      // Logged only while the restore is still wanted, because a cancelled restore has already
      // logged its cancellation.
      if (!running && restoreStillCurrent(revision)) log_.log("native.proxy.restore.noController");
      std::move(ready)(running);
    });
  };
  road->overtaken = [this, revision] { return !restoreStillCurrent(revision); };
  road->stage = [](const char*) {};
  road->nodeUnavailable = [this] {
    steps_.requestSystemProxy(false, "startup.unavailable", [this](Result<bool> result) {
      log_.log(result.ok() ? std::string("native.proxy.restore.unavailable")
                           : "native.proxy.restore.disable.error: " + result.error().description());
    });
  };
  // Unlike a node failure, which only switches the proxy off, a chain failure also stops the core
  // once the switch-off has finished, whatever its result.
  road->chainUnavailable = [this] {
    steps_.requestSystemProxy(false, "startup.proxyChainUnavailable", [this](Result<bool> result) {
      log_.log(result.ok() ? std::string("native.proxy.restore.proxyChainUnavailable")
                           : "native.proxy.restore.proxyChainDisable.error: " + result.error().description());
      stopCoreThen("startup-proxy-chain-unavailable", [] {});
    });
  };
  road->switchReason = "startup.restore";
  road->switched = [this](Result<bool> result) {
    log_.log(result.ok() ? std::string("native.proxy.restore.ok")
                         : "native.proxy.restore.error: " + result.error().description());
  };
  return road;
}

void ConnectionFlows::shutdown() {
  {
    // A walk that passed its last overtaken check under the gate has therefore issued its switch
    // request before the restore below.
    std::lock_guard gate(switchGate_);
    shuttingDown_ = true;
  }
  steps_.createDisconnectedMarker();
  if (steps_.isSystemProxyDesired() && !steps_.restoreSystemProxyAtShutdown()) {
    log_.log("native.shutdown.proxyRestore.error");
  }
  steps_.resetLiveStatsSessionDisabled();
  // Called directly, not posted to the scheduler as in stopCoreThen, and made before the scratch
  // config is removed.
  steps_.stopMihomoRuntime("shutdown");
  steps_.removeRuntimeScratchConfig();
  log_.log("native.shutdown.complete");
}

}  // namespace omra
