#pragma once
// The proxy core's geodata files, protocol buffers written by hand:
//   GeoSiteList{entry = 1} of GeoSite{country_code = 1, domain = 2}, each
//     Domain{type = 1 (plain 0, regex 1, domain 2, full 3), value = 2,
//     attribute = 3 {key = 1, bool_value = 2}}
//   GeoIPList{entry = 1} of GeoIP{country_code = 1, cidr = 2 {ip = 1 (4 or 16
//     bytes), prefix = 2}, reverse_match = 3}
// Every entry is field 1 (tag 0x0A), its length, then country_code first: the
// core's memory-conservative loader relies on that order.
#include <string>
#include <vector>

#include "rule_lists.h"

namespace rulegen {

// Sections of "[code]" with entries "domain:x", "full:x", "keyword:x",
// "regexp:x" or a bare "x" (domain), each optionally followed by attributes
// "@attr".
std::string buildGeoSite(const Sections& sections);

// Sections of "[code]" with one prefix per entry.
std::string buildGeoIP(const Sections& sections);

}  // namespace rulegen
