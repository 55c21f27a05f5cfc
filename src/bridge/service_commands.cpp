// Service commands: the API base and the relay of the page's requests.
#include "bridge/native_bridge.h"

namespace omra {

void NativeBridge::registerServiceCommands() {}

}  // namespace omra
