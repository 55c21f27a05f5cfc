// Service commands: the API base and the relay of the page's requests.
#include "bridge/command_adapters.h"
#include "bridge/native_bridge.h"
#include "service/remote_config.h"
#include "service/request_relay.h"
#include "service/restricted_session.h"

namespace omra {

void NativeBridge::registerServiceCommands() {
  // The relay gets a callback instead of a group value, so each request reads the group selected
  // at that moment.
  relay_ = std::make_unique<RequestRelay>(RequestRelay::Parts{*restrictedSessions_, networkTrust_, *subscriptionSource_,
                                                              settings_, *controller_, *scheduler_, log(),
                                                              [this] { return selection_.get().group; }});

  setCommand("fetchRemoteConfig", [this](const Json&, CommandReply reply) {
    // The restricted session is looked up each time the page asks, and the page is answered with
    // the fetched result or the error.
    fetchRemoteConfig(*restrictedSessions_->restrictedSession(), networkTrust_, log(),
                      replyWithResult(std::move(reply)));
  });
  // The page's arguments go to the relay unchanged.
  setCommand("httpRequest", [this](const Json& args, CommandReply reply) {
    relay_->httpRequest(args, replyWithResult(std::move(reply)));
  });
}

}  // namespace omra
