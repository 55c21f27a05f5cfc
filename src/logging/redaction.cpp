#include "logging/redaction.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include <boost/url/parse.hpp>

#include "base/text.h"
#include "state/builtin_endpoints.h"
#include "state/constants.h"

namespace omra {

namespace {

struct Replacement {
  std::unique_ptr<icu::RegexPattern> pattern;
  icu::UnicodeString with;
};

// The chain, in the order it is applied. Compiled once; a compiled pattern is
// immutable and shared by all threads, each call makes its own matchers.
std::vector<Replacement> compileChain() {
  const std::string label = kObjectStorageLabel;
  struct Source {
    std::string pattern;
    bool caseInsensitive;
    const char* with;
  };
  const std::array<Source, 11> sources{{
      {R"re((https?:)?//[^\s"']*(?:oss|)re" + label + R"re()[^\s"']*)re", true, "[remote-config]"},
      {R"re(https?%3A%2F%2F[^&\s"']*(?:oss|)re" + label + R"re()[^&\s"']*)re", true, "[remote-config]"},
      {R"re(\boss\b)re", true, "remote-config"},
      {R"re(token=[^&#\s]+)re", false, "token=***"},
      {R"re(verify=[^&#\s]+)re", false, "verify=***"},
      {R"re(/s/[A-Za-z0-9._~-]+)re", false, "/s/***"},
      {R"re(https?://[^\s\"']*(?:subscribe|/s/)[^\s\"']*)re", true, "[subscription]"},
      {R"re((?i)(Bearer\s+)[A-Za-z0-9._~+\-/=]+)re", false, "$1***"},
      {R"re((?i)(\"?(?:password|re_password|passwd|email_code|invite_code|recaptcha_data|token|auth_data|authorization|subscribe_url|subscribeUrl)\"?\s*[:=]\s*\"?)[^&\s,;\"'}]+)re",
       false, "$1***"},
      {R"re((?i)(?:token|auth_data|authorization|subscribe_url)%3D[^&\s\"']+)re", false, "credential%3D***"},
      {R"re((?<![A-Za-z0-9])(?:\d{1,3}\.){3}\d{1,3}(?::\d+)?)re", false, "[remote-host]"},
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
    chain.push_back({std::move(pattern), icu::UnicodeString::fromUTF8(source.with)});
  }
  return chain;
}

const std::vector<Replacement>& redactionChain() {
  static const std::vector<Replacement> chain = compileChain();
  return chain;
}

std::string lower(std::string_view text) { return toLowerCase(text); }

bool hasHost(boost::urls::url_view url) { return url.has_authority() && !url.host_address().empty(); }

bool hasPort(boost::urls::url_view url) { return url.has_port() && !url.port().empty(); }

std::optional<boost::urls::url_view> parseURL(std::string_view text) {
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

const std::array<std::string_view, 13> kSensitiveKeys = {
    "token",    "auth_data",   "authorization", "subscribe_url", "subscribeurl", "subscription_url", "password",
    "re_password", "repassword", "passwd", "email_code", "invite_code", "recaptcha_data"};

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

std::string redactURLString(std::string_view text) {
  const auto& chain = redactionChain();
  icu::UnicodeString current = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  for (const auto& step : chain) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(step.pattern->matcher(current, status));
    if (U_FAILURE(status)) throw std::runtime_error("redaction matcher unavailable");
    if (!matcher->find()) continue;
    matcher->reset();
    icu::UnicodeString next = matcher->replaceAll(step.with, status);
    if (U_FAILURE(status)) throw std::runtime_error("redaction failed");
    matcher.reset();
    current = std::move(next);
  }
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
