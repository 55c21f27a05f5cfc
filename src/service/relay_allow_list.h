#pragma once
// Where the page's requests may go through the relay: the methods, the
// service's API and web hosts, the trusted API base, the remote-configuration
// address (GET only) and a few paths of the local controller. Paths are judged
// as they will be sent (decoded, without dot segments) and the allowed URL
// carries exactly that path. The subscription download is never relayed: only
// the configuration update fetches it. Pure apart from reading the endpoints in
// effect; any thread.
#include <cstddef>
#include <optional>
#include <string_view>

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

namespace omra {

// The largest request body the relay sends, in UTF-8 bytes.
inline constexpr size_t kRelayBodyLimit = 4194304;

// "GET", "HEAD", "POST", "PUT", "PATCH" or "DELETE" (already upper-cased).
bool isAllowedRelayMethod(std::string_view method);

// A decoded path of the local controller the page may reach: "/" exactly, or
// one of "/version", "/configs", "/proxies", "/connections", "/rules" and what
// lies below it. The core's streams ("/traffic", "/memory", "/logs") are not
// among them: their answers never end.
bool isAllowedControllerPath(std::string_view path);

// The subscription download, under any of its addresses: a "token" query item
// (any case), a path under "/s/", or a path ending in "/client/subscribe" (or
// the older "/client/getConfig", "/client/app/getConfig"). `path` is the
// decoded path as sent.
bool isSubscriptionDownload(boost::urls::url_view url, std::string_view path);

// The page's path on the trusted API base: a path beginning with "/api/" (a
// query allowed), neither "//" nor "://" in it, and no host. None otherwise.
std::optional<boost::urls::url> nativeAPIRequestURL(std::string_view path, std::string_view trustedAPIBase);

// The URL the relay sends for `url` and `method`, or none when it may not go
// out. User info is refused everywhere; the path is replaced by the one that
// will be sent; a URL on the legacy API base moves onto the trusted base;
// plain http on the service's API host becomes https without a port; a delay
// test on the local controller gets a timeout the core accepts.
std::optional<boost::urls::url> normalizedTrustedRequestURL(boost::urls::url_view url, std::string_view method,
                                                            std::string_view trustedAPIBase);

}  // namespace omra
