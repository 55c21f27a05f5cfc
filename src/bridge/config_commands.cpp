// Configuration commands: building the core's configuration from the stored
// subscription, the subscription update, the routing mode and the core's
// settings.
#include <chrono>

#include "bridge/command_adapters.h"
#include "bridge/native_bridge.h"
#include "config/config_commands.h"
#include "config/stored_subscription.h"
#include "logging/diagnostic_log.h"

namespace omra {

void NativeBridge::registerConfigCommands() {
  setCommand("updateConfig", [this](const Json& args, CommandReply reply) {
    configCommands_->updateConfig(args, replyWithResult(std::move(reply)));
  });
  setCommand("writeConfig", [this](const Json& args, CommandReply reply) {
    configCommands_->writeConfig(args, replyWithResult(std::move(reply)));
  });
  setCommand("putConfig", [this](const Json& args, CommandReply reply) {
    configCommands_->putConfig(args, replyWithResult(std::move(reply)));
  });
  setCommand("normalizeConfig", [this](const Json&, CommandReply reply) {
    // The core's check blocks while it runs: keep it off the main thread.
    scheduler_->post([this, reply = std::move(reply)]() mutable {
      try {
        storedSubscription_->normalizeTmpYaml(settings_.readTunSetting());
        std::move(reply).resolve(true);
      } catch (const Error& e) {
        std::move(reply).reject(e);
      } catch (const std::exception& e) {
        std::move(reply).reject(bridgeError(0, e.what()));
      }
    });
  });
}

void NativeBridge::scheduleServerRefreshAfterProfileChange() {
  if (!networkTrust_.cachedSubscriptionURL()) return;
  std::weak_ptr<const bool> alive = alive_;
  scheduler_->postAfter(std::chrono::seconds(1), [this, alive, &mainThread = mainThread_] {
    mainThread.post([this, alive] {
      if (alive.expired()) return;  // the bridge is gone
      configCommands_->updateConfig(Json::array(), [&log = *log_](Result<Json> result) {
        if (result.ok()) {
          log.log("native.config.serverRefresh.ok");
        } else {
          log.log("native.config.serverRefresh.error: " + result.error().domain() + ":" +
                  std::to_string(result.error().code()));
        }
      });
    });
  });
}

}  // namespace omra
