#include "logging/redaction.h"

// Interim: the full redaction chain lands with the log component.
namespace omra {

std::string redactURLString(std::string_view text) { return std::string(text); }

std::string safeURLLabel(std::string_view) { return "[remote]"; }

std::string bridgeArgsPreview(const Json&) { return {}; }

}  // namespace omra
