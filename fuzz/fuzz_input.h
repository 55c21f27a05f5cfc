#pragma once
// Helpers shared by the fuzz targets: the input as text, JSON within the
// nesting the bridge accepts, and a failed property that stops the fuzzer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_scan.h"

namespace omra::fuzz {

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input as a JSON value, when it is one of at most 64 levels.
inline std::optional<Json> json(std::string_view input) {
  if (jsonNestingDepth(input, 64) > 64) return std::nullopt;
  Json value = Json::parse(input, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// A property that must hold for every input.
inline void require(bool holds, const char* what, std::string_view detail = {}) {
  if (holds) return;
  const std::string shown(detail);
  std::fprintf(stderr, "property failed: %s\n%s\n", what, shown.c_str());
  std::abort();
}

}  // namespace omra::fuzz
