#include "logging/redaction.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include <boost/url/parse.hpp>

#include "base/json_scan.h"
#include "base/text.h"
#include "base/url.h"
#include "state/builtin_endpoints.h"
#include "state/constants.h"

namespace omra {

namespace {

// Shortcuts for text whose characters are ASCII or inert (the common case).
// A non-ASCII character is inert when it can neither match an ASCII letter
// under case-insensitive matching nor \d; other characters (such as U+017F
// or U+212A, which match "s" and "k", or other scripts' digits) make the
// shortcuts unsound, and such text takes the plain route: every pattern over
// the whole text, under a step limit.
//
// `text` mirrors the text one UTF-16 unit per byte, inert characters as 0x7F
// (so positions agree with the ICU string); `lowered` is the same in ASCII
// lower case; `spaces` marks the units \s matches (ASCII or not).
// A prefilter answers false when the pattern cannot match because a literal it
// needs is missing. A candidate list names every position where a match can
// start; the pattern is then tried anchored at those positions only, which
// gives the same matches as scanning every position. The candidates of the
// address patterns are exact (a match starts there), so each anchored try
// consumes what it scans and the whole step stays linear.
struct View {
  std::string_view lowered;
  std::string_view text;
  std::string_view spaces;  // '1' where \s matches
};
using Prefilter = bool (*)(std::string_view lowered, std::string_view text);
using Candidates = void (*)(const View& view, std::vector<int32_t>& starts);

bool has(std::string_view text, std::string_view literal) { return text.find(literal) != std::string_view::npos; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What ICU's \s matches: [\t\n\f\r\p{Z}].
bool isRegexSpace(char16_t unit) {
  if (unit == '\t' || unit == '\n' || unit == '\f' || unit == '\r') return true;
  if (unit < 0x80) return unit == ' ';
  const int8_t type = u_charType(unit);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

void occurrences(std::string_view text, std::string_view literal, std::vector<int32_t>& out) {
  for (size_t at = text.find(literal); at != std::string_view::npos; at = text.find(literal, at + 1)) {
    out.push_back(static_cast<int32_t>(at));
  }
}

// Secret-bearing keys of "key: value" and "key=value" text (the key/value step).
#define OMRA_KEY_VALUE_KEYS                                                                                  \
  "password|re_password|passwd|pass|pwd|email_code|email|invite_code|recaptcha_data|token|auth_data|"          \
  "authorization|subscribe_url|subscribeUrl|secret|uuid|private-key|private_key|pre-shared-key|cookie"
constexpr std::string_view kKeyValueKeys[] = {
    "password", "re_password", "passwd", "pass", "pwd", "email_code", "email", "invite_code", "recaptcha_data",
    "token", "auth_data", "authorization", "subscribe_url", "subscribeurl", "secret", "uuid", "private-key",
    "private_key", "pre-shared-key", "cookie"};
constexpr std::string_view kEncodedKeys[] = {"token", "auth_data", "authorization", "subscribe_url"};

// The keys of kKeyValueKeys by their first letter.
const std::array<std::vector<std::string_view>, 128>& keyValueKeysByFirstLetter() {
  static const auto table = [] {
    std::array<std::vector<std::string_view>, 128> byLetter;
    for (auto key : kKeyValueKeys) byLetter[static_cast<unsigned char>(key.front())].push_back(key);
    return byLetter;
  }();
  return table;
}

// Key/value pairs: a match starts at a key that an optional quote, white
// space and ":" or "=" follow, or at a quote right before such a key.
void keyValueStarts(const View& view, std::vector<int32_t>& starts) {
  const std::string_view lowered = view.lowered;
  const size_t n = lowered.size();
  const auto& byLetter = keyValueKeysByFirstLetter();
  auto separatorFollows = [&](size_t at) {
    if (at < n && (lowered[at] == '"' || lowered[at] == '\'')) ++at;
    while (at < n && view.spaces[at] == '1') ++at;
    return at < n && (lowered[at] == ':' || lowered[at] == '=');
  };
  for (size_t i = 0; i + 1 < n; ++i) {
    const auto letter = static_cast<unsigned char>(lowered[i]);
    if (letter >= byLetter.size()) continue;
    for (auto key : byLetter[letter]) {
      if (key[1] != lowered[i + 1] || lowered.compare(i, key.size(), key) != 0 || !separatorFollows(i + key.size())) {
        continue;
      }
      starts.push_back(static_cast<int32_t>(i));
      if (i > 0 && (view.text[i - 1] == '"' || view.text[i - 1] == '\'')) starts.push_back(static_cast<int32_t>(i - 1));
      break;
    }
  }
}

// Encoded credentials: a match starts at a key that ends right before "%3d".
void encodedKeyStarts(const View& view, std::vector<int32_t>& starts) {
  std::vector<int32_t> encoded;
  occurrences(view.lowered, "%3d", encoded);
  for (int32_t at : encoded) {
    for (auto key : kEncodedKeys) {
      const auto size = static_cast<int32_t>(key.size());
      if (at >= size && view.lowered.substr(static_cast<size_t>(at - size), key.size()) == key) {
        starts.push_back(at - size);
      }
    }
  }
}

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Length of the run of characters of a class starting at `at`, counted up to `cap`.
template <class Predicate>
size_t runLength(std::string_view text, size_t at, size_t cap, Predicate inClass) {
  size_t n = 0;
  while (n < cap && at + n < text.size() && inClass(text[at + n])) ++n;
  return n;
}

// Dotted addresses: a match starts at a digit not preceded by a letter or
// digit, where three groups of one to three digits, each followed by a dot,
// and another digit follow ((?:\d{1,3}\.){3}\d, which needs no backtracking).
void addressStarts(const View& view, std::vector<int32_t>& starts) {
  const std::string_view text = view.text;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!isDigit(text[i]) || (i > 0 && isAlnum(text[i - 1]))) continue;
    size_t at = i;
    bool dotted = true;
    for (int group = 0; group < 3 && dotted; ++group) {
      const size_t digits = runLength(text, at, 4, isDigit);
      dotted = digits >= 1 && digits <= 3 && at + digits < text.size() && text[at + digits] == '.';
      at += digits + 1;
    }
    if (dotted && at < text.size() && isDigit(text[at])) starts.push_back(static_cast<int32_t>(i));
  }
}

// IPv6 addresses: every form begins with "::" or with one to four hex digits
// and a colon, at a character not preceded by a letter, digit, colon or dot.
void ipv6Starts(const View& view, std::vector<int32_t>& starts) {
  const std::string_view text = view.text;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i > 0) {
      const char before = text[i - 1];
      if (isAlnum(before) || before == ':' || before == '.') continue;
    }
    if (text.compare(i, 2, "::") == 0) {
      starts.push_back(static_cast<int32_t>(i));
      continue;
    }
    const size_t digits = runLength(text, i, 5, isHexDigit);
    if (digits >= 1 && digits <= 4 && i + digits < text.size() && text[i + digits] == ':') {
      starts.push_back(static_cast<int32_t>(i));
    }
  }
}

