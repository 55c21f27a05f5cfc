#pragma once
// Which subscription addresses the program may fetch, and the address on
// record: held in memory (NetworkTrust) and kept across launches in the
// credential vault under "subscription-url".
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

namespace omra {

class NetworkTrust;
class ProtectedStorage;
class WebLog;

// The canonical core-format address: the older download paths rewritten,
// every "flag" item replaced by one "flag" = "clash.meta" at the end, no
// fragment. None when the URL has no path to name a token by (the panel's
// subscription path is its own setting, so any other path may be one).
std::optional<boost::urls::url> canonicalClashMetaSubscriptionURL(boost::urls::url_view url);

// The same subscription (path and query) on the HTTPS fallback API base.
std::optional<boost::urls::url> verifiedHTTPSSubscriptionURL(boost::urls::url_view url);

// A subscription address handed out by the panel, vetted: http or https, a
// port in 1-65535 when given, no user or password, a host the host filter
// accepts. Plain http and the legacy API base are moved onto the HTTPS
// fallback base. The canonical form, or none.
std::optional<boost::urls::url> validatedServerSubscriptionURL(std::string_view text);

class SubscriptionSource {
 public:
  SubscriptionSource(NetworkTrust& trust, ProtectedStorage& storage, WebLog& log);

  // The address the page may have fetched: the placeholder stands for the
  // address on record; otherwise the vetted address when it equals the
  // address on record, or is on the service's API host and reads as a
  // download (isSubscriptionLikeURL). None otherwise.
  std::optional<std::string> normalizedSubscriptionURL(std::string_view text) const;

  // Records the canonical form of `url` in memory and in the vault. Returns
  // false (and records nothing) when it has none.
  bool cacheSubscriptionURL(boost::urls::url_view url);
  // The vetted address kept in the vault, or none.
  std::optional<std::string> readCachedSubscriptionURL() const;
  // The address on record in memory.
  std::optional<std::string> cachedSubscriptionURL() const;
  // Start-up: the vault's address becomes the one on record.
  void loadCachedSubscriptionURL();

 private:
  NetworkTrust& trust_;
  ProtectedStorage& storage_;
  WebLog& log_;
};

}  // namespace omra
