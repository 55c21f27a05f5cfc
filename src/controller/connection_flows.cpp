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
  void stage(const char* name) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(scheduler.now() - start).count();
    log.log(std::string("native.startProxy.stage: ") + name + " elapsedMs=" + std::to_string(elapsed));
  }
};

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

ConnectionFlows::ConnectionFlows(Steps steps, Scheduler& scheduler, MainThread& mainThread, WebLog& log)
    : steps_(std::move(steps)), scheduler_(scheduler), mainThread_(mainThread), log_(log) {}

void ConnectionFlows::stopCoreThen(std::string reason, Completion<> then) {
  scheduler_.post([this, reason = std::move(reason), then = std::move(then)]() mutable {
    steps_.stopMihomoRuntime(reason);
    std::move(then)();
  });
}

bool ConnectionFlows::connectSuperseded(uint64_t generation) const { return generation != disconnects_.load(); }

void ConnectionFlows::abandonConnect(bool systemProxyRequested, Completion<Result<Json>> done) {
  log_.log("native.startProxy.cancelled: disconnect requested");
  auto fail = [this, done = std::move(done)]() mutable {
    stopCoreThen("disconnect", [done = std::move(done)]() mutable {
      std::move(done)(bridgeError(kSystemProxySupersededCode, "system proxy request was superseded"));
    });
  };
  if (!systemProxyRequested) {
    fail();
    return;
  }
  // The switch-on went through after the disconnect had looked: switch off again.
  steps_.requestSystemProxy(false, "stopProxy", [fail = std::move(fail)](Result<bool>) mutable { fail(); });
}

bool ConnectionFlows::endedByShutdown(Completion<Result<Json>>& done) {
  if (!shuttingDown_) return false;
  log_.log("native.startProxy.cancelled: shutdown");
  std::move(done)(bridgeError(kShuttingDownCode, kShuttingDown));
  return true;
}

void ConnectionFlows::startProxy(const Json& args, Completion<Result<Json>> done) {
  if (endedByShutdown(done)) return;
  auto stages = std::make_shared<StageLog>(StageLog{scheduler_, log_, scheduler_.now()});
  // A disconnect asked for while this connect runs wins: the connect checks
  // this before each step and ends disconnected.
  const uint64_t generation = disconnects_.load();
  stages->stage("begin");
  if (steps_.isSystemProxyDesired()) log_.log("native.startProxy.revalidate: already enabled");
  steps_.putConfig(args, [this, stages, generation, done = std::move(done)](Result<Json> config) mutable {
    if (!config.ok()) {
      stages->stage("configFailed");
      log_.log("native.startProxy.error: " + config.error().description());
      std::move(done)(config.error());
      return;
    }
    if (endedByShutdown(done)) return;
    if (connectSuperseded(generation)) return abandonConnect(false, std::move(done));
    stages->stage("configReady");
    steps_.reapplyLastSelectedProxyIfNeeded([this, stages, generation, done = std::move(done)]() mutable {
      if (endedByShutdown(done)) return;
      if (connectSuperseded(generation)) return abandonConnect(false, std::move(done));
      stages->stage("selectionReady");
      steps_.closeConnections([this, stages, generation, done = std::move(done)]() mutable {
        if (endedByShutdown(done)) return;
        steps_.checkSelectedProxyConnectivity([this, stages, generation, done = std::move(done)](bool nodeOk) mutable {
          if (endedByShutdown(done)) return;
          if (connectSuperseded(generation)) return abandonConnect(false, std::move(done));
          stages->stage("nodeChecked");
          if (!nodeOk) {
            log_.log("native.startProxy.unavailable: " + steps_.lastSelectedProxyName());
            stopCoreThen("node-unavailable", [done = std::move(done)]() mutable {
              std::move(done)(bridgeError(kNodeUnavailableCode, "NODE_UNAVAILABLE"));
            });
            return;
          }
          steps_.checkLocalProxyConnectivity([this, stages, generation, done = std::move(done)](bool chainOk) mutable {
            if (endedByShutdown(done)) return;
            if (connectSuperseded(generation)) return abandonConnect(false, std::move(done));
            stages->stage("chainChecked");
            if (!chainOk) {
              log_.log("native.startProxy.proxyChainUnavailable");
              stopCoreThen("proxy-chain-unavailable", [done = std::move(done)]() mutable {
                std::move(done)(bridgeError(kProxyChainUnavailableCode, "PROXY_CHAIN_UNAVAILABLE"));
              });
              return;
            }
            // Held while the switch is requested, so shutdown's restore is
            // queued after it or this connect ends here.
            std::lock_guard gate(switchGate_);
            if (endedByShutdown(done)) return;
            steps_.requestSystemProxy(
                true, "startProxy.confirm",
                [this, stages, generation, done = std::move(done)](Result<bool> applied) mutable {
                  if (connectSuperseded(generation)) return abandonConnect(applied.ok(), std::move(done));
                  if (!applied.ok()) {
                    log_.log("native.startProxy.systemProxy.error: " + applied.error().description());
                    stopCoreThen("system-proxy-unavailable",
                                 [error = applied.error(), done = std::move(done)]() mutable {
                                   std::move(done)(error);
                                 });
                    return;
                  }
                  stages->stage("systemProxyReady");
                  log_.log("native.startProxy.ok");
                  std::move(done)(Json(true));
                });
          });
        });
      });
    });
  });
}

