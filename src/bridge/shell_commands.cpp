// The shell's own commands: start-up values, settings, the page's readiness.
#include "bridge/native_bridge.h"

namespace omra {

void NativeBridge::registerShellCommands() {
  // Turns a producer that takes no arguments into a handler that ignores the page's arguments and
  // resolves with a freshly produced value on each call.
  auto resolveWith = [](auto produce) {
    return [produce](const Json&, CommandReply reply) { std::move(reply).resolve(produce()); };
  };
  setCommand("getBootstrap", resolveWith([this] { return bootstrapPayload(); }));
  setCommand("getAPIBase", resolveWith([] { return Json("native-api://current"); }));
  setCommand("getConfig", resolveWith([this] { return configPayload(); }));
  setCommand("getSettings", resolveWith([this] { return settings_.readSettings(); }));
  setCommand("pageReady", [this](const Json&, CommandReply reply) {
    // The readiness callback is optional; the page is answered true whether or not one is set.
    if (pageReadyHandler_) pageReadyHandler_();
    std::move(reply).resolve(true);
  });
}

}  // namespace omra
