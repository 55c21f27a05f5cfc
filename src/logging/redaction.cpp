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
// the whole text.
//
// `text` mirrors the text one UTF-16 unit per byte, inert characters as 0x7F
// (so positions agree with the ICU string); `lowered` is the same in ASCII
// lower case.
// A prefilter answers false when the pattern cannot match because a literal it
// needs is missing. A candidate list names every position where a match can
// start; the pattern is then tried anchored at those positions only, which
// gives the same matches as scanning every position.
using Prefilter = bool (*)(std::string_view lowered, std::string_view text);
using Candidates = void (*)(std::string_view lowered, std::string_view text, std::vector<int32_t>& starts);

bool has(std::string_view text, std::string_view literal) { return text.find(literal) != std::string_view::npos; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void occurrences(std::string_view text, std::string_view literal, std::vector<int32_t>& out) {
  for (size_t at = text.find(literal); at != std::string_view::npos; at = text.find(literal, at + 1)) {
    out.push_back(static_cast<int32_t>(at));
  }
}

constexpr std::string_view kKeyValueKeys[] = {"password",  "re_password",   "passwd",        "email_code",
                                              "invite_code", "recaptcha_data", "token",         "auth_data",
                                              "authorization", "subscribe_url", "subscribeurl", "secret"};
constexpr std::string_view kEncodedKeys[] = {"token", "auth_data", "authorization", "subscribe_url"};

// Key/value pairs: a match starts at a key, or at a double quote right before one.
void keyValueStarts(std::string_view lowered, std::string_view text, std::vector<int32_t>& starts) {
  for (auto key : kKeyValueKeys) {
    const size_t before = starts.size();
    occurrences(lowered, key, starts);
    for (size_t i = before, n = starts.size(); i < n; ++i) {
      if (starts[i] > 0 && text[static_cast<size_t>(starts[i] - 1)] == '"') starts.push_back(starts[i] - 1);
    }
  }
}

// Encoded credentials: a match starts at a key that ends right before "%3d".
void encodedKeyStarts(std::string_view lowered, std::string_view, std::vector<int32_t>& starts) {
  std::vector<int32_t> encoded;
  occurrences(lowered, "%3d", encoded);
  for (int32_t at : encoded) {
    for (auto key : kEncodedKeys) {
      const auto size = static_cast<int32_t>(key.size());
      if (at >= size && lowered.substr(static_cast<size_t>(at - size), key.size()) == key) starts.push_back(at - size);
    }
  }
}

// Dotted addresses: a match starts at a digit not preceded by a letter or digit.
void addressStarts(std::string_view, std::string_view text, std::vector<int32_t>& starts) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (isDigit(text[i]) && (i == 0 || !isAlnum(text[i - 1]))) starts.push_back(static_cast<int32_t>(i));
  }
}

struct Replacement {
  std::unique_ptr<icu::RegexPattern> pattern;
  icu::UnicodeString with;
  bool withGroup;  // the replacement is group 1 followed by `with`
  Prefilter mayMatch;
  Candidates candidates;
};

// The chain, in the order it is applied. Compiled once; a compiled pattern is
// immutable and shared by all threads, each call makes its own matchers.
std::vector<Replacement> compileChain() {
  const std::string label = kObjectStorageLabel;
  struct Source {
    std::string pattern;
    bool caseInsensitive;
    const char* with;
    Prefilter mayMatch;
    Candidates candidates = nullptr;
  };
  const std::array<Source, 11> sources{{
      {R"re((https?:)?//[^\s"']*(?:oss|)re" + label + R"re()[^\s"']*)re", true, "[remote-config]",
       [](std::string_view lowered, std::string_view) {
         return has(lowered, "//") && (has(lowered, "oss") || has(lowered, kObjectStorageLabel));
       }},
      {R"re(https?%3A%2F%2F[^&\s"']*(?:oss|)re" + label + R"re()[^&\s"']*)re", true, "[remote-config]",
       [](std::string_view lowered, std::string_view) { return has(lowered, "%3a%2f%2f"); }},
      {R"re(\boss\b)re", true, "remote-config", [](std::string_view lowered, std::string_view) { return has(lowered, "oss"); }},
      {R"re(token=[^&#\s]+)re", false, "token=***", [](std::string_view, std::string_view text) { return has(text, "token="); }},
      {R"re(verify=[^&#\s]+)re", false, "verify=***",
       [](std::string_view, std::string_view text) { return has(text, "verify="); }},
      {R"re(/s/[A-Za-z0-9._~-]+)re", false, "/s/***", [](std::string_view, std::string_view text) { return has(text, "/s/"); }},
      {R"re(https?://[^\s\"']*(?:subscribe|/s/)[^\s\"']*)re", true, "[subscription]",
       [](std::string_view lowered, std::string_view) {
         return has(lowered, "://") && (has(lowered, "subscribe") || has(lowered, "/s/"));
       }},
      {R"re((?i)(Bearer\s+)[A-Za-z0-9._~+\-/=]+)re", false, "$1***",
       [](std::string_view lowered, std::string_view) { return has(lowered, "bearer"); }},
      {R"re((?i)(\"?(?:password|re_password|passwd|email_code|invite_code|recaptcha_data|token|auth_data|authorization|subscribe_url|subscribeUrl|secret)\"?\s*[:=]\s*\"?)[^&\s,;\"'}]+)re",
       false, "$1***", [](std::string_view, std::string_view) { return true; }, keyValueStarts},
      {R"re((?i)(?:token|auth_data|authorization|subscribe_url)%3D[^&\s\"']+)re", false, "credential%3D***",
       [](std::string_view lowered, std::string_view) { return has(lowered, "%3d"); }, encodedKeyStarts},
      {R"re((?<![A-Za-z0-9])(?:\d{1,3}\.){3}\d{1,3}(?::\d+)?)re", false, "[remote-host]",
       [](std::string_view, std::string_view) { return true; }, addressStarts},
  }};
  std::vector<Replacement> chain;
  for (const auto& source : sources) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(source.pattern), source.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0,
        parseError, status));
    if (U_FAILURE(status) || !pattern) {
      // Without the whole chain nothing may be logged; callers drop the line.
      throw std::logic_error("redaction pattern does not compile: " + source.pattern);
    }
    std::string_view with = source.with;
    const bool withGroup = with.starts_with("$1");
    if (withGroup) with.remove_prefix(2);
    chain.push_back({std::move(pattern), icu::UnicodeString::fromUTF8(icu::StringPiece(with.data(), static_cast<int32_t>(with.size()))),
                     withGroup, source.mayMatch, source.candidates});
  }
  return chain;
}

