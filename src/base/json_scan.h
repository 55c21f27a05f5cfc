#pragma once
// Structural scans of JSON text that never build a value: safe on any input,
// iterative, linear in the text. Pure; any thread.
#include <cstddef>
#include <string_view>

namespace omra {

// The deepest nesting of arrays and objects in a JSON text (strings skipped);
// the scan stops once it passes `limit` and reports limit + 1.
size_t jsonNestingDepth(std::string_view text, size_t limit);

// Answers of remote services (the panel, the core's controller) nested deeper
// than this are not read as JSON: every walk over a value stays shallow.
inline constexpr size_t kMaxRemoteJsonDepth = 128;

// From the opening quote of a string at `at`: the index after its closing
// quote, or npos when it does not end.
size_t skipJsonString(std::string_view text, size_t at);

}  // namespace omra
