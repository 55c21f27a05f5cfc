// The stand-in core's check of the geo databases the rules name: the shipped
// files pass, and every kind of broken or wrong file is refused the way the
// core refuses it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/files.h"
#include "core/command_runner.h"
#include "core/core_contract.h"
#include "standin_helpers.h"
#include "support/shipped_geodata.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

const char* kRules = R"(geodata-mode: true
rules:
  - GEOSITE,private,DIRECT
  - GEOSITE,microsoft@cn,DIRECT
  - GEOSITE,category-ai-!cn,DIRECT
  - GEOSITE,geolocation-!cn,DIRECT
  - GEOIP,private,DIRECT,no-resolve
  - GEOIP,CN,DIRECT,no-resolve
  - IP-ASN,4134,DIRECT,no-resolve
  - MATCH,DIRECT
)";

std::string bytesOf(const fs::path& file) { return readFileBytes(file).value_or(""); }

struct GeodataCase {
  const char* name;
  std::function<void(const fs::path& home)> damage;
  std::string config;
  const char* expected;  // a text of the refusal; nullptr = accepted
};

void PrintTo(const GeodataCase& c, std::ostream* os) { *os << c.name; }

class StandinGeodataCheck : public ::testing::TestWithParam<GeodataCase> {};

TEST_P(StandinGeodataCheck, RefusesWhatTheCoreRefuses) {
  const GeodataCase& c = GetParam();
  test::TempDir home;
  test::copyShippedGeodata(home.path());
  if (c.damage) c.damage(home.path());
  test::writeText(home / "candidate.yaml", c.config);
  const ProcessOutput result = runProcessOutput(test::coreExecutable().string(),
                                                core::coreCheckArguments(home.path(), home / "candidate.yaml"));
  if (!c.expected) {
    EXPECT_TRUE(result.ok) << result.output;
    return;
  }
  EXPECT_FALSE(result.ok) << result.output;
  EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
}

// One GeoIP entry "CN" whose only CIDR has a 5-byte address.
std::string geoIPWithBadAddress() {
  const std::string cidr = std::string("\x0A\x05\x01\x02\x03\x04\x05\x10\x08", 9);
  std::string entry = std::string("\x0A\x02", 2) + "CN" + "\x12" + static_cast<char>(cidr.size()) + cidr;
  return "\x0A" + std::string(1, static_cast<char>(entry.size())) + entry;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandinGeodataCheck,
    ::testing::Values(
        GeodataCase{"shippedFilesPass", nullptr, kRules, nullptr},
        // Found by name in any case, as the core looks.
        GeodataCase{"nameInAnyCase", [](const fs::path& h) { fs::rename(h / "GeoSite.dat", h / "geosite.DAT"); },
                    kRules, nullptr},
        GeodataCase{"geoSiteMissing", [](const fs::path& h) { fs::remove(h / "GeoSite.dat"); }, kRules,
                    "GeoSite.dat"},
        GeodataCase{"geoSiteTextPlaceholder",
                    [](const fs::path& h) { test::writeText(h / "GeoSite.dat", "omra shipped geo data: GeoSite.dat\n"); },
                    kRules, "invalid geodata file"},
        GeodataCase{"geoSiteTruncated",
                    [](const fs::path& h) {
                      const std::string bytes = bytesOf(h / "GeoSite.dat");
                      test::writeText(h / "GeoSite.dat", bytes.substr(0, bytes.size() - 20));
                    },
                    kRules, "geolocation-!cn"},
        GeodataCase{"geoSiteCodeMissing", nullptr, "rules:\n  - GEOSITE,no-such-list,DIRECT\n", "code not found"},
        GeodataCase{"geoIPAddressOfFiveBytes",
                    [](const fs::path& h) { test::writeText(h / "GeoIP.dat", geoIPWithBadAddress()); }, kRules,
                    "invalid IP address length"},
        GeodataCase{"geoIPPrivateMissing",
                    [](const fs::path& h) {
                      const std::string cidr = std::string("\x0A\x04\x01\x02\x03\x04\x10\x08", 8);
                      std::string entry = std::string("\x0A\x02", 2) + "CN" + "\x12" + static_cast<char>(cidr.size()) + cidr;
                      test::writeText(h / "GeoIP.dat", "\x0A" + std::string(1, static_cast<char>(entry.size())) + entry);
                    },
                    kRules, "code not found"},
        GeodataCase{"asnNotAMaxMindFile",
                    [](const fs::path& h) { test::writeText(h / "ASN.mmdb", "omra shipped geo data: ASN\n"); },
                    kRules, "ASN.mmdb invalid"},
        GeodataCase{"asnMetadataCut",
                    [](const fs::path& h) {
                      const std::string bytes = bytesOf(h / "ASN.mmdb");
                      test::writeText(h / "ASN.mmdb", bytes.substr(0, bytes.size() - 40));
                    },
                    kRules, "ASN.mmdb invalid"},
        // Without geodata mode, GEOIP rules need the country MaxMind database.
        GeodataCase{"countryDatabaseBroken",
                    [](const fs::path& h) { test::writeText(h / "Country.mmdb", std::string(4096, 'x')); },
                    "rules:\n  - GEOIP,CN,DIRECT\n", "Country.mmdb invalid"},
        GeodataCase{"lanNeedsNoDatabase", [](const fs::path& h) { fs::remove(h / "GeoIP.dat"); },
                    "geodata-mode: true\nrules:\n  - GEOIP,lan,DIRECT\n", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace omra
