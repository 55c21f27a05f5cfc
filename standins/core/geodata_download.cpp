/*
 * Downloads a geo database with one HTTP GET and writes the body to the target file, with failures
 * in the form "Get \"URL\": ...". geoxUrlsOf lays the `geox-url` map over the built-in defaults.
 * downloadGeoFile rewrites the URL by the test base, splits it into origin and path for
 * httplib::Client, and applies one time limit to connect, read and write. It follows redirects and
 * writes whatever body comes back. Both environment variables are read on every download.
 */
#include "geodata_download.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace standin {

namespace {

// An unset variable and an empty one both give "".
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The URL actually fetched: the test base, when given, in place of all but
// the file name.
std::string effectiveUrl(const std::string& url) {
  std::string base = environment("OMRA_STANDIN_GEOX_BASE_URL");
  if (base.empty()) return url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const size_t query = url.find_first_of("?#");
  const std::string path = url.substr(0, query);
  return base + "/" + path.substr(path.rfind('/') + 1);
}

std::chrono::milliseconds timeLimit() {
  const std::string configured = environment("OMRA_STANDIN_GEOX_TIMEOUT_MS");
  char* end = nullptr;
  // Only a positive whole number with nothing after it counts: "500" gives 500 ms, while "500ms",
  // "0" or "-1" fall back to 90 seconds.
  const long long ms = configured.empty() ? 0 : std::strtoll(configured.c_str(), &end, 10);
  if (ms > 0 && end && *end == '\0') return std::chrono::milliseconds(ms);
  return std::chrono::seconds(90);
}

// The failure in the words of Go's HTTP client, as far as they can be told.
std::string failureText(httplib::Error error, const std::string& origin) {
  // Connection failures name the host and port part of the origin. Timeouts and read or write
  // errors all read as a deadline, and other errors use httplib's own text.
  switch (error) {
    case httplib::Error::Connection:
      return "dial tcp " + origin.substr(origin.find("://") + 3) + ": could not establish connection";
    case httplib::Error::ConnectionTimeout:
    case httplib::Error::Read:
    case httplib::Error::Write:
      return "context deadline exceeded";
    default:
      return httplib::to_string(error);
  }
}

}  // namespace

// Only scalar values of the four keys replace their defaults. A missing or non-map node leaves
// every default in place.
GeoxUrls geoxUrlsOf(const YAML::Node& geoxUrl) {
  GeoxUrls urls;
  if (!geoxUrl || !geoxUrl.IsMap()) return urls;
  const auto take = [&](const char* key, std::string& into) {
    if (const YAML::Node value = geoxUrl[key]; value && value.IsScalar()) into = value.Scalar();
  };
  take("geoip", urls.geoIP);
  take("geosite", urls.geoSite);
  take("mmdb", urls.mmdb);
  take("asn", urls.asn);
  return urls;
}

std::optional<std::string> downloadGeoFile(const std::string& configuredUrl, const std::filesystem::path& path) {
  const std::string url = effectiveUrl(configuredUrl);
  const std::string failure = "Get \"" + url + "\": ";
  // A URL without "://" fails before any connection, with an empty scheme in the message.
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return failure + "unsupported protocol scheme \"\"";
  // origin is the scheme plus authority; target is the rest, or "/" when there is no path.
  const size_t pathStart = url.find('/', scheme + 3);
  const std::string origin = url.substr(0, pathStart);
  const std::string target = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  httplib::Client client(origin);
  if (!client.is_valid()) return failure + "unsupported protocol scheme \"" + url.substr(0, scheme) + "\"";
  const auto limit = timeLimit();
  client.set_connection_timeout(limit);
  client.set_read_timeout(limit);
  client.set_write_timeout(limit);
  client.set_follow_location(true);
  const auto answer = client.Get(target, {{"User-Agent", "clash.meta"}});
  // Only getting no answer at all fails. Any status code, error pages included, counts as a
  // download.
  if (!answer) return failure + failureText(answer.error(), origin);
  // The core writes whatever came back; a page that is no database fails
  // when the file is read.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << answer->body;
  out.close();
  // Open and write failures are seen only in the stream state after close.
  if (!out) return "open " + path.string() + ": cannot be written";
  return std::nullopt;
}

}  // namespace standin
