#pragma once
// The one answer to "is this the subscription download": the relay refuses
// it, the redaction hides it, the links the page opens may not be it. Pure;
// any thread.
#include <optional>

#include <boost/url/url_view.hpp>

namespace omra {

// True when `url` fetches the subscription under any address the panel or the
// core produce: a query item named "token" (its name decoded, "+" read as a
// space, then trimmed of spaces and control characters, any case); or a path,
// decoded with runs of "/" merged and dot segments removed, under "/s/" or
// ending in "/client/subscribe" (or the older "/client/getConfig",
// "/client/app/getConfig"), any case; or, when the caller has it, the path of
// `panelAddress` (the address the panel handed out for this user, which
// follows the panel's own subscription path setting) on the same host.
bool isSubscriptionDownloadURL(boost::urls::url_view url,
                               std::optional<boost::urls::url_view> panelAddress = std::nullopt);

}  // namespace omra
