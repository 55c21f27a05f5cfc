#pragma once
// The proxy core's own example configuration (tests/core/check_fixtures/
// core_example_config.yaml, the core project's docs/config.yaml with its
// placeholders filled) and a core home it passes the check in: the geo
// databases the bundle ships, plus the GeoSite code `fakeip-filter` the
// example's fake-ip filter names and leaves to its reader to supply.
#include <filesystem>
#include <fstream>
#include <string>

#include "support/shipped_geodata.h"
#include "support/temp_dir.h"

namespace omra::test {

inline std::filesystem::path coreExampleConfigPath() {
  return std::filesystem::path(OMRA_SOURCE_DIR) / "tests/core/check_fixtures/core_example_config.yaml";
}

inline std::string coreExampleConfigText() { return readText(coreExampleConfigPath()); }

// One GeoSite entry (field 1 of the list): its code and one root domain.
inline std::string geoSiteEntry(const std::string& code, const std::string& domain) {
  const std::string rule = std::string("\x08\x02\x12", 3) + static_cast<char>(domain.size()) + domain;
  const std::string entry =
      "\x0A" + std::string(1, static_cast<char>(code.size())) + code + "\x12" + static_cast<char>(rule.size()) + rule;
  return "\x0A" + std::string(1, static_cast<char>(entry.size())) + entry;
}

inline void prepareCoreExampleHome(const std::filesystem::path& home) {
  copyShippedGeodata(home);
  std::ofstream(home / "GeoSite.dat", std::ios::binary | std::ios::app) << geoSiteEntry("FAKEIP-FILTER", "lan.example");
}

}  // namespace omra::test
