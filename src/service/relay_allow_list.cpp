/*
 * Decides whether a URL the page asks the relay to fetch may go out, and rewrites it into the
 * exact form that will be sent. normalizedTrustedRequestURL first refuses credentials, odd ports
 * and percent-escaped hosts. It then swaps in the decoded, dot-free path from
 * effectiveRequestPath, moves legacy-base URLs onto the trusted base and upgrades http on the
 * service API host. Next it judges the URL by exactly one of four branches: the local controller,
 * the address isOSSConfigURL accepts, the trusted base, or the service hosts. A subscription
 * download is refused after every branch; no state is kept between calls.
 */
#include "service/relay_allow_list.h"

#include <array>
#include <string>

#include "base/text.h"
#include "base/url.h"
#include "core/core_contract.h"
#include "logging/redaction.h"
#include "logging/subscription_classifier.h"
#include "service/api_base.h"
#include "service/request_path.h"

namespace omra {

namespace {

// The address the controller listens on.
constexpr const char* kControllerHost = "127.0.0.1";

// Matches are exact and case-sensitive, so "get" is refused; callers pass the method already
// upper-cased.
constexpr std::array<std::string_view, 6> kMethods = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};

// Matches a prefix only at a segment boundary: with "/proxies", both "/proxies" and
// "/proxies/x/delay" match, but "/proxiesx" does not.
bool startsWithSegment(std::string_view path, std::string_view prefix) {
  return path == prefix || (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
}

bool sameAuthority(boost::urls::url_view a, boost::urls::url_view b) {
  return lowerScheme(a) == lowerScheme(b) && lowerHost(a) == lowerHost(b) && explicitPort(a) == explicitPort(b);
}

// A delay test's "timeout" item brought into the range the core accepts
// (1..32767 ms; it refuses more with 400). A value that is no number stays.
void keepDelayTimeoutInRange(boost::urls::url& url) {
  // An empty query holds no item (and boost.url 1.81 cannot walk "?#f").
  if (url.encoded_query().empty()) return;
  auto params = url.params();
  const auto timeout = params.find(core::kDelayTimeoutItem);
  // A missing "timeout" item is left alone, and so is one written without "=" (has_value false).
  if (timeout == params.end() || !(*timeout).has_value) return;
  const std::string value = (*timeout).value;
  const auto inRange = core::delayTimeoutInRange(value);
  // The item is rewritten only when the in-range number reads differently, so "5000" stays as
  // written. A non-number gives none from delayTimeoutInRange and also stays.
  if (inRange && std::to_string(*inRange) != value) params.set(timeout, std::to_string(*inRange));
}

}  // namespace

bool isAllowedRelayMethod(std::string_view method) {
  for (auto allowed : kMethods) {
    if (method == allowed) return true;
  }
  return false;
}

bool isAllowedControllerRequest(std::string_view method, std::string_view path) {
  if (method == "GET") {
    for (std::string_view allowed : core::kPageControllerPaths) {
      // "/" must match exactly, because as a segment prefix it would match every path.
      if (allowed == "/" ? path == allowed : startsWithSegment(path, allowed)) return true;
    }
    return false;
  }
  // Any method other than GET passes only as the mode change, so HEAD, POST or DELETE to the
  // controller is refused.
  return isControllerModeChange(method, path);
}

bool isControllerModeChange(std::string_view method, std::string_view path) {
  return (method == "PATCH" || method == "PUT") && path == "/configs";
}

std::optional<boost::urls::url> nativeAPIRequestURL(std::string_view path, std::string_view trustedAPIBase) {
  const std::string trimmed = trimWhitespaceAndNewlines(path);
  // These cheap text checks run before parsing. Requiring "/api/" at the start rules out "//host"
  // and relative paths, and any "://" inside is refused.
  if (!trimmed.starts_with("/api/") || trimmed.find("://") != std::string::npos) return std::nullopt;
  auto parts = parseURL(trimmed);
  // A parsed scheme or authority means the text names another host. Only a bare path and query may
  // be grafted onto the base.
  if (!parts || parts->has_scheme() || parts->has_authority()) return std::nullopt;
  auto url = parseAbsoluteURL(trustedAPIBase);
  if (!url) return std::nullopt;
  // Only the path and query come from the page; the scheme, host and port stay the trusted base's.
  url->set_encoded_path(parts->encoded_path());
  if (parts->has_query()) {
    url->set_encoded_query(parts->encoded_query());
  } else {
    url->remove_query();
  }
  url->remove_fragment();
  return url;
}

std::optional<boost::urls::url> normalizedTrustedRequestURL(boost::urls::url_view view, std::string_view method,
                                                            std::string_view trustedAPIBase,
                                                            std::optional<std::string_view> panelSubscriptionAddress) {
  // Any user info, even an empty one: libcurl would send it as a credential.
  if (!view.has_scheme() || view.has_userinfo() || !hasHost(view) || !hasPlainPort(view)) return std::nullopt;
  // The host as written must be the host that is looked up.
  if (std::string_view(view.encoded_host()).find('%') != std::string_view::npos) return std::nullopt;
  // Everything below judges and sends this decoded path. A control character in it refuses the
  // whole request.
  auto path = effectiveRequestPath(view);
  if (!path) return std::nullopt;

  // Scheme and host are lower-cased and the path is re-encoded from its decoded form, so the URL
  // sent carries exactly the path the rules judge.
  boost::urls::url url(view);
  url.set_scheme(lowerScheme(view));
  url.set_host_address(lowerHost(view));
  url.set_encoded_path(encodedRequestPath(*path));
  url.remove_fragment();
  // When trustedAPIBase does not parse, legacy URLs keep their host and the trusted-base branch
  // can never allow anything.
  auto base = parseAbsoluteURL(trustedAPIBase);

  const std::string host = lowerHost(url);
  // The whole authority is replaced on a match: the trusted base's port is copied, or the URL's
  // port is removed when the base has none.
  if (isLegacyDiscoveredAPI(std::optional<std::string_view>(host), explicitPort(url)) && base) {
    url.set_scheme(base->scheme());
    url.set_encoded_host(base->encoded_host());
    if (hasPort(*base)) {
      url.set_port(base->port());
    } else {
      url.remove_port();
    }
  }
  // This runs after the legacy move, so a base that is itself http on the service API host gets
  // upgraded too. The port is dropped so https goes to its default port.
  if (lowerHost(url) == serviceAPIHost() && lowerScheme(url) == "http") {
    url.set_scheme("https");
    url.remove_port();
  }

  bool allowed = false;
  // The branches are exclusive and tried in this order, so a loopback controller URL is judged
  // only by the controller rules, even for an "/api/" path.
  if (isLoopbackControllerURL(url)) {
    // Every spelling of loopback goes to the address the controller listens
    // on: "localhost" or "[::1]" might reach another user's listener.
    url.set_host_address(kControllerHost);
    allowed = isAllowedControllerRequest(method, *path);
    // A mode change carries its whole request in the body.
    if (allowed && isControllerModeChange(method, *path)) url.remove_query();
    if (allowed && core::isProxyDelayPath(*path)) keepDelayTimeoutInRange(url);
  } else if (isOSSConfigURL(url)) {
    allowed = method == "GET";
  } else if (base && path->starts_with("/api/") && sameAuthority(url, *base)) {
    allowed = true;
  } else {
    const auto port = explicitPort(url);
    const std::string finalHost = lowerHost(url);
    // Anything else needs https on port 443 or no port. The service API host takes "/api/" paths
    // with any method; the bare domain and web host take only GET or HEAD, so a POST to the web
    // host is refused.
    allowed = lowerScheme(url) == "https" && (!port || *port == 443) &&
              ((finalHost == serviceAPIHost() && path->starts_with("/api/")) ||
               ((finalHost == serviceBareDomain() || finalHost == serviceWebHost()) &&
                (method == "GET" || method == "HEAD")));
  }
  std::optional<boost::urls::url> panelAddress;
  // A panel address that does not parse counts as none.
  if (panelSubscriptionAddress) panelAddress = parseAbsoluteURL(*panelSubscriptionAddress);
  // This check runs last, on the rewritten URL, so a subscription download is refused whichever
  // branch allowed it.
  if (!allowed || isSubscriptionDownloadURL(url, panelAddress ? std::optional<boost::urls::url_view>(*panelAddress)
                                                              : std::nullopt)) {
    return std::nullopt;
  }
  return url;
}

}  // namespace omra
