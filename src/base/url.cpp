/*
 * Parses text with Boost.URL and answers narrow questions about a parsed address from the
 * url_view's parts, lower-casing host and scheme through the ICU-based text helpers.
 * removeDotSegments and mergedEmptySegments rewrite a path string on their own, without parsing.
 */
#include "base/url.h"

#include <boost/url/parse.hpp>

#include "base/text.h"

namespace omra {

std::optional<boost::urls::url_view> parseURL(std::string_view text) {
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) return std::nullopt;
  // The view points into `text`, so the caller must keep that text alive for as long as the view
  // is used.
  return *parsed;
}

std::optional<boost::urls::url> parseAbsoluteURL(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  // The view is copied into an owning url, so, unlike parseURL, the result outlives `text`.
  return boost::urls::url(*parsed);
}

bool hasHost(boost::urls::url_view url) { return url.has_authority() && !url.host_address().empty(); }

std::string lowerHost(boost::urls::url_view url) { return hasHost(url) ? toLowerCase(url.host_address()) : ""; }

std::string lowerScheme(boost::urls::url_view url) { return toLowerCase(url.scheme()); }

bool hasPort(boost::urls::url_view url) { return url.has_port() && !url.port().empty(); }

std::optional<long> explicitPort(boost::urls::url_view url) {
  if (!hasPort(url)) return std::nullopt;
  const std::string_view digits = url.port();
  // More than five digits can never be at most 65535, and rejecting them first keeps `value` from
  // overflowing. "08080" still parses as 8080.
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

bool hasPlainPort(boost::urls::url_view url) {
  if (!url.has_authority()) return true;
  const std::string_view path = url.encoded_path();
  if (!path.empty() && path.front() != '/') return false;
  if (!url.has_port()) return true;
  const auto port = explicitPort(url);
  // explicitPort returns -1 for anything non-numeric or too large, and port 0 also fails this
  // range, so "host:0" is refused.
  return port && *port >= 1 && *port <= 65535;
}

namespace {

void removeLastSegment(std::string& output) {
  const size_t slash = output.rfind('/');
  output.erase(slash == std::string::npos ? 0 : slash);
}

}  // namespace

std::string removeDotSegments(std::string_view path) {
  std::string input(path);
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.erase(0, 3);
    } else if (input.starts_with("./")) {
      input.erase(0, 2);
    } else if (input.starts_with("/./")) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      // Keeps the "/" of "/../" and drops the last output segment: "/a/b/../c" gives "/a", then
      // "/a/b", then "/a" again, and finally "/a/c".
      input.erase(0, 3);
      removeLastSegment(output);
    } else if (input == "/..") {
      input = "/";
      removeLastSegment(output);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      const size_t next = input.find('/', input[0] == '/' ? 1 : 0);
      output += input.substr(0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return output;
}

std::string mergedEmptySegments(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // Skips a slash when the last kept character is one, so "//s///x" becomes "/s/x".
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

}  // namespace omra
