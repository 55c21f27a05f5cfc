#pragma once
// A script message from the page, as the web-view platform hands it over.
#include <optional>
#include <string>

#include "base/json.h"

namespace omra {

struct FrameInfo {
  bool mainFrame = false;
  std::optional<std::string> requestURL;  // the URL of the frame's request
  std::string originProtocol;             // the security origin, e.g. "vezevure"
  std::string originHost;
};

struct BridgeMessage {
  std::string handlerName;  // "nativeBridge" or "nativeLog"
  Json body;
  FrameInfo frame;
  // Set when intake refused the body (message_intake.h); `body` then holds
  // at most the call id, and the call is answered with this rejection.
  std::optional<std::string> rejection = std::nullopt;
};

}  // namespace omra
