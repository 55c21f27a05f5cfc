#pragma once
// The redaction chain's shortcuts for text whose characters are ASCII or
// inert (the common case). A non-ASCII character is inert when it can neither
// match an ASCII letter under case-insensitive matching nor \d; other
// characters (such as U+017F or U+212A, which match "s" and "k", or other
// scripts' digits) make the shortcuts unsound, and such text takes the plain
// route: every pattern over the whole text, under a step limit.
//
// A prefilter answers false when the pattern cannot match because a literal it
// needs is missing. A candidate list names every position where a match can
// start; the pattern is then tried anchored at those positions only, which
// gives the same matches as scanning every position. The candidates of the
// address patterns are exact (a match starts there), so each anchored try
// consumes what it scans and the whole step stays linear.
//
// Steps whose pattern needs no backtracking also have a native matcher, used
// on ASCII text instead of ICU: at a candidate start it answers the end of the
// match there (or kNoMatch) and the end of group 1. The differential test and
// the fuzz target check them against the patterns.
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logging/redaction.h"

// Secret-bearing keys of "key: value" and "key=value" text (the key/value step).
#define OMRA_KEY_VALUE_KEYS                                                                                  \
  "password|re_password|passwd|pass|pwd|email_code|email|invite_code|recaptcha_data|token|auth_data|"          \
  "authorization|subscribe_url|subscribeUrl|secret|uuid|private-key|private_key|pre-shared-key|cookie"

namespace omra::redaction {

// The text seen one UTF-16 unit per byte: `text` has inert characters as 0x7F
// (so positions agree with the ICU string), `lowered` is the same in ASCII
// lower case, and `spaces` marks the units \s matches (ASCII or not).
struct View {
  std::string_view lowered;
  std::string_view text;
  std::string_view spaces;  // '1' where \s matches
};
using Prefilter = bool (*)(std::string_view lowered, std::string_view text);
using Candidates = void (*)(const View& view, std::vector<int32_t>& starts);
using NativeMatch = size_t (*)(const View& view, size_t at, size_t& groupEnd);
inline constexpr size_t kNoMatch = std::string_view::npos;

struct StepShortcuts {
  Prefilter mayMatch;
  Candidates candidates = nullptr;  // none: the pattern scans the whole text
  NativeMatch native = nullptr;
};
// One entry per step, in the order of redactionChainSources().
const std::array<StepShortcuts, kRedactionSteps>& stepShortcuts();

// Whether every character of the text is ASCII or inert.
bool allowsShortcuts(const icu::UnicodeString& text);

// The view's strings of a text from its UTF-16 units.
void mirrorUnits(const char16_t* units, size_t length, std::string& plain, std::string& lowered, std::string& spaces);
// The same for ASCII text, from its bytes.
void mirrorASCII(std::string_view text, std::string& plain, std::string& lowered, std::string& spaces);
// The view's strings of ASCII text, appended.
void appendMirrorASCII(std::string_view text, std::string& plain, std::string& lowered, std::string& spaces);

}  // namespace omra::redaction
