/*
 * Scans JSON text byte by byte without building a value, skipping the contents of strings so that
 * brackets or quotes inside them never count as structure.
 */
#include "base/json_scan.h"

namespace omra {

size_t skipJsonString(std::string_view text, size_t at) {
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

size_t jsonNestingDepth(std::string_view text, size_t limit) {
  size_t depth = 0;
  size_t deepest = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = skipJsonString(text, i);
      if (i == std::string_view::npos) break;
      // Steps back one so the loop's increment lands on the byte just after the closing quote; an
      // unterminated string ends the scan above with the depth reached so far.
      --i;
    } else if (c == '{' || c == '[') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return limit + 1;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace omra
