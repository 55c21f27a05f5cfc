#pragma once
// Minimal UTF-8 walking and writing. Anything that needs Unicode properties
// (character classes, grapheme clusters, collation) goes through ICU instead.
#include <string>
#include <string_view>

namespace omra {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

void appendUtf8(std::string& out, char32_t scalar);
bool isValidUtf8(std::string_view text);

// Calls fn(char32_t) for every scalar; each invalid byte yields U+FFFD.
template <class Fn>
void forEachScalar(std::string_view text, Fn&& fn);

// Decodes one scalar at `pos`, advancing it; invalid input yields U+FFFD and
// advances one byte.
char32_t decodeUtf8(std::string_view text, size_t& pos);

template <class Fn>
void forEachScalar(std::string_view text, Fn&& fn) {
  size_t pos = 0;
  while (pos < text.size()) fn(decodeUtf8(text, pos));
}

}  // namespace omra
