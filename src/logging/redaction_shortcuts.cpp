#include "logging/redaction_shortcuts.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "state/builtin_endpoints.h"

namespace omra::redaction {

namespace {

bool has(std::string_view text, std::string_view literal) { return text.find(literal) != std::string_view::npos; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What ICU's \s matches: the White_Space property (its documentation says
// [\t\n\f\r\p{Z}], but the line tabulation and U+0085 match too).
bool isRegexSpace(char16_t unit) {
  if (unit < 0x80) return unit == ' ' || (unit >= '\t' && unit <= '\r');
  return u_isUWhiteSpace(unit);
}

void occurrences(std::string_view text, std::string_view literal, std::vector<int32_t>& out) {
  for (size_t at = text.find(literal); at != std::string_view::npos; at = text.find(literal, at + 1)) {
    out.push_back(static_cast<int32_t>(at));
  }
}

// The keys of OMRA_KEY_VALUE_KEYS, lower case, in the same order.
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

bool always(std::string_view, std::string_view) { return true; }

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

}  // namespace

const std::array<StepShortcuts, kRedactionSteps>& stepShortcuts() {
  static const std::array<StepShortcuts, kRedactionSteps> shortcuts{{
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
  return shortcuts;
}

bool allowsShortcuts(const icu::UnicodeString& text) {
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    if (c >= 0x80 && !isInert(c)) return false;
  }
  return true;
}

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

void appendMirrorASCII(std::string_view text, std::string& plain, std::string& lowered, std::string& spaces) {
  for (const char c : text) {
    plain.push_back(c);
    lowered.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    spaces.push_back(isRegexSpace(static_cast<char16_t>(c)) ? '1' : '0');
  }
}

}  // namespace omra::redaction
