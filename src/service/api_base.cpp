/*
 * Derives the service's host names from the built-in API base and normalizes API bases and
 * subscription URLs supplied from outside. A URL on the legacy base is moved onto a newer base,
 * and the service's own host is forced to https with no port. Any other host for an API base must
 * already use https. Hosts are compared in lower case on parsed URLs.
 */
#include "service/api_base.h"

#include "base/text.h"
#include "base/url.h"
#include "service/host_filter.h"
#include "service/subscription_paths.h"
#include "state/builtin_endpoints.h"

namespace omra {

namespace {

// Scheme, host and port of `url` replaced by those of `base`.
void moveOntoBase(boost::urls::url& url, const boost::urls::url_view& base) {
  url.set_scheme(base.scheme());
  url.set_encoded_host(base.encoded_host());
  if (hasPort(base)) {
    url.set_port(base.port());
  } else {
    url.remove_port();
  }
}

bool isOnLegacyBase(boost::urls::url_view url) {
  const std::string host = lowerHost(url);
  return isLegacyDiscoveredAPI(hasHost(url) ? std::optional<std::string_view>(host) : std::nullopt, explicitPort(url));
}

}  // namespace

std::string serviceAPIHost() {
  auto base = parseAbsoluteURL(builtinFallbackAPIBase());
  return base ? lowerHost(*base) : std::string();
}

std::string serviceBareDomain() {
  const std::string host = serviceAPIHost();
  // Drops the first label: "api.example.org" gives "example.org", and a host without a dot is
  // returned whole.
  const size_t dot = host.find('.');
  return dot == std::string::npos ? host : host.substr(dot + 1);
}

std::string serviceWebHost() { return "www." + serviceBareDomain(); }

bool isLegacyDiscoveredAPI(std::optional<std::string_view> host, std::optional<long> port) {
  auto legacy = parseAbsoluteURL(nativeLegacyAPIBase());
  // A missing host on either side never matches; ports must be equal, so an explicit port on one
  // side only is not a match.
  if (!legacy || !hasHost(*legacy) || !host) return false;
  if (toLowerCase(*host) != lowerHost(*legacy)) return false;
  return port == explicitPort(*legacy);
}

std::optional<std::string> normalizedRemoteAPIBase(std::string_view raw) {
  const std::string trimmed = trimWhitespaceAndNewlines(raw);
  auto parsed = parseURL(trimmed);
  if (!parsed) return std::nullopt;
  boost::urls::url url(*parsed);
  const std::string host = lowerHost(url);
  // Unsafe hosts, user info and ports refused by hasPlainPort all end in nullopt.
  if (host.empty() || isUnsafeRemoteHost(host)) return std::nullopt;
  if (hasUserInfo(url) || !hasPlainPort(url)) return std::nullopt;
  // A legacy base is replaced wholesale by the fallback base, its path included, before the checks
  // below.
  if (isOnLegacyBase(url)) {
    auto fallback = parseAbsoluteURL(nativeFallbackAPIBase());
    if (!fallback) return std::nullopt;
    url = *fallback;
  }
  url.remove_userinfo();
  if (lowerHost(url) == serviceAPIHost()) {
    url.set_scheme("https");
    url.remove_port();
  } else {
    // Sign-in sends the password to this base: never in clear text.
    const std::string scheme = url.has_scheme() ? lowerScheme(url) : std::string();
    if (scheme != "https") return std::nullopt;
    auto port = explicitPort(url);
    // An explicit port outside 1 to 65535 refuses the base.
    if (port && (*port < 1 || *port > 65535)) return std::nullopt;
  }
  if (url.has_scheme()) url.set_scheme(lowerScheme(url));
  url.set_host(lowerHost(url));
  // Only scheme, host and port remain.
  url.set_encoded_path("");
  url.remove_query();
  url.remove_fragment();
  std::string text(url.buffer());
  const size_t first = text.find_first_not_of('/');
  const size_t last = text.find_last_not_of('/');
  if (first == std::string::npos) return std::nullopt;
  text = text.substr(first, last - first + 1);
  // The trimmed text must still parse as an absolute URL.
  if (!parseAbsoluteURL(text)) return std::nullopt;
  return text;
}

std::string rewriteSubscribeUrl(std::string_view text, std::string_view trustedAPIBase) {
  // Placeholder URLs, whose prefix is matched ignoring case, pass through unchanged.
  if (toLowerCase(text.substr(0, kSubscriptionPlaceholderPrefix.size())) == kSubscriptionPlaceholderPrefix) {
    return std::string(text);
  }
  auto url = parseAbsoluteURL(text);
  // Text that is not an absolute URL is returned as given.
  if (!url) return std::string(text);
  if (isOnLegacyBase(*url)) {
    // If trustedAPIBase does not parse, the legacy URL keeps its host.
    if (auto base = parseAbsoluteURL(trustedAPIBase)) moveOntoBase(*url, *base);
  }
  if (lowerHost(*url) == serviceAPIHost() && lowerScheme(*url) == "http") {
    url->set_scheme("https");
    url->remove_port();
  }
  rewriteLegacySubscriptionPath(*url);
  // The flag is set only on subscribe paths, and only after the legacy path rewrite.
  if (std::string(url->path()).find("/client/subscribe") != std::string::npos) setClashMetaFlag(*url);
  return std::string(url->buffer());
}

}  // namespace omra
