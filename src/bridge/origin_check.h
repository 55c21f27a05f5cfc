#pragma once
// Only the main frame of "vezevure://app/native-shell.html" may talk to the
// native side.
#include "bridge/bridge_message.h"

namespace omra {

bool isTrustedBridgeMessage(const FrameInfo& frame);

}  // namespace omra