// UUIDs: a match starts eight hex digits before a dash.
void uuidStarts(const View& view, std::vector<int32_t>& starts) {
  const std::string_view text = view.text;
  for (size_t k = text.find('-', 8); k != std::string_view::npos; k = text.find('-', k + 1)) {
    if (runLength(text, k - 8, 8, isHexDigit) == 8) starts.push_back(static_cast<int32_t>(k - 8));
  }
}

// The schemes of share links.
constexpr std::string_view kShareLinkSchemes[] = {"ss",       "ssr",   "vmess", "vless",     "trojan", "hysteria",
                                                  "hysteria2", "hy2",  "tuic",  "socks",     "socks5", "wireguard",
                                                  "anytls",   "snell"};

// Share links: a match starts at a scheme that ends right before "://".
void shareLinkStarts(const View& view, std::vector<int32_t>& starts) {
  const std::string_view lowered = view.lowered;
  for (size_t k = lowered.find("://"); k != std::string_view::npos; k = lowered.find("://", k + 1)) {
    for (auto scheme : kShareLinkSchemes) {
      if (k >= scheme.size() && lowered.compare(k - scheme.size(), scheme.size(), scheme) == 0) {
        starts.push_back(static_cast<int32_t>(k - scheme.size()));
      }
    }
  }
}

// For the patterns "PREFIX [^SEP]* (?:NEEDLE|...) [^SEP]*": the exact starts.
// A prefix occurrence at p, ending at q, starts a match exactly when a needle
// begins in the run of non-separators that starts at q.
template <size_t NeedleCount>
void runWithNeedleStarts(const View& view, std::string_view separators, const std::vector<int32_t>& prefixStarts,
                         const std::vector<size_t>& prefixLengths, const std::string_view (&needles)[NeedleCount],
                         std::vector<int32_t>& starts) {
  const std::string_view lowered = view.lowered;
  const size_t n = lowered.size();
  auto isSeparator = [&](size_t i) {
    return view.spaces[i] == '1' || separators.find(lowered[i]) != std::string_view::npos;
  };
  // The prefix ends in order: the first separator and the first start of
  // each needle at or after an end only move forward, so every character is
  // looked at a bounded number of times.
  std::vector<std::pair<size_t, int32_t>> ends;  // (q, p)
  ends.reserve(prefixStarts.size());
  for (size_t k = 0; k < prefixStarts.size(); ++k) {
    ends.emplace_back(static_cast<size_t>(prefixStarts[k]) + prefixLengths[k], prefixStarts[k]);
  }
  std::sort(ends.begin(), ends.end());
  constexpr size_t kUnknown = std::string_view::npos - 1;
  size_t runEnd = kUnknown;
  std::array<size_t, NeedleCount> needleAt;
  needleAt.fill(kUnknown);
  for (const auto& [q, p] : ends) {
    if (q > n) continue;
    if (runEnd == kUnknown || runEnd < q) {
      runEnd = q;
      while (runEnd < n && !isSeparator(runEnd)) ++runEnd;
    }
    size_t firstNeedle = n;
    for (size_t j = 0; j < NeedleCount; ++j) {
      if (needleAt[j] == kUnknown || needleAt[j] < q) needleAt[j] = std::min(lowered.find(needles[j], q), n);
      firstNeedle = std::min(firstNeedle, needleAt[j]);
    }
    if (firstNeedle < runEnd) starts.push_back(p);
  }
}

// Occurrences of each literal, with their lengths.
void prefixOccurrences(std::string_view lowered, std::initializer_list<std::string_view> literals,
                       std::vector<int32_t>& at, std::vector<size_t>& lengths) {
  for (auto literal : literals) {
    const size_t before = at.size();
    occurrences(lowered, literal, at);
    lengths.resize(at.size(), literal.size());
    (void)before;
  }
}

constexpr std::string_view kStorageNeedles[] = {"oss", kObjectStorageLabel};
constexpr std::string_view kSubscriptionNeedles[] = {"subscribe", "/s/"};

