#include "base/url.h"

#include <boost/url/parse.hpp>

#include "base/text.h"

namespace omra {

std::optional<boost::urls::url_view> parseURL(std::string_view text) {
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<boost::urls::url> parseAbsoluteURL(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  return boost::urls::url(*parsed);
}

bool hasHost(boost::urls::url_view url) { return url.has_authority() && !url.host_address().empty(); }

std::string lowerHost(boost::urls::url_view url) { return hasHost(url) ? toLowerCase(url.host_address()) : ""; }

std::string lowerScheme(boost::urls::url_view url) { return toLowerCase(url.scheme()); }

bool hasPort(boost::urls::url_view url) { return url.has_port() && !url.port().empty(); }

std::optional<long> explicitPort(boost::urls::url_view url) {
  if (!hasPort(url)) return std::nullopt;
  const std::string_view digits = url.port();
  if (digits.size() > 5) return -1;
  long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= 65535 ? value : -1;
}

bool hasUserInfo(boost::urls::url_view url) {
  return url.has_userinfo() && (!url.encoded_user().empty() || !url.encoded_password().empty());
}

}  // namespace omra
