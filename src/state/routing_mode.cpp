/*
 * Trims and lowercases the input word and compares it with each table entry in turn, returning the
 * first matching mode's core name; absent or unknown input gives nothing.
 */
#include "state/routing_mode.h"

#include <initializer_list>

#include "base/text.h"

namespace omra {

namespace {

struct ModeWords {
  const char* mode;
  std::initializer_list<std::string_view> words;
};

// Entries are compared with the lowercased input, so they are written in lowercase.
const ModeWords kModes[] = {
    {"global", {"global", "全局", "全局模式", "全域", "全域模式", "global mode", "グローバル", "グローバルモード", "글로벌", "글로벌 모드"}},
    {"rule", {"rule", "规则", "规则模式", "規則", "規則模式", "rule mode", "rules", "ルール", "ルールモード", "규칙", "규칙 모드"}},
    {"direct", {"direct", "直连", "直连模式", "直連", "直連模式", "direct mode", "ダイレクト", "ダイレクトモード", "직접", "직접 모드"}},
};

}  // namespace

// An absent value becomes an empty string, which matches no entry.
std::optional<std::string> normalizedMihomoMode(std::optional<std::string_view> value) {
  const std::string word = toLowerCase(trimWhitespaceAndNewlines(value.value_or("")));
  for (const auto& mode : kModes) {
    for (std::string_view candidate : mode.words) {
      if (word == candidate) return std::string(mode.mode);
    }
  }
  return std::nullopt;
}

}  // namespace omra
