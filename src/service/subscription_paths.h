#pragma once
// The edits every subscription address goes through: the older download paths
// become "/client/subscribe", and the format is always the core's own.
#include <string_view>

#include <boost/url/url.hpp>

namespace omra {

// Text beginning with this (any case) stands for the address on record.
inline constexpr std::string_view kSubscriptionPlaceholderPrefix = "omsubscription://";

// "/client/app/getConfig", then "/client/getConfig", become "/client/subscribe".
void rewriteLegacySubscriptionPath(boost::urls::url& url);
// Removes every query item named "flag" (any case) and appends "flag" = "clash.meta".
void setClashMetaFlag(boost::urls::url& url);

}  // namespace omra