// (https?:)?//[^\s"']*(?:oss|L)[^\s"']*
void storageURLStarts(const View& view, std::vector<int32_t>& starts) {
  std::vector<int32_t> at;
  std::vector<size_t> lengths;
  prefixOccurrences(view.lowered, {"//", "http://", "https://"}, at, lengths);
  runWithNeedleStarts(view, "\"'", at, lengths, kStorageNeedles, starts);
}

// https?%3A%2F%2F[^&\s"']*(?:oss|L)[^&\s"']*
void encodedStorageURLStarts(const View& view, std::vector<int32_t>& starts) {
  std::vector<int32_t> at;
  std::vector<size_t> lengths;
  prefixOccurrences(view.lowered, {"http%3a%2f%2f", "https%3a%2f%2f"}, at, lengths);
  runWithNeedleStarts(view, "&\"'", at, lengths, kStorageNeedles, starts);
}

// https?://[^\s"']*(?:subscribe|/s/)[^\s"']*
void subscriptionURLStarts(const View& view, std::vector<int32_t>& starts) {
  std::vector<int32_t> at;
  std::vector<size_t> lengths;
  prefixOccurrences(view.lowered, {"http://", "https://"}, at, lengths);
  runWithNeedleStarts(view, "\"'", at, lengths, kSubscriptionNeedles, starts);
}

bool isSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || isDigit(c) || c == '+' || c == '.' || c == '-';
}

// ([a-z][a-z0-9+.-]*://): the scheme run ending at each "://" starts at its
// first letter; later letters of the same run give the same match or none.
void userInfoStarts(const View& view, std::vector<int32_t>& starts) {
  const std::string_view lowered = view.lowered;
  std::vector<int32_t> at;
  occurrences(lowered, "://", at);
  for (int32_t k : at) {
    size_t begin = static_cast<size_t>(k);
    while (begin > 0 && isSchemeCharacter(lowered[begin - 1])) --begin;
    while (begin < static_cast<size_t>(k) && !(lowered[begin] >= 'a' && lowered[begin] <= 'z')) ++begin;
    if (begin < static_cast<size_t>(k)) starts.push_back(static_cast<int32_t>(begin));
  }
}

bool isEmailLocalCharacter(char c) {
  return isAlnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}

// [A-Za-z0-9._%+-]{1,64}@...: every position at most 64 local-part characters
// before an "@" (and no other kind between them).
void emailStarts(const View& view, std::vector<int32_t>& starts) {
  const std::string_view text = view.text;
  for (size_t k = text.find('@'); k != std::string_view::npos; k = text.find('@', k + 1)) {
    size_t begin = k;
    while (begin > 0 && k - begin < 64 && isEmailLocalCharacter(text[begin - 1])) --begin;
    for (size_t p = begin; p < k; ++p) starts.push_back(static_cast<int32_t>(p));
  }
}

// Steps whose pattern needs no backtracking have a native matcher too, used
// on ASCII text instead of ICU: at a candidate start it answers the end of the
// match there (or npos) and the end of group 1. The differential test checks
// them against the patterns.
using NativeMatch = size_t (*)(const View& view, size_t at, size_t& groupEnd);
constexpr size_t kNoMatch = std::string_view::npos;

// The first character at or after `at` that is white space or one of `stops`.
size_t runEndAt(const View& view, size_t at, std::string_view stops) {
  while (at < view.text.size() && view.spaces[at] != '1' && stops.find(view.text[at]) == std::string_view::npos) ++at;
  return at;
}

// "(https?:)?//RUN" or "https?://RUN", where RUN holds one of `needles`: the
// match runs to the end of the run.
template <size_t NeedleCount>
size_t urlRunMatch(const View& view, size_t at, bool bareSlashes, const std::string_view (&needles)[NeedleCount]) {
  const std::string_view lowered = view.lowered;
  size_t q = kNoMatch;
  for (std::string_view prefix : {"https://", "http://", "//"}) {
    if (!bareSlashes && prefix == "//") break;
    if (lowered.compare(at, prefix.size(), prefix) == 0) {
      q = at + prefix.size();
      break;
    }
  }
  if (q == kNoMatch) return kNoMatch;
  const size_t end = runEndAt(view, q, "\"'");
  for (auto needle : needles) {
    const size_t found = lowered.find(needle, q);
    if (found != std::string_view::npos && found < end) return end;
  }
  return kNoMatch;
}

// (https?:)?//[^\s"']*(?:oss|L)[^\s"']*
size_t storageURLMatch(const View& view, size_t at, size_t&) { return urlRunMatch(view, at, true, kStorageNeedles); }

// https?://[^\s"']*(?:subscribe|/s/)[^\s"']*
size_t subscriptionURLMatch(const View& view, size_t at, size_t&) {
  return urlRunMatch(view, at, false, kSubscriptionNeedles);
}

// LITERAL[^&#\s]+
template <const std::string_view& Literal>
size_t parameterMatch(const View& view, size_t at, size_t&) {
  if (view.text.compare(at, Literal.size(), Literal) != 0) return kNoMatch;
  const size_t end = runEndAt(view, at + Literal.size(), "&#");
  return end > at + Literal.size() ? end : kNoMatch;
}
constexpr std::string_view kTokenParameter = "token=";
constexpr std::string_view kVerifyParameter = "verify=";

// The end of the run of characters of `allowed` (and ASCII letters and digits) from `at`.
size_t classRunEnd(std::string_view text, size_t at, std::string_view allowed) {
  while (at < text.size() && (isAlnum(text[at]) || allowed.find(text[at]) != std::string_view::npos)) ++at;
  return at;
}

