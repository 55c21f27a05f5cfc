#pragma once
// Reading the page's call arguments, and describing a call for the log
// without any value that may carry a secret.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace omra {

// A flag argument: booleans, {"enabled"|"openAtLogin"|"autoLaunch": bool}, or
// words like "yes"/"on"/"开启". Anything else is false.
bool boolArg(const Json& value);

// The first argument, or null when there is none.
const Json& firstArg(const Json& args);

// The one-line description of a call written to the log. `panelAddress`: the
// subscription address on record, labelled "[subscription]" whatever its path.
std::string safeBridgeCallDescription(const std::string& name, const Json& args,
                                      std::optional<std::string_view> panelAddress = std::nullopt);

}  // namespace omra
