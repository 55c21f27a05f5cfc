#pragma once
// The service's API base: the hosts that belong to the service, the vetting of
// an API base named by the remote configuration, the legacy base, and the move
// of subscription addresses off the legacy base. Pure apart from reading the
// endpoints in effect (state/builtin_endpoints.h); any thread.
#include <optional>
#include <string>
#include <string_view>

namespace omra {

// The service's own API host ("api." + its domain), its bare domain and its
// "www" web host, all lower-case. Fixed values of the program.
std::string serviceAPIHost();
std::string serviceBareDomain();
std::string serviceWebHost();

// The normalised API base (scheme, host and optional port; no user, path,
// query, fragment or trailing slash), or none when the candidate is not
// acceptable (another scheme than https, a user or password, a host the host
// filter refuses, a port that is not a plain number from 1 to 65535). Plain
// http on the service's own API host becomes https.
std::optional<std::string> normalizedRemoteAPIBase(std::string_view raw);

// True when host (compared lower-cased) and port equal the legacy API base's;
// both ports absent counts as equal.
bool isLegacyDiscoveredAPI(std::optional<std::string_view> host, std::optional<long> port);

// Moves a subscription address off the legacy API base onto `trustedAPIBase`,
// upgrades plain http on the service's API host, rewrites the older paths to
// "/client/subscribe" and makes "flag" = "clash.meta" its last query item.
// Placeholders ("omsubscription://...") and unparsable text come back as they are.
std::string rewriteSubscribeUrl(std::string_view url, std::string_view trustedAPIBase);

}  // namespace omra
