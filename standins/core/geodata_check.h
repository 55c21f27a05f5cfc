#pragma once
// What the core's check does with the geo databases the rules name: GEOSITE
// rules load their code from GeoSite.dat; GEOIP rules load theirs from
// GeoIP.dat in geodata mode (else open the country MaxMind database); IP-ASN
// rules open ASN.mmdb. The first use of a file also proves it holds "CN", as
// the core does before it trusts a file. Geodata files are read the way the
// core's memory-conservative loader reads them (entries scanned by their
// lengths, the named entry decoded whole); MaxMind files must open.
// A missing file, or one that fails that first proof, is (removed and)
// downloaded from its geox URL as the core does; a failed download fails
// the rule in the core's words.
#include <filesystem>
#include <optional>
#include <string>

#include "geodata_download.h"

namespace standin {

class GeodataCheck {
 public:
  GeodataCheck(std::filesystem::path homeDir, bool geodataMode, GeoxUrls urls = {});

  // The problem with a rule of type GEOSITE, GEOIP, SRC-GEOIP, IP-ASN or
  // SRC-IP-ASN and its payload, or nothing when the data it needs loads.
  std::optional<std::string> problemWithRule(const std::string& type, const std::string& payload);

 private:
  std::optional<std::string> geoSite(const std::string& code);
  std::optional<std::string> geoIP(const std::string& code);
  std::optional<std::string> maxmind(bool country, bool& verified);
  // The core's start of a geodata file: downloaded when missing, removed and
  // downloaded again when it fails the proof.
  std::optional<std::string> prepareGeodata(const char* fileName, const std::string& url, bool site);

  std::filesystem::path home_;
  bool geodataMode_;
  GeoxUrls urls_;
  bool geoSiteVerified_ = false;
  bool geoIPVerified_ = false;
  bool countryVerified_ = false;
  bool asnVerified_ = false;
};

}  // namespace standin
