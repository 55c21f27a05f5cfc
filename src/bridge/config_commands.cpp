// Configuration commands: building the core's configuration from the stored
// subscription.
#include "bridge/native_bridge.h"
#include "config/stored_subscription.h"

namespace omra {

void NativeBridge::registerConfigCommands() {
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

}  // namespace omra
