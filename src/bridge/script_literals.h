#pragma once
// Turning native values into text that can be pasted into a script evaluated in
// the page. Pure functions; they never fail (an unrenderable value is "null").
#include <string>
#include <string_view>

#include "base/json.h"

namespace omra {

// Any value as a script literal: strings quoted and escaped, booleans as
// true/false, integers without fraction, containers as compact JSON.
std::string jsonLiteral(const Json& value);

// A quoted, escaped script string. Invalid UTF-8 bytes become U+FFFD.
std::string jsStringLiteral(std::string_view text);

// A script literal rendered ahead of time (the node list is rendered straight
// from the controller's answer, without a JSON tree); put into the page as is.
struct ScriptLiteral {
  std::string text;
};


}  // namespace omra