void ConnectionFlows::stopProxy(Completion<Result<Json>> done) {
  ++disconnects_;
  if (!steps_.isSystemProxyDesired()) {
    stopCoreThen("already-disconnected", [this, done = std::move(done)]() mutable {
      log_.log("native.stopProxy.skip: already disabled");
      std::move(done)(Json(true));
    });
    return;
  }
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
  const int64_t revision = steps_.systemProxyRevision();
  steps_.suspendOwnedSystemProxy([this, revision](bool owned, bool ok) {
    log_.log(std::string("native.proxy.restore.suspend: owned=") + boolText(owned) + " ok=" + boolText(ok));
    mainThread_.post([this, revision] {
      if (!restoreStillCurrent(revision)) return;
      continueProxyRestore(revision);
    });
  });
}

bool ConnectionFlows::restoreStillCurrent(int64_t revision) {
  if (!shuttingDown_ && steps_.isSystemProxyRequestCurrent(true, revision)) return true;
  log_.log("native.proxy.restore.cancelled");
  return false;
}

void ConnectionFlows::continueProxyRestore(int64_t revision) {
  steps_.ensureMihomoRunning([this, revision](bool running) {
    if (!restoreStillCurrent(revision)) return;
    if (!running) {
      log_.log("native.proxy.restore.noController");
      return;
    }
    steps_.reapplyLastSelectedProxyIfNeeded([this, revision] {
      if (!restoreStillCurrent(revision)) return;
      steps_.checkSelectedProxyConnectivity([this, revision](bool nodeOk) {
        if (!restoreStillCurrent(revision)) return;
        if (!nodeOk) {
          steps_.requestSystemProxy(false, "startup.unavailable", [this](Result<bool> result) {
            log_.log(result.ok() ? std::string("native.proxy.restore.unavailable")
                                 : "native.proxy.restore.disable.error: " + result.error().description());
          });
          return;
        }
        steps_.checkLocalProxyConnectivity([this, revision](bool chainOk) {
          if (!restoreStillCurrent(revision)) return;
          if (chainOk) {
            std::lock_guard gate(switchGate_);
            if (!restoreStillCurrent(revision)) return;
            steps_.requestSystemProxy(true, "startup.restore", [this](Result<bool> result) {
              log_.log(result.ok() ? std::string("native.proxy.restore.ok")
                                   : "native.proxy.restore.error: " + result.error().description());
            });
            return;
          }
          steps_.requestSystemProxy(false, "startup.proxyChainUnavailable", [this](Result<bool> result) {
            log_.log(result.ok() ? std::string("native.proxy.restore.proxyChainUnavailable")
                                 : "native.proxy.restore.proxyChainDisable.error: " + result.error().description());
            stopCoreThen("startup-proxy-chain-unavailable", [] {});
          });
        });
      });
    });
  });
}

void ConnectionFlows::shutdown() {
  {
    std::lock_guard gate(switchGate_);
    shuttingDown_ = true;
  }
  steps_.createDisconnectedMarker();
  if (steps_.isSystemProxyDesired() && !steps_.restoreSystemProxyAtShutdown()) {
    log_.log("native.shutdown.proxyRestore.error");
  }
  steps_.resetLiveStatsSessionDisabled();
  steps_.stopMihomoRuntime("shutdown");
  steps_.removeRuntimeScratchConfig();
  log_.log("native.shutdown.complete");
}

}  // namespace omra
