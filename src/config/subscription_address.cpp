#include "config/subscription_address.h"

#include "base/text.h"
#include "base/url.h"
#include "logging/subscription_classifier.h"
#include "logging/web_log.h"
#include "service/api_base.h"
#include "service/host_filter.h"
#include "service/subscription_paths.h"
#include "state/builtin_endpoints.h"
#include "state/network_trust.h"
#include "storage/protected_storage.h"

namespace omra {

namespace {
constexpr const char* kSubscriptionAccount = "subscription-url";

// The panel builds its address from its own subscription path setting and the
// token as the last segment (or names the token in the query), so any path
// may be one; only an address with no path at all cannot name a token.
bool mayNameSubscription(boost::urls::url_view url) {
  if (isSubscriptionDownloadURL(url)) return true;
  return removeDotSegments(mergedEmptySegments(url.path())).find_first_not_of('/') != std::string::npos;
}
}  // namespace

std::optional<boost::urls::url> canonicalClashMetaSubscriptionURL(boost::urls::url_view view) {
  if (!mayNameSubscription(view)) return std::nullopt;
  boost::urls::url url(view);
  rewriteLegacySubscriptionPath(url);
  setClashMetaFlag(url);
  url.remove_fragment();
  return url;
}

std::optional<boost::urls::url> verifiedHTTPSSubscriptionURL(boost::urls::url_view view) {
  if (!mayNameSubscription(view)) return std::nullopt;
  auto base = parseAbsoluteURL(nativeFallbackAPIBase());
  if (!base || lowerScheme(*base) != "https") return std::nullopt;
  boost::urls::url url(*base);
  url.set_encoded_path(view.encoded_path());
  if (view.has_query()) {
    url.set_encoded_query(view.encoded_query());
  } else {
    url.remove_query();
  }
  url.remove_fragment();
  return canonicalClashMetaSubscriptionURL(url);
}

std::optional<boost::urls::url> validatedServerSubscriptionURL(std::string_view text) {
  auto url = parseAbsoluteURL(text);
  if (!url) return std::nullopt;
  const std::string scheme = lowerScheme(*url);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  auto port = explicitPort(*url);
  if (port && (*port < 1 || *port > 65535)) return std::nullopt;
  // Any user info, even an empty one: curl would turn it into a credential.
  if (url->has_userinfo()) return std::nullopt;
  const std::string host = lowerHost(*url);
  if (host.empty() || isUnsafeRemoteHost(host)) return std::nullopt;
  if (scheme == "http" || isLegacyDiscoveredAPI(std::optional<std::string_view>(host), port)) {
    return verifiedHTTPSSubscriptionURL(*url);
  }
  return canonicalClashMetaSubscriptionURL(*url);
}

SubscriptionSource::SubscriptionSource(NetworkTrust& trust, ProtectedStorage& storage, WebLog& log)
    : trust_(trust), storage_(storage), log_(log) {}

std::optional<std::string> SubscriptionSource::normalizedSubscriptionURL(std::string_view text) const {
  if (toLowerCase(text.substr(0, kSubscriptionPlaceholderPrefix.size())) == kSubscriptionPlaceholderPrefix) {
    return cachedSubscriptionURL();
  }
  auto url = validatedServerSubscriptionURL(rewriteSubscribeUrl(text, trust_.trustedAPIBase()));
  if (!url) return std::nullopt;
  std::string absolute(url->buffer());
  auto onRecord = cachedSubscriptionURL();
  if (onRecord && *onRecord == absolute) return absolute;
  // Text of the page's own: on the service's host, only what reads as a
  // download, so the page cannot have any API address (its "getSubscribe"
  // among them) fetched as one.
  if (lowerHost(*url) == serviceAPIHost() && isSubscriptionDownloadURL(*url)) return absolute;
  return std::nullopt;
}

bool SubscriptionSource::cacheSubscriptionURL(boost::urls::url_view view) {
  auto url = canonicalClashMetaSubscriptionURL(view);
  if (!url) return false;
  std::string absolute(url->buffer());
  trust_.setCachedSubscriptionURL(absolute);
  if (!storage_.storeCredentialVaultData(kSubscriptionAccount, absolute)) {
    log_.log("native.subscription.cache.error");
  }
  return true;
}

std::optional<std::string> SubscriptionSource::readCachedSubscriptionURL() const {
  auto data = storage_.credentialVaultData(kSubscriptionAccount);
  if (!data) return std::nullopt;
  auto url = validatedServerSubscriptionURL(data->view());
  if (!url) return std::nullopt;
  return std::string(url->buffer());
}

std::optional<std::string> SubscriptionSource::cachedSubscriptionURL() const { return trust_.cachedSubscriptionURL(); }

void SubscriptionSource::loadCachedSubscriptionURL() { trust_.setCachedSubscriptionURL(readCachedSubscriptionURL()); }

}  // namespace omra
