#pragma once
// The text that goes with an HTTP status in the relay's answers. Pure.
#include <string>

namespace omra {

// The standard reason phrase ("OK", "Not Found", "Service Unavailable"), or the
// class of the status for codes without one ("Client Error").
std::string httpStatusText(long status);

}  // namespace omra
