#pragma once
// Group types the core no longer has. A subscription that still uses one is
// refused before the core sees it, with words that say which group and why,
// instead of the core's own refusal followed by a rollback.
#include <string_view>

namespace omra {

// Throws an Error (code 40, "subscription uses a removed relay group: ...")
// naming the first `relay` group of the text's proxy-groups section; returns
// for a text without one.
void refuseRemovedGroupTypes(std::string_view text);

}  // namespace omra