// /s/[A-Za-z0-9._~-]+
size_t shortLinkMatch(const View& view, size_t at, size_t&) {
  if (view.text.compare(at, 3, "/s/") != 0) return kNoMatch;
  const size_t end = classRunEnd(view.text, at + 3, "._~-");
  return end > at + 3 ? end : kNoMatch;
}

// (?i)(Bearer\s+)[A-Za-z0-9._~+\-/=]+
size_t bearerMatch(const View& view, size_t at, size_t& groupEnd) {
  if (view.lowered.compare(at, 6, "bearer") != 0) return kNoMatch;
  size_t token = at + 6;
  while (token < view.text.size() && view.spaces[token] == '1') ++token;
  if (token == at + 6) return kNoMatch;
  const size_t end = classRunEnd(view.text, token, "._~+-/=");
  if (end == token) return kNoMatch;
  groupEnd = token;
  return end;
}

// (?<![A-Za-z0-9])(?:\d{1,3}\.){3}\d{1,3}(?::\d+)? (the look-behind is the candidates')
size_t addressMatch(const View& view, size_t at, size_t&) {
  const std::string_view text = view.text;
  for (int group = 0; group < 3; ++group) {
    const size_t digits = runLength(text, at, 4, isDigit);
    if (digits < 1 || digits > 3 || at + digits >= text.size() || text[at + digits] != '.') return kNoMatch;
    at += digits + 1;
  }
  const size_t digits = runLength(text, at, 3, isDigit);
  if (digits == 0) return kNoMatch;
  at += digits;
  if (at + 1 < text.size() && text[at] == ':' && isDigit(text[at + 1])) {
    at += 1 + runLength(text, at + 1, text.size(), isDigit);
  }
  return at;
}

bool isQuote(char c) { return c == '"' || c == '\''; }

// The key/value step at one key: the end of its match (and of group 1), or npos.
// Only one way through the pattern can match: the optional quotes are taken
// when present, and the spaces around the separator all go to \s*.
size_t keyValueMatchAfterKey(const View& view, size_t keyEnd, size_t& groupEnd) {
  const std::string_view text = view.text;
  const size_t n = text.size();
  size_t at = keyEnd;
  if (at < n && isQuote(text[at])) ++at;
  while (at < n && view.spaces[at] == '1') ++at;
  if (at >= n || (text[at] != ':' && text[at] != '=')) return kNoMatch;
  ++at;
  while (at < n && view.spaces[at] == '1') ++at;
  size_t end = at;
  if (at < n && isQuote(text[at])) {
    // A quoted value runs to its closing quote or the line's end.
    const char quote = text[at];
    end = ++at;
    while (end < n && text[end] != quote && text[end] != '\r' && text[end] != '\n') ++end;
  } else {
    end = runEndAt(view, at, "&,;\"'}");
  }
  if (end == at) return kNoMatch;
  groupEnd = at;
  return end;
}

// (["']?(?:KEYS)["']?\s*[:=]\s*["']?)(?:(?<=")[^"\r\n]+|(?<=')[^'\r\n]+|[^&\s,;"'}]+): the keys
// are tried in the pattern's order.
size_t keyValueMatch(const View& view, size_t at, size_t& groupEnd) {
  if (at < view.text.size() && isQuote(view.text[at])) ++at;
  for (auto key : kKeyValueKeys) {
    if (view.lowered.compare(at, key.size(), key) != 0) continue;
    const size_t end = keyValueMatchAfterKey(view, at + key.size(), groupEnd);
    if (end != kNoMatch) return end;
  }
  return kNoMatch;
}

// Where a literal occurs: the candidates of the steps that begin with it.
template <const std::string_view& Literal, bool Lowered>
void literalStarts(const View& view, std::vector<int32_t>& starts) {
  occurrences(Lowered ? view.lowered : view.text, Literal, starts);
}
constexpr std::string_view kShortLinkLiteral = "/s/";
constexpr std::string_view kBearerLiteral = "bearer";

struct Replacement {
  std::unique_ptr<icu::RegexPattern> pattern;
  icu::UnicodeString with;
  bool withGroup;  // the replacement is group 1 followed by `with`
  Prefilter mayMatch;
  Candidates candidates;
  size_t index;  // position in the chain
  NativeMatch native;
  std::string withText;  // `with` in UTF-8
};

bool always(std::string_view, std::string_view) { return true; }

