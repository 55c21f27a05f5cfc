#pragma once
// The core's routing mode: "rule", "global" or "direct".
#include <optional>
#include <string>
#include <string_view>

namespace omra {

// Maps a mode word of any supported language to the core's mode name, or nothing.
std::optional<std::string> normalizedMihomoMode(std::optional<std::string_view> value);

}  // namespace omra
