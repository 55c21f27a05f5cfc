#pragma once
// Unicode-aware text helpers (ICU underneath).
#include <string>
#include <string_view>
#include <vector>

namespace omra {

// The pieces between each `separator` (n separators give n + 1 pieces).
std::vector<std::string_view> splitOn(std::string_view text, char separator);

// Full Unicode lower-casing (root locale).
std::string toLowerCase(std::string_view text);
std::string toUpperCase(std::string_view text);

// Removes Unicode white space and line breaks from both ends.
std::string trimWhitespaceAndNewlines(std::string_view text);
// Removes them from the start only (no copy).
std::string_view trimLeadingWhitespaceAndNewlines(std::string_view text);
// Removes the characters `trimmed` picks from both ends (the text read as UTF-8).
std::string trimCharacters(std::string_view text, bool (*trimmed)(char32_t));

// Number of user-perceived characters (extended grapheme clusters).
size_t graphemeCount(std::string_view text);
// The first `count` user-perceived characters of the text.
std::string graphemePrefix(std::string_view text, size_t count);
// The last `count` user-perceived characters of the text.
std::string graphemeSuffix(std::string_view text, size_t count);

}  // namespace omra
