#pragma once
// Small helpers over Boost.URL for the checks every address goes through.
// Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

namespace omra {

// A URL or a relative reference; none when the text does not parse.
std::optional<boost::urls::url_view> parseURL(std::string_view text);
// An absolute URL (with a scheme); none otherwise.
std::optional<boost::urls::url> parseAbsoluteURL(std::string_view text);

bool hasHost(boost::urls::url_view url);
// The host as written (IPv6 without brackets), lower-cased; empty when none.
std::string lowerHost(boost::urls::url_view url);
// The scheme, lower-cased.
std::string lowerScheme(boost::urls::url_view url);
bool hasPort(boost::urls::url_view url);
// The explicit port: none when absent; -1 when it is not a number in 0-65535.
std::optional<long> explicitPort(boost::urls::url_view url);
// A user name or a password is present and not empty.
bool hasUserInfo(boost::urls::url_view url);

}  // namespace omra
