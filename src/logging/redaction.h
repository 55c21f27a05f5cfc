#pragma once
// Redaction of everything that may reach the log.
#include <string>
#include <string_view>

#include "base/json.h"

namespace omra {

// The redaction chain applied to every log line.
std::string redactURLString(std::string_view text);
// A label for a URL that keeps no secret, host, port or query.
std::string safeURLLabel(std::string_view text);
// A short redacted text of bridge arguments (at most 500 characters).
std::string bridgeArgsPreview(const Json& args);

}  // namespace omra
