#pragma once
// The log excerpt of a configuration the core refused: the lines around the
// one its YAML error names, with secrets, addresses and group choices
// redacted. Both the configuration (from a subscription) and the core's
// output are outside text: every matcher here runs in one pass and the shown
// lines are shortened before they are read. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace omra {

// A redacted excerpt of the configuration around the line a YAML error names
// ("yaml: line N", or "line N:" under "yaml: unmarshal errors:"), or none.
std::optional<std::string> yamlFailureDiagnostic(std::string_view data, std::string_view detail);

}  // namespace omra
