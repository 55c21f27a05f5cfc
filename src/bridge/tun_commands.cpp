// The TUN switch: "setTun".
#include "bridge/call_arguments.h"
#include "bridge/command_adapters.h"
#include "bridge/native_bridge.h"
#include "controller/node_selection.h"
#include "core/tun_mode.h"
#include "logging/diagnostic_log.h"

namespace omra {

void NativeBridge::registerTunCommands() {
  // TunMode gets a hook instead of the node selection itself; the hook reapplies the last selected
  // proxy when needed.
  tunMode_ = std::make_unique<TunMode>(TunMode::Parts{
      *scheduler_, *coreLifecycle_, *controller_, *privilegedSignals_, *storedSubscription_, *runtimeConfig_,
      settings_, locations_, *log_,
      [this](Completion<> done) { nodeSelection_->reapplyLastSelectedProxyIfNeeded(std::move(done)); }});
  setCommand("setTun", [this](const Json& args, CommandReply reply) {
    // Only the first argument is read, converted by boolArg; any further arguments are ignored.
    tunMode_->setTun(boolArg(firstArg(args)), replyWithResult(std::move(reply)));
  });
}

}  // namespace omra
