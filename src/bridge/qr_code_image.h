#pragma once
// The payment QR code the page shows: the text encoded with error correction
// level M, 8 x 8 pixels per module, as a PNG data URL.
#include <optional>
#include <string>
#include <string_view>

namespace omra {

// "data:image/png;base64,..." or nothing when no image can be made.
std::optional<std::string> makeQRCodeDataURL(std::string_view text);

}  // namespace omra