// The chain, in the order it is applied. Compiled once; a compiled pattern is
// immutable and shared by all threads, each call makes its own matchers.
std::vector<Replacement> compileChain() {
  const auto sources = redactionChainSources();
  // Prefilters and candidate lists of the steps, in the order of the sources.
  struct Shortcut {
    Prefilter mayMatch;
    Candidates candidates = nullptr;
    NativeMatch native = nullptr;
  };
  const std::array<Shortcut, 18> shortcuts{{
      {[](std::string_view lowered, std::string_view) {
         return has(lowered, "//") && (has(lowered, "oss") || has(lowered, kObjectStorageLabel));
       },
       storageURLStarts, storageURLMatch},
      {[](std::string_view lowered, std::string_view) { return has(lowered, "%3a%2f%2f"); }, encodedStorageURLStarts},
      {[](std::string_view lowered, std::string_view) { return has(lowered, "oss"); }},
      {[](std::string_view lowered, std::string_view) { return has(lowered, "://"); }, shareLinkStarts},
      {[](std::string_view, std::string_view text) { return has(text, kTokenParameter); },
       literalStarts<kTokenParameter, false>, parameterMatch<kTokenParameter>},
      {[](std::string_view, std::string_view text) { return has(text, kVerifyParameter); },
       literalStarts<kVerifyParameter, false>, parameterMatch<kVerifyParameter>},
      {[](std::string_view, std::string_view text) { return has(text, kShortLinkLiteral); },
       literalStarts<kShortLinkLiteral, false>, shortLinkMatch},
      {[](std::string_view lowered, std::string_view) {
         return has(lowered, "://") && (has(lowered, "subscribe") || has(lowered, "/s/"));
       },
       subscriptionURLStarts, subscriptionURLMatch},
      {[](std::string_view lowered, std::string_view) { return has(lowered, "://") && has(lowered, "@"); },
       userInfoStarts},
      {[](std::string_view lowered, std::string_view) { return has(lowered, kBearerLiteral); },
       literalStarts<kBearerLiteral, true>, bearerMatch},
      {[](std::string_view lowered, std::string_view) { return has(lowered, "basic"); }},
      {[](std::string_view lowered, std::string_view) { return has(lowered, "cookie"); }},
      {always, keyValueStarts, keyValueMatch},
      {[](std::string_view lowered, std::string_view) { return has(lowered, "%3d"); }, encodedKeyStarts},
      {[](std::string_view, std::string_view text) { return has(text, "-"); }, uuidStarts},
      {[](std::string_view, std::string_view text) { return has(text, "@"); }, emailStarts},
      {always, addressStarts, addressMatch},
      {[](std::string_view, std::string_view text) { return has(text, ":"); }, ipv6Starts},
  }};
  static_assert(std::tuple_size_v<decltype(shortcuts)> == kRedactionSteps);
  std::vector<Replacement> chain;
  for (size_t i = 0; i < sources.size(); ++i) {
    const auto& source = sources[i];
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(source.pattern), source.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0,
        parseError, status));
    if (U_FAILURE(status) || !pattern) {
      // Without the whole chain nothing may be logged; callers drop the line.
      throw std::logic_error("redaction pattern does not compile: " + source.pattern);
    }
    std::string_view with = source.replacement;
    const bool withGroup = with.starts_with("$1");
    if (withGroup) with.remove_prefix(2);
    chain.push_back({std::move(pattern),
                     icu::UnicodeString::fromUTF8(icu::StringPiece(with.data(), static_cast<int32_t>(with.size()))),
                     withGroup, shortcuts[i].mayMatch, shortcuts[i].candidates, i, shortcuts[i].native,
                     std::string(with)});
  }
  return chain;
}

}  // namespace

const std::array<RedactionStep, kRedactionSteps>& redactionChainSources() {
  static const std::array<RedactionStep, kRedactionSteps> steps = [] {
    const std::string label = kObjectStorageLabel;
    const std::string hex = "[0-9A-Fa-f]";
    const std::string group = hex + "{1,4}";
    return std::array<RedactionStep, kRedactionSteps>{{
        {R"re((https?:)?//[^\s"']*(?:oss|)re" + label + R"re()[^\s"']*)re", true, "[remote-config]"},
        {R"re(https?%3A%2F%2F[^&\s"']*(?:oss|)re" + label + R"re()[^&\s"']*)re", true, "[remote-config]"},
        {R"re(\boss\b)re", true, "remote-config"},
        // Share links carry a node's address and credentials in one text.
        {R"re((?i)\b(?:ss|ssr|vmess|vless|trojan|hysteria|hysteria2|hy2|tuic|socks|socks5|wireguard|anytls|snell)://[^\s"'<>]*)re",
         false, "[share-link]"},
        {R"re(token=[^&#\s]+)re", false, "token=***"},
        {R"re(verify=[^&#\s]+)re", false, "verify=***"},
        {R"re(/s/[A-Za-z0-9._~-]+)re", false, "/s/***"},
        {R"re(https?://[^\s\"']*(?:subscribe|/s/)[^\s\"']*)re", true, "[subscription]"},
        {R"re((?i)([a-z][a-z0-9+.\-]*://)[^\s/?#@"'<>]+@)re", false, "$1***@"},
        {R"re((?i)(Bearer\s+)[A-Za-z0-9._~+\-/=]+)re", false, "$1***"},
        {R"re((?i)(\bBasic\s+)[A-Za-z0-9._~+\-/=]+)re", false, "$1***"},
        {R"re((?i)(cookie[ \t]*:[ \t]*)[^\r\n]+)re", false, "$1***"},
        {R"re((?i)(["']?(?:)re" OMRA_KEY_VALUE_KEYS R"re()["']?\s*[:=]\s*["']?)(?:(?<=")[^"\r\n]+|(?<=')[^'\r\n]+|[^&\s,;"'}]+))re",
         false, "$1***"},
        {R"re((?i)(?:token|auth_data|authorization|subscribe_url)%3D[^&\s\"']+)re", false, "credential%3D***"},
        {"(?<![0-9A-Fa-f])" + hex + "{8}-" + hex + "{4}-" + hex + "{4}-" + hex + "{4}-" + hex + "{12}(?![0-9A-Fa-f])",
         false, "[uuid]"},
        {R"re([A-Za-z0-9._%+\-]{1,64}@[A-Za-z0-9\-]++(?:\.[A-Za-z0-9\-]++)+)re", false, "[email]"},
        {R"re((?<![A-Za-z0-9])(?:\d{1,3}\.){3}\d{1,3}(?::\d+)?)re", false, "[remote-host]"},
        {"(?<![0-9A-Za-z:.])(?:(?:" + group + ":){7}" + group + "|" + group + "(?::" + group + "){0,6}::(?:" + group +
             "(?::" + group + "){0,6})?|::" + group + "(?::" + group + "){0,6})(?![0-9A-Za-z:])",
         false, "[remote-host]"},
    }};
  }();
  return steps;
}

