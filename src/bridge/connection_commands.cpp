// Connection commands: the node list and selection, the live statistics,
// connect and disconnect; and the steps the connection roads drive.
#include "bridge/command_adapters.h"
#include "bridge/native_bridge.h"
#include "config/config_commands.h"
#include "controller/connection_flows.h"
#include "controller/connectivity_probes.h"
#include "controller/controller_client.h"
#include "controller/live_stats.h"
#include "controller/node_selection.h"
#include "core/core_lifecycle.h"
#include "config/runtime_config.h"
#include "state/file_guards.h"
#include "sysproxy/network_service_proxies.h"
#include "sysproxy/system_proxy_requests.h"

namespace omra {

void NativeBridge::registerConnectionCommands() {
  setCommand("getServers", [this](const Json&, CommandReply reply) {
    nodeSelection_->getServersForPage([reply = std::move(reply)](NodeSelection::PageServers servers) mutable {
      // Node selection may hand back text already rendered as a script literal. It goes through
      // the ScriptLiteral overload, and anything else is resolved as a JSON value.
      if (auto* literal = std::get_if<std::string>(&servers)) {
        std::move(reply).resolve(ScriptLiteral{std::move(*literal)});
      } else {
        std::move(reply).resolve(std::move(std::get<Json>(servers)));
      }
    });
  });
  setCommand("setProxy", [this](const Json& args, CommandReply reply) {
    nodeSelection_->setProxy(args, replyWithResult(std::move(reply)));
  });
  setCommand("getLiveStats", [this](const Json&, CommandReply reply) {
    liveStats_->getLiveStats(
        [reply = std::move(reply)](Json snapshot) mutable { std::move(reply).resolve(std::move(snapshot)); });
  });
  setCommand("startProxy", [this](const Json& args, CommandReply reply) {
    connectionFlows_->startProxy(args, replyWithResult(std::move(reply)));
  });
  // Both names run the same stop flow and ignore their arguments.
  for (const char* name : {"stopProxy", "closeProxy"}) {
    setCommand(name, [this](const Json&, CommandReply reply) {
      connectionFlows_->stopProxy(replyWithResult(std::move(reply)));
    });
  }
}

// Each step captures `this`, so ConnectionFlows must not run these after the bridge is destroyed.
ConnectionFlows::Steps NativeBridge::connectionSteps() {
  ConnectionFlows::Steps steps;
  steps.putConfig = [this](const Json& args, Completion<Result<Json>> done) {
    configCommands_->putConfig(args, std::move(done));
  };
  steps.ensureMihomoRunning = [this](Completion<bool> done) { coreLifecycle_->ensureMihomoRunning(std::move(done)); };
  steps.stopMihomoRuntime = [this](const std::string& reason) { coreLifecycle_->stopMihomoRuntime(reason); };
  steps.reapplyLastSelectedProxyIfNeeded = [this](Completion<> done) {
    nodeSelection_->reapplyLastSelectedProxyIfNeeded(std::move(done));
  };
  steps.closeConnections = [this](Completion<> done) { controller_->closeConnections(std::move(done)); };
  steps.checkSelectedProxyConnectivity = [this](Completion<bool> done) {
    connectivityProbes_->checkSelectedProxyConnectivity(std::move(done));
  };
  steps.checkLocalProxyConnectivity = [this](Completion<bool> done) {
    connectivityProbes_->checkLocalProxyConnectivity(std::move(done));
  };
  // Read at call time, so the flow sees the selection as it is when the step runs, not as it was
  // when the steps were built.
  steps.lastSelectedProxyName = [this] { return selection_.get().name; };
  steps.isSystemProxyDesired = [this] { return systemProxyRequests_->isSystemProxyDesired(); };
  steps.requestSystemProxy = [this](bool enabled, const std::string& reason, Completion<Result<bool>> done) {
    systemProxyRequests_->requestSystemProxy(enabled, reason, std::move(done));
  };
  steps.isSystemProxyRequestCurrent = [this](bool enabled, int64_t revision) {
    return systemProxyRequests_->isSystemProxyRequestCurrent(enabled, revision);
  };
  steps.systemProxyRevision = [this] { return systemProxyRequests_->systemProxyRevision(); };
  steps.suspendOwnedSystemProxy = [this](Completion<bool, bool> done) {
    // Runs on the apply queue, in order with the other system-proxy changes.
    systemProxyRequests_->runOnApplyQueue([this, done = std::move(done)]() mutable {
      auto& proxy = *systemProxyRequests_;
      const bool owned = proxy.effectiveSystemProxyMatchesExpected();
      // A proxy that does not match what the app set is left alone and counts as success. When it
      // does match, a failed direct disable falls back to disabling it per network service. For
      // example, owned with disable failing and the fallback working reports (true, true).
      const bool disabled = owned ? proxy.disableSystemProxy() : true;
      const bool ok = disabled || proxy.safelyDisableOwnedProxy(networkServiceProxies_->allNetworkServices());
      std::move(done)(owned, ok);
    });
  };
  steps.restoreSystemProxyAtShutdown = [this] {
    bool restored = false;
    // Blocks until the queue has run the block, so `restored` can be captured by reference and is
    // known before returning.
    systemProxyRequests_->runOnApplyQueueAndWait([this, &restored] {
      auto& proxy = *systemProxyRequests_;
      restored = proxy.disableSystemProxy() ||
                 proxy.safelyDisableOwnedProxy(networkServiceProxies_->allNetworkServices());
      // If neither disable path worked, the stored setting, the snapshot and the flags stay
      // untouched.
      if (!restored) return;
      settings_.persistProxyEnabled(false);
      proxy.deleteSnapshotFile();
      systemProxyFlags_.update([](SystemProxyFlags::Value& flags) {
        flags.enabledByApp = false;
        flags.requestedEnabled = false;
        // Incremented so a revision read before shutdown no longer equals the current one.
        flags.revision += 1;
      });
    });
    return restored;
  };
  steps.resetLiveStatsSessionDisabled = [this] { liveStats_->resetLiveStatsSession(false); };
  steps.createDisconnectedMarker = [this] { createSecureMarker(locations_.disconnectedMarkerURL); };
  steps.removeRuntimeScratchConfig = [this] { runtimeConfig_->removeRuntimeScratchConfig(); };
  return steps;
}

void NativeBridge::restoreProxyIfNeeded() {
  if (!systemProxyRequests_->isSystemProxyDesired()) {
    // A switch cut short by the end of the process may have left the user's
    // own settings only in the snapshot file.
    systemProxyRequests_->runOnApplyQueue([this] { systemProxyRequests_->restoreAfterInterruptedSwitch(); });
    return;
  }
  connectionFlows_->restoreProxyIfNeeded();
}

void NativeBridge::shutdown() {
  // The core lifecycle is told of the shutdown before the connection flows shut down.
  coreLifecycle_->beginShutdown();
  connectionFlows_->shutdown();
}

}  // namespace omra
