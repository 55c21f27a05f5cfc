#pragma once
// The facts the web-process extension reports about the frame that posted a
// script message, turned into the bridge's FrameInfo.
#include <optional>
#include <string>

#include "bridge/bridge_message.h"

namespace omra {

// `origin` is the serialized security origin of the frame's document, as
// `self.origin` gives it ("vezevure://app", "https://host:8443", "null").
FrameInfo frameInfoFromFacts(bool mainFrame, std::optional<std::string> uri, const std::string& origin);

}  // namespace omra
