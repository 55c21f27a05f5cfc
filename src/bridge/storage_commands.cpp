// The page's credential vault.
#include "bridge/command_adapters.h"
#include "bridge/native_bridge.h"
#include "storage/protected_storage.h"

namespace omra {

void NativeBridge::registerStorageCommands() {
  // Each vault command hands the page's raw arguments straight to protected storage, and the
  // synchronous adapter turns the result into the reply.
  setCommand("secureGet", synchronousCommand([this](const Json& args) { return storage_->secureGet(args); }));
  setCommand("secureSet", synchronousCommand([this](const Json& args) { return storage_->secureSet(args); }));
  setCommand("secureRemove", synchronousCommand([this](const Json& args) { return storage_->secureRemove(args); }));
}

}  // namespace omra
