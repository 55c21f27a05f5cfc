// Desktop services the page asks for.
#include "bridge/call_arguments.h"
#include "bridge/native_bridge.h"
#include "bridge/qr_code_image.h"

namespace omra {

namespace {
constexpr size_t kMaxQRCodeTextBytes = 8192;
}

void NativeBridge::registerDesktopCommands() {
  setCommand("makeQRCode", [](const Json& args, CommandReply reply) {
    const Json& text = firstArg(args);
    if (text.is_string()) {
      const auto& value = text.get_ref<const std::string&>();
      if (!value.empty() && value.size() <= kMaxQRCodeTextBytes) {
        if (auto image = makeQRCodeDataURL(value)) {
          std::move(reply).resolve(*image);
          return;
        }
      }
    }
    std::move(reply).reject(bridgeError(22, "unable to create payment QR code"));
  });
}

}  // namespace omra
