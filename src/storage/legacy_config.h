#pragma once
// Pieces of the older configuration formats that are still read: the
// plausibility test for configuration text and the byte-wise scrambling of
// "OMRA1" envelopes.
#include <string>
#include <string_view>

namespace omra {

// The two fixed seeds of the legacy scrambling key, tried in this order.
inline constexpr std::string_view kLegacySeedFirst = "eugy-zgobyq-222";
inline constexpr std::string_view kLegacySeedSecond = "ydjw-gvoqjy-invcls-376";

// Valid UTF-8 whose lower-cased text contains "proxies:", "proxy-groups:",
// "mixed-port:" or "external-controller:".
bool isPlausibleConfigData(std::string_view data);

// XOR of byte i with (31 * i + K[i mod |K|]) mod 256, where K is
// keyPrefix + ":" + loginName in UTF-8. Its own inverse; same length out.
std::string legacyTransformConfigData(std::string_view data, std::string_view keyPrefix, std::string_view loginName);

// The login name of the user running the process ("" when unknown).
std::string currentLoginName();

}  // namespace omra
