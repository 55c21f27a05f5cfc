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
// The authority ends in no port or in a plain decimal port from 1 to 65535.
// Boost.URL 1.81 reads "host:-1/x", "host:+443/x" and "host:443:443/x" as a
// host followed by a path that does not begin with "/"; such a URL is refused
// here too, since libcurl would read the text after the colon differently.
bool hasPlainPort(boost::urls::url_view url);

// Removes "." and ".." segments (RFC 3986, 5.2.4) from an absolute path.
std::string removeDotSegments(std::string_view path);
// Every run of "/" made one: web servers take "//s/x" for "/s/x".
std::string mergedEmptySegments(std::string_view path);

}  // namespace omra
