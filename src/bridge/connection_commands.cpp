// Connection commands: the node list and selection, the live statistics.
#include "bridge/command_adapters.h"
#include "bridge/native_bridge.h"
#include "controller/live_stats.h"
#include "controller/node_selection.h"

namespace omra {

void NativeBridge::registerConnectionCommands() {
  setCommand("getServers", [this](const Json&, CommandReply reply) {
    nodeSelection_->getServers(
        [reply = std::move(reply)](Json servers) mutable { std::move(reply).resolve(std::move(servers)); });
  });
  setCommand("setProxy", [this](const Json& args, CommandReply reply) {
    nodeSelection_->setProxy(args, replyWithResult(std::move(reply)));
  });
  setCommand("getLiveStats", [this](const Json&, CommandReply reply) {
    liveStats_->getLiveStats(
        [reply = std::move(reply)](Json snapshot) mutable { std::move(reply).resolve(std::move(snapshot)); });
  });
}

}  // namespace omra