namespace {

const std::vector<Replacement>& redactionChain() {
  static const std::vector<Replacement> chain = compileChain();
  return chain;
}

std::string lower(std::string_view text) { return toLowerCase(text); }

const std::array<std::string_view, 25> kSensitiveKeys = {
    "token",       "auth_data",   "authorization", "subscribe_url", "subscribeurl",   "subscription_url", "password",
    "re_password", "repassword",  "passwd",        "pass",          "pwd",            "email_code",       "invite_code",
    "recaptcha_data", "secret",   "uuid",          "private_key",   "pre_shared_key", "cookie",           "set_cookie",
    "email",       "access_token", "refresh_token", "auth"};

bool isSensitiveKey(const std::string& key) {
  std::string normalized = lower(key);
  for (char& c : normalized) {
    if (c == '-') c = '_';
  }
  for (auto sensitive : kSensitiveKeys) {
    if (normalized == sensitive) return true;
  }
  return false;
}

// Readable rendering of a value that cannot be written as strict JSON.
std::string renderAsText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

namespace {

// A match ran past its step limit: the text is not logged.
struct RedactionTimeout {};

// A matcher of the step on `text`, under the step limit. Each thread keeps one
// matcher per step (making one costs more than most matches): the lease
// points it back at an empty text when it ends, so no matcher outlives the
// text it reads.
class MatcherLease {
 public:
  MatcherLease(const Replacement& step, const icu::UnicodeString& text) {
    thread_local std::array<std::unique_ptr<icu::RegexMatcher>, kRedactionSteps> matchers;
    auto& slot = matchers[step.index];
    UErrorCode status = U_ZERO_ERROR;
    if (!slot) {
      slot.reset(step.pattern->matcher(text, status));
      if (U_FAILURE(status) || !slot) {
        slot.reset();
        throw std::runtime_error("redaction matcher unavailable");
      }
    } else {
      slot->reset(text);
    }
    matcher_ = slot.get();
    matcher_->useTransparentBounds(false);
    matcher_->useAnchoringBounds(true);
    matcher_->setTimeLimit(kRedactionTimeLimit(text.length()), status);
    if (U_FAILURE(status)) throw std::runtime_error("redaction matcher unavailable");
  }
  ~MatcherLease() {
    static const icu::UnicodeString empty;
    matcher_->reset(empty);
  }
  MatcherLease(const MatcherLease&) = delete;
  MatcherLease& operator=(const MatcherLease&) = delete;
  icu::RegexMatcher* operator->() const { return matcher_; }

 private:
  icu::RegexMatcher* matcher_ = nullptr;
};

void checkStatus(UErrorCode status) {
  if (status == U_REGEX_TIME_OUT) throw RedactionTimeout{};
  if (U_FAILURE(status)) throw std::runtime_error("redaction failed");
}

// Every match over the whole text, replaced.
icu::UnicodeString replaceEverywhere(const Replacement& step, const icu::UnicodeString& text, bool& changed) {
  UErrorCode status = U_ZERO_ERROR;
  MatcherLease matcher(step, text);
  icu::UnicodeString out;
  int32_t copied = 0;
  changed = false;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t begin = matcher->start(status);
    const int32_t end = matcher->end(status);
    out.append(text, copied, begin - copied);
    if (step.withGroup) out.append(matcher->group(1, status));
    out.append(step.with);
    copied = end;
    changed = true;
  }
  checkStatus(status);
  if (!changed) return {};
  out.append(text, copied, text.length() - copied);
  return out;
}

// Candidates sorted, each once.
void sortCandidates(std::vector<int32_t>& starts) {
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
}

// The same, trying the pattern anchored at the candidate starts only: the
// leftmost match is found at the first candidate where the pattern matches,
// the next at the first candidate at or after the end of the previous one.
icu::UnicodeString replaceAtCandidates(const Replacement& step, const icu::UnicodeString& text,
                                       std::vector<int32_t>& starts, bool& changed) {
  changed = false;
  if (starts.empty()) return {};
  sortCandidates(starts);
  UErrorCode status = U_ZERO_ERROR;
  MatcherLease matcher(step, text);
  matcher->useTransparentBounds(true);  // look-behind and \b see the text before a candidate
  matcher->useAnchoringBounds(false);
  icu::UnicodeString out;
  int32_t copied = 0;
  for (int32_t candidate : starts) {
    if (candidate < copied) continue;
    matcher->region(candidate, text.length(), status);
    const bool found = matcher->lookingAt(status);
    checkStatus(status);
    if (!found) continue;
    const int32_t end = matcher->end(status);
    if (end <= candidate) continue;  // the chain has no empty matches; never loop on one
    out.append(text, copied, candidate - copied);
    if (step.withGroup) out.append(matcher->group(1, status));
    out.append(step.with);
    copied = end;
    changed = true;
  }
  checkStatus(status);
  if (!changed) return {};
  out.append(text, copied, text.length() - copied);
  return out;
}

// The mirror of ASCII text, appended.
void appendMirrorASCII(std::string_view text, std::string& plain, std::string& lowered, std::string& spaces) {
  for (const char c : text) {
    plain.push_back(c);
    lowered.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    spaces.push_back(isRegexSpace(static_cast<char16_t>(c)) ? '1' : '0');
  }
}

// The same on ASCII text with the step's native matcher. The edited text's
// mirror is assembled with it from the pieces of the old one.
bool replaceNatively(const Replacement& step, const View& view, std::vector<int32_t>& starts, std::string& plain,
                     std::string& lowered, std::string& spaces) {
  sortCandidates(starts);
  const size_t n = view.text.size();
  std::string outPlain;
  std::string outLowered;
  std::string outSpaces;
  auto copy = [&](size_t from, size_t to) {
    outPlain.append(view.text.substr(from, to - from));
    outLowered.append(view.lowered.substr(from, to - from));
    outSpaces.append(view.spaces.substr(from, to - from));
  };
  size_t copied = 0;
  bool changed = false;
  for (int32_t start : starts) {
    const auto candidate = static_cast<size_t>(start);
    if (candidate < copied) continue;
    size_t groupEnd = candidate;
    const size_t end = step.native(view, candidate, groupEnd);
    if (end == kNoMatch || end <= candidate) continue;
    if (!changed) {
      outPlain.reserve(n);
      outLowered.reserve(n);
      outSpaces.reserve(n);
    }
    copy(copied, step.withGroup ? groupEnd : candidate);
    appendMirrorASCII(step.withText, outPlain, outLowered, outSpaces);
    copied = end;
    changed = true;
  }
  if (!changed) return false;
  copy(copied, n);
  plain = std::move(outPlain);
  lowered = std::move(outLowered);
  spaces = std::move(outSpaces);
  return true;
}

}  // namespace

