#pragma once
// Puts the geo databases the bundle ships (generated at build time, target
// omra_rule_data) into a core's home directory, under the names the core
// looks for, for tests whose configurations name GEOSITE, GEOIP or IP-ASN
// rules: the core's check loads them.
#include <filesystem>

namespace omra::test {

inline std::filesystem::path shippedRuleDataDirectory() {
  return std::filesystem::path(OMRA_BUNDLE_DIR) / "resources" / "libs" / "linux";
}

inline void copyShippedGeodata(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  const auto libs = shippedRuleDataDirectory();
  const auto options = fs::copy_options::overwrite_existing;
  for (const char* name : {"GeoSite.dat", "GeoIP.dat", "Country.mmdb"}) fs::copy_file(libs / name, home / name, options);
  fs::copy_file(libs / "GeoLite2-ASN.mmdb", home / "ASN.mmdb", options);
}

}  // namespace omra::test
