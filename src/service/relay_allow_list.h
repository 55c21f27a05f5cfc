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

// What the page may ask of the local controller, by method and decoded path:
// GET "/" exactly, or GET of "/version", "/configs", "/proxies" (a delay test
// among them), "/connections", "/rules" and what lies below; and the mode
// change (isControllerModeChange). The core's streams ("/traffic",
// "/memory", "/logs") are not among them: their answers never end.
bool isAllowedControllerRequest(std::string_view method, std::string_view path);

// PATCH or PUT of "/configs": allowed only with a body that sets the mode and
// nothing else (modeChangeOfBody), and always sent as PATCH without a query.
bool isControllerModeChange(std::string_view method, std::string_view path);

// The page's path on the trusted API base: a path beginning with "/api/" (a
// query allowed), neither "//" nor "://" in it, and no host. None otherwise.
std::optional<boost::urls::url> nativeAPIRequestURL(std::string_view path, std::string_view trustedAPIBase);

// The URL the relay sends for `url` and `method`, or none when it may not go
// out. User info and a port that is not a plain number from 1 to 65535 are
// refused everywhere; the path is replaced by the one that will be sent; the
// subscription download (isSubscriptionDownloadURL, with the address the
// panel handed out when there is one) is refused; every loopback spelling of
// the local controller becomes "127.0.0.1"; a URL on the legacy API base moves onto the trusted base;
// plain http on the service's API host becomes https without a port; a delay
// test on the local controller gets a timeout the core accepts.
std::optional<boost::urls::url> normalizedTrustedRequestURL(
    boost::urls::url_view url, std::string_view method, std::string_view trustedAPIBase,
    std::optional<std::string_view> panelSubscriptionAddress = std::nullopt);

}  // namespace omra
