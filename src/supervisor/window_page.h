#pragma once
// The page in the window process, as the bridge sees it: answers travel over
// the link. One per window process, so an answer to a call of a window that
// has gone is dropped and never reaches the next window's page.
#include <optional>

#include "base/json.h"
#include "bridge/bridge_message.h"
#include "bridge/page_host.h"
#include "supervisor/window_process.h"

namespace omra {

class WindowPage final : public PageHost {
 public:
  explicit WindowPage(WindowProcess& window) : window_(window) {}
  void evaluateScript(const std::string& script) override;

 private:
  WindowProcess& window_;
};

// A "message" of the window process as the bridge takes it: the body decoded
// and the frame judged here, from the facts WebKit gave the window process.
// Nothing when the message is not of the link's form.
std::optional<BridgeMessage> bridgeMessageFromLink(const Json& message);

}  // namespace omra
