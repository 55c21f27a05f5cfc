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

#include "base/host_address.h"
#include "base/json_scan.h"
#include "base/text.h"
#include "base/url.h"
#include "logging/redaction_shortcuts.h"
#include "logging/subscription_classifier.h"
#include "state/builtin_endpoints.h"
#include "state/constants.h"

namespace omra {

using redaction::allowsShortcuts;
using redaction::appendMirrorASCII;
using redaction::Candidates;
using redaction::kNoMatch;
using redaction::mirrorASCII;
using redaction::mirrorUnits;
using redaction::NativeMatch;
using redaction::Prefilter;
using redaction::View;

namespace {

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

// The chain, in the order it is applied. Compiled once; a compiled pattern is
// immutable and shared by all threads, each thread keeps its own matchers.
std::vector<Replacement> compileChain() {
  const auto sources = redactionChainSources();
  const auto& shortcuts = redaction::stepShortcuts();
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
  icu::RegexMatcher& operator*() const { return *matcher_; }

 private:
  icu::RegexMatcher* matcher_ = nullptr;
};

void checkStatus(UErrorCode status) {
  if (status == U_REGEX_TIME_OUT) throw RedactionTimeout{};
  if (U_FAILURE(status)) throw std::runtime_error("redaction failed");
}

// The edited copy of a text, built match by match in order.
class EditedText {
 public:
  EditedText(const Replacement& step, const icu::UnicodeString& text) : step_(step), text_(text) {}
  // Replaces [begin, end), which the matcher's current match spans.
  void replace(icu::RegexMatcher& matcher, int32_t begin, int32_t end, UErrorCode& status) {
    out_.append(text_, copied_, begin - copied_);
    if (step_.withGroup) out_.append(matcher.group(1, status));
    out_.append(step_.with);
    copied_ = end;
  }
  int32_t copied() const { return copied_; }
  // The whole edited text.
  icu::UnicodeString finish() {
    out_.append(text_, copied_, text_.length() - copied_);
    return std::move(out_);
  }

 private:
  const Replacement& step_;
  const icu::UnicodeString& text_;
  icu::UnicodeString out_;
  int32_t copied_ = 0;
};

// Every match over the whole text, replaced.
icu::UnicodeString replaceEverywhere(const Replacement& step, const icu::UnicodeString& text, bool& changed) {
  UErrorCode status = U_ZERO_ERROR;
  MatcherLease matcher(step, text);
  EditedText edited(step, text);
  changed = false;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t begin = matcher->start(status);
    edited.replace(*matcher, begin, matcher->end(status), status);
    changed = true;
  }
  checkStatus(status);
  return changed ? edited.finish() : icu::UnicodeString();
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
  EditedText edited(step, text);
  for (int32_t candidate : starts) {
    if (candidate < edited.copied()) continue;
    matcher->region(candidate, text.length(), status);
    const bool found = matcher->lookingAt(status);
    checkStatus(status);
    if (!found) continue;
    const int32_t end = matcher->end(status);
    if (end <= candidate) continue;  // the chain has no empty matches; never loop on one
    edited.replace(*matcher, candidate, end, status);
    changed = true;
  }
  checkStatus(status);
  return changed ? edited.finish() : icu::UnicodeString();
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


}  // namespace

namespace {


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
  if (isSubscriptionDownloadURL(url)) return true;
  // Also the panel's pages about the subscription ("getSubscribe"): their
  // label keeps no path.
  return lower(url.path()).find("subscribe") != std::string::npos;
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
  if (!hasHost(url) || !isLoopbackHost(url.host_address())) return false;
  if (lower(url.scheme()) != "http") return false;
  return hasPort(url) && url.port_number() == controllerPort;
}

std::string safeURLLabel(std::string_view text, std::optional<std::string_view> panelAddress) {
  auto url = parseURL(text);
  if (!url) return "[invalid-url]";
  if (isSubscriptionLikeURL(*url)) return "[subscription]";
  if (panelAddress) {
    auto panel = parseURL(*panelAddress);
    if (panel && isSubscriptionDownloadURL(*url, *panel)) return "[subscription]";
  }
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
