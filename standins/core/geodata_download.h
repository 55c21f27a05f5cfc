#pragma once
// How the core fetches a geo database it lacks or cannot read: a GET of the
// file's `geox-url` (or its built-in default), the answer's body written to
// the file whatever the status, within a time limit (the core allows 90 s).
// The stand-in is a test program: OMRA_STANDIN_GEOX_BASE_URL, when set,
// replaces everything of the URL before its file name (so a loopback server
// can serve the download), and OMRA_STANDIN_GEOX_TIMEOUT_MS shortens the limit.
#include <filesystem>
#include <optional>
#include <string>

#include <yaml-cpp/yaml.h>

namespace standin {

// Where the core downloads each database from: `geox-url` (keys geoip,
// geosite, mmdb, asn), else the core's defaults.
struct GeoxUrls {
  std::string geoIP = "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geoip.dat";
  std::string geoSite = "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geosite.dat";
  std::string mmdb = "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geoip.metadb";
  std::string asn = "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/GeoLite2-ASN.mmdb";
};

GeoxUrls geoxUrlsOf(const YAML::Node& geoxUrl);

// Downloads url into path; the error in Go's words ("Get \"URL\": ...") when
// no answer came.
std::optional<std::string> downloadGeoFile(const std::string& url, const std::filesystem::path& path);

}  // namespace standin