namespace {

constexpr char kInert = 0x7F;

bool isInert(UChar32 c) {
  if (c < 0x80) return false;
  if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER) return false;
  if (u_tolower(c) < 0x80 || u_toupper(c) < 0x80 || u_totitle(c) < 0x80 || u_foldCase(c, U_FOLD_CASE_DEFAULT) < 0x80) {
    return false;
  }
  icu::UnicodeString folded(c);
  folded.foldCase();
  for (int32_t i = 0; i < folded.length(); ++i) {
    if (folded.charAt(i) < 0x80) return false;
  }
  return true;
}

// Whether every character is ASCII or inert.
bool allowsShortcuts(const icu::UnicodeString& text) {
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    if (c >= 0x80 && !isInert(c)) return false;
  }
  return true;
}

}  // namespace

namespace {


// The mirror of a text (see View): `plain`, `lowered` and `spaces` from its
// UTF-16 units.
void mirrorUnits(const char16_t* units, size_t length, std::string& plain, std::string& lowered,
                 std::string& spaces) {
  plain.resize(length);
  lowered.resize(length);
  spaces.resize(length);
  for (size_t i = 0; i < length; ++i) {
    const char16_t unit = units[i];
    const char c = unit < 0x80 ? static_cast<char>(unit) : kInert;
    plain[i] = c;
    lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    spaces[i] = isRegexSpace(unit) ? '1' : '0';
  }
}

// The same for ASCII text, from its bytes.
void mirrorASCII(std::string_view text, std::string& plain, std::string& lowered, std::string& spaces) {
  plain.assign(text);
  lowered.resize(text.size());
  spaces.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    spaces[i] = isRegexSpace(static_cast<char16_t>(c)) ? '1' : '0';
  }
}

std::string redactChain(std::string_view text) {
  const auto& chain = redactionChain();
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // ASCII text is converted for ICU only once a step has a place where it
  // may match: most lines pass the whole chain on their mirror alone.
  icu::UnicodeString current;
  bool converted = false;
  std::string plain;  // ASCII text: the text as it stands
  auto convert = [&] {
    if (converted) return;
    const std::string_view source = ascii ? std::string_view(plain) : text;
    current = icu::UnicodeString::fromUTF8(icu::StringPiece(source.data(), static_cast<int32_t>(source.size())));
    converted = true;
  };
  if (!ascii) convert();
  // Replacements are ASCII and group 1 copies text, so the property holds
  // along the whole chain once it holds for the input.
  const bool shortcuts = ascii || allowsShortcuts(current);
  std::string lowered;
  std::string spaces;
  if (ascii) {
    mirrorASCII(text, plain, lowered, spaces);
  } else if (shortcuts) {
    mirrorUnits(current.getBuffer(), static_cast<size_t>(current.length()), plain, lowered, spaces);
  }
  std::vector<int32_t> starts;
  for (const auto& step : chain) {
    bool changed = false;
    icu::UnicodeString next;
    if (shortcuts && !step.mayMatch(lowered, plain)) continue;
    if (shortcuts && step.candidates) {
      starts.clear();
      const View view{lowered, plain, spaces};
      step.candidates(view, starts);
      if (starts.empty()) continue;
      if (ascii && step.native) {
        if (replaceNatively(step, view, starts, plain, lowered, spaces)) converted = false;
        continue;
      }
      convert();
      next = replaceAtCandidates(step, current, starts, changed);
    } else {
      convert();
      next = replaceEverywhere(step, current, changed);
    }
    if (!changed) continue;
    current = std::move(next);
    if (shortcuts) mirrorUnits(current.getBuffer(), static_cast<size_t>(current.length()), plain, lowered, spaces);
  }
  if (ascii) return plain;
  std::string out;
  current.toUTF8String(out);
  return out;
}

}  // namespace