const std::vector<Replacement>& redactionChain() {
  static const std::vector<Replacement> chain = compileChain();
  return chain;
}

std::string lower(std::string_view text) { return toLowerCase(text); }

const std::array<std::string_view, 14> kSensitiveKeys = {
    "token",    "auth_data",   "authorization", "subscribe_url", "subscribeurl", "subscription_url", "password",
    "re_password", "repassword", "passwd", "email_code", "invite_code", "recaptcha_data", "secret"};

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

// Every match over the whole text, replaced.
icu::UnicodeString replaceEverywhere(const Replacement& step, const icu::UnicodeString& text, bool& changed) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(step.pattern->matcher(text, status));
  if (U_FAILURE(status)) throw std::runtime_error("redaction matcher unavailable");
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
  if (U_FAILURE(status)) throw std::runtime_error("redaction failed");
  if (!changed) return {};
  out.append(text, copied, text.length() - copied);
  return out;
}

// The same, trying the pattern anchored at the candidate starts only: the
// leftmost match is found at the first candidate where the pattern matches,
// the next at the first candidate at or after the end of the previous one.
icu::UnicodeString replaceAtCandidates(const Replacement& step, const icu::UnicodeString& text,
                                       std::vector<int32_t>& starts, bool& changed) {
  changed = false;
  if (starts.empty()) return {};
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(step.pattern->matcher(text, status));
  if (U_FAILURE(status)) throw std::runtime_error("redaction matcher unavailable");
  matcher->useTransparentBounds(true);  // look-behind and \b see the text before a candidate
  matcher->useAnchoringBounds(false);
  icu::UnicodeString out;
  int32_t copied = 0;
  for (int32_t candidate : starts) {
    if (candidate < copied) continue;
    matcher->region(candidate, text.length(), status);
    if (!matcher->lookingAt(status) || U_FAILURE(status)) continue;
    const int32_t end = matcher->end(status);
    if (end <= candidate) continue;  // the chain has no empty matches; never loop on one
    out.append(text, copied, candidate - copied);
    if (step.withGroup) out.append(matcher->group(1, status));
    out.append(step.with);
    copied = end;
    changed = true;
  }
  if (U_FAILURE(status)) throw std::runtime_error("redaction failed");
  if (!changed) return {};
  out.append(text, copied, text.length() - copied);
  return out;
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

std::string redactURLString(std::string_view text) {
  const auto& chain = redactionChain();
  icu::UnicodeString current = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Replacements are ASCII and group 1 copies text, so the property holds
  // along the whole chain once it holds for the input.
  const bool shortcuts = ascii || allowsShortcuts(current);
  std::string plain;
  std::string lowered;
  auto mirror = [&] {
    plain.resize(static_cast<size_t>(current.length()));
    for (int32_t i = 0; i < current.length(); ++i) {
      const char16_t unit = current.charAt(i);
      plain[static_cast<size_t>(i)] = unit < 0x80 ? static_cast<char>(unit) : kInert;
    }
    lowered = plain;
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  };
  if (shortcuts) mirror();
  std::vector<int32_t> starts;
  for (const auto& step : chain) {
    bool changed = false;
    icu::UnicodeString next;
    if (shortcuts && !step.mayMatch(lowered, plain)) continue;
    if (shortcuts && step.candidates) {
      starts.clear();
      step.candidates(lowered, plain, starts);
      next = replaceAtCandidates(step, current, starts, changed);
    } else {
      next = replaceEverywhere(step, current, changed);
    }
    if (!changed) continue;
    current = std::move(next);
    if (shortcuts) mirror();
  }
  if (ascii) return plain;
  std::string out;
  current.toUTF8String(out);
  return out;
}

bool isSubscriptionLikeURL(boost::urls::url_view url) {
  if (lower(url.scheme()) == "omsubscription") return true;
  const std::string path = url.path();
  if (lower(path).find("subscribe") != std::string::npos) return true;
  if (path.rfind("/s/", 0) == 0) return true;
  if (url.has_query()) {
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

std::string bridgeArgsPreview(const Json& args) {
  if (args.is_null() || (args.is_array() && args.empty())) return {};
  const Json redacted = redactURLs(redactJSON(args));
  std::string text;
  try {
    text = redacted.dump();
  } catch (const Json::exception&) {
    text = renderAsText(redacted);
  }
  return graphemePrefix(text, 500);
}

std::string redactedJSONPreview(std::string_view text) {
  constexpr size_t kLimit = 1200;
  Json document = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!document.is_discarded() && (document.is_object() || document.is_array())) {
    try {
      return graphemePrefix(redactJSON(document).dump(), kLimit);
    } catch (const Json::exception&) {
      // Not serializable after all: fall back to the text.
    }
  }
  return graphemePrefix(redactURLString(text), kLimit);
}

}  // namespace omra
