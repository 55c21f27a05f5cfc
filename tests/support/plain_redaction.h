#pragma once
// The redaction chain applied the plain way: each step's pattern over the
// whole text with ICU's replaceAll, no shortcuts and no step limit. The
// reference the product's redactURLString must agree with (tests, fuzzing).
#include <string>

namespace omra::test {

std::string plainRedaction(const std::string& text);

}  // namespace omra::test