std::string redactURLString(std::string_view text) {
  try {
    return redactChain(text);
  } catch (const RedactionTimeout&) {
    return kUnredactableText;
  }
}

bool isSubscriptionLikeURL(boost::urls::url_view url) {
  if (lower(url.scheme()) == "omsubscription") return true;
  const std::string path = url.path();
  if (lower(path).find("subscribe") != std::string::npos) return true;
  if (path.rfind("/s/", 0) == 0) return true;
  // An empty query holds no named item; boost.url 1.81 also cannot walk one
  // that a fragment follows ("?#f"), so it is not walked.
  if (url.has_query() && !url.encoded_query().empty()) {
    for (const auto& param : url.params()) {
      if (lower(param.key) == "token") return true;
    }
  }
  return false;
}

bool isOSSConfigURL(boost::urls::url_view url) {
  const std::string referenceText = nativeOSSConfigURL();
  auto reference = parseURL(referenceText);
  if (!reference) return false;
  if (lower(url.scheme()) != "https") return false;
  const bool urlHasHost = hasHost(url);
  if (urlHasHost != hasHost(*reference)) return false;
  if (urlHasHost && lower(url.host_address()) != lower(reference->host_address())) return false;
  const bool urlHasPort = hasPort(url);
  if (urlHasPort != hasPort(*reference)) return false;
  if (urlHasPort && url.port_number() != reference->port_number()) return false;
  return url.path() == reference->path();
}

bool isLoopbackControllerURL(boost::urls::url_view url) {
  const std::string host = hasHost(url) ? lower(url.host_address()) : std::string();
  if (host != "127.0.0.1" && host != "localhost") return false;
  if (lower(url.scheme()) != "http") return false;
  return hasPort(url) && url.port_number() == controllerPort;
}

std::string safeURLLabel(std::string_view text) {
  auto url = parseURL(text);
  if (!url) return "[invalid-url]";
  if (isSubscriptionLikeURL(*url)) return "[subscription]";
  if (isOSSConfigURL(*url)) return "[remote-config]";
  const std::string path = url->path();
  if (isLoopbackControllerURL(*url)) return "[controller]" + path;
  if (path.rfind("/api/", 0) == 0) return "[api]" + path;
  return "[remote]";
}

Json redactJSON(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) {
      out[key] = isSensitiveKey(key) ? Json("***") : redactJSON(member);
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(redactJSON(element));
    return out;
  }
  if (value.is_string()) return redactURLString(value.get_ref<const std::string&>());
  return value;
}

Json redactURLs(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) out[key] = redactURLs(member);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(redactURLs(element));
    return out;
  }
  if (value.is_string()) return redactURLString(value.get_ref<const std::string&>());
  return value;
}

namespace {

constexpr size_t kPreviewNesting = 64;

// The first `limit` bytes of a text, ending on a character boundary.
std::string_view byteCut(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// At most `limit` user-perceived characters, looking at no more of the text
// than such a prefix can hold.
std::string characterCut(std::string_view text, size_t limit) {
  return graphemePrefix(byteCut(text, limit * 32), limit);
}

// A copy cut for a preview of `limit` characters before anything is redacted:
// every string and key at most `limit` characters, members left out once the
// copy holds about `limit` characters, nesting past kPreviewNesting dropped.
// Redaction then never sees more than a preview can show.
Json previewCut(const Json& value, size_t limit, size_t& budget, size_t depth = 0) {
  if (value.is_string()) {
    std::string cut = characterCut(value.get_ref<const std::string&>(), limit);
    budget -= std::min(budget, cut.size() + 2);
    return cut;
  }
  if (!value.is_structured()) {
    budget -= std::min<size_t>(budget, 8);
    return value;
  }
  if (depth >= kPreviewNesting) return nullptr;
  Json out = value.is_object() ? Json::object() : Json::array();
  for (auto it = value.begin(); it != value.end() && budget > 0; ++it) {
    if (value.is_object()) {
      std::string key = characterCut(it.key(), limit);
      budget -= std::min(budget, key.size() + 3);
      out[std::move(key)] = previewCut(it.value(), limit, budget, depth + 1);
    } else {
      out.push_back(previewCut(*it, limit, budget, depth + 1));
    }
  }
  return out;
}

Json previewCut(const Json& value, size_t limit) {
  size_t budget = limit;
  return previewCut(value, limit, budget);
}

}  // namespace

std::string bridgeArgsPreview(const Json& args) {
  constexpr size_t kLimit = 500;
  if (args.is_null() || (args.is_array() && args.empty())) return {};
  // Cut with room to spare: labels that replace long addresses are short.
  const Json redacted = redactURLs(redactJSON(previewCut(args, 2 * kLimit)));
  std::string text;
  try {
    text = redacted.dump();
  } catch (const Json::exception&) {
    text = renderAsText(redacted);
  }
  return graphemePrefix(text, kLimit);
}

std::string redactedJSONPreview(std::string_view text) {
  constexpr size_t kLimit = 1200;
  if (jsonNestingDepth(text, kPreviewNesting) <= kPreviewNesting) {
    Json document = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!document.is_discarded() && (document.is_object() || document.is_array())) {
      try {
        return graphemePrefix(redactJSON(previewCut(document, 2 * kLimit)).dump(), kLimit);
      } catch (const Json::exception&) {
        // Not serializable after all: fall back to the text.
      }
    }
  }
  return graphemePrefix(redactURLString(characterCut(text, 2 * kLimit)), kLimit);
}

}  // namespace omra
