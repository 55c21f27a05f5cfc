/*
 * Connects the bridge's page to the window link: scripts leave as link messages of type kScript,
 * and link "message" objects come back as BridgeMessages. bridgeMessageFromLink needs a string
 * handler, a string body and a boolean mainFrame; lacking any of these it returns nothing.
 */
#include "supervisor/window_page.h"

#include "bridge/message_intake.h"
#include "shell/frame_facts.h"
#include "window_link/window_messages.h"

namespace omra {

void WindowPage::evaluateScript(const std::string& script) {
  window_.send(Json{{"type", window_link::kScript}, {"script", script}});
}

std::optional<BridgeMessage> bridgeMessageFromLink(const Json& message) {
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto handler = text("handler");
  const auto body = text("body");
  auto mainFrame = message.find("mainFrame");
  if (!handler || !body || mainFrame == message.end() || !mainFrame->is_boolean()) return std::nullopt;

  BridgeMessage bridgeMessage;
  bridgeMessage.handlerName = *handler;
  // When the window process reports an unserializableId, the body text is ignored and a rejection
  // body built from that id is used instead.
  if (const auto unserializableId = text("unserializableId")) {
    bridgeMessage.body = rejectedBody(*unserializableId);
    bridgeMessage.rejection = kMessageUnreadable;
  } else {
    DecodedBody decoded = decodeMessageBody(*body);
    bridgeMessage.body = std::move(decoded.body);
    bridgeMessage.rejection = std::move(decoded.rejection);
  }
  // A non-string or missing origin becomes the text "null"; url is passed on as absent in that
  // case.
  bridgeMessage.frame = frameInfoFromFacts(mainFrame->get<bool>(), text("url"), text("origin").value_or("null"));
  return bridgeMessage;
}

}  // namespace omra
