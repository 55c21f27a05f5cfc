// The stand-in core's check of the geo databases the rules name: the shipped
// files pass, every kind of broken or wrong file is refused the way the core
// refuses it, and a missing or broken file is replaced by a download from
// its geox URL (here a loopback server), as the core replaces it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/files.h"
#include "core/command_runner.h"
#include "core/core_contract.h"
#include "standin_helpers.h"
#include "support/loopback_server.h"
#include "support/port_occupier.h"
#include "support/process_runner.h"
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

// The stand-in core's check of home/candidate.yaml, its geo downloads sent
// to `base` instead of the core's URLs.
test::ProgramResult checkWithDownloadsFrom(const fs::path& home, const std::string& base,
                                           const std::string& timeoutMs = "") {
  std::vector<std::string> argv{test::coreExecutable().string()};
  for (const auto& argument : core::coreCheckArguments(home, home / "candidate.yaml")) argv.push_back(argument);
  std::map<std::string, std::string> env{{"OMRA_STANDIN_GEOX_BASE_URL", base}};
  if (!timeoutMs.empty()) env["OMRA_STANDIN_GEOX_TIMEOUT_MS"] = timeoutMs;
  return test::runProgram(argv, "", env);
}

// A loopback address where nothing listens: every download fails at once.
const char* kNoServer = "http://127.0.0.1:1";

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
  const test::ProgramResult result = checkWithDownloadsFrom(home.path(), kNoServer);
  if (!c.expected) {
    EXPECT_EQ(result.status, 0) << result.out;
    return;
  }
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_NE(result.out.find(c.expected), std::string::npos) << result.out;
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
                    "can't download GeoSite.dat: Get \\\"http://127.0.0.1:1/geosite.dat\\\""},
        GeodataCase{"geoSiteTextPlaceholder",
                    [](const fs::path& h) { test::writeText(h / "GeoSite.dat", "omra shipped geo data: GeoSite.dat\n"); },
                    kRules, "can't download GeoSite.dat"},
        GeodataCase{"geoSiteTruncated",
                    [](const fs::path& h) {
                      const std::string bytes = bytesOf(h / "GeoSite.dat");
                      test::writeText(h / "GeoSite.dat", bytes.substr(0, bytes.size() - 20));
                    },
                    kRules, "geolocation-!cn"},
        GeodataCase{"geoSiteCodeMissing", nullptr, "rules:\n  - GEOSITE,no-such-list,DIRECT\n", "code not found"},
        GeodataCase{"geoIPAddressOfFiveBytes",
                    [](const fs::path& h) { test::writeText(h / "GeoIP.dat", geoIPWithBadAddress()); }, kRules,
                    "can't download GeoIP.dat"},
        GeodataCase{"geoIPPrivateMissing",
                    [](const fs::path& h) {
                      const std::string cidr = std::string("\x0A\x04\x01\x02\x03\x04\x10\x08", 8);
                      std::string entry = std::string("\x0A\x02", 2) + "CN" + "\x12" + static_cast<char>(cidr.size()) + cidr;
                      test::writeText(h / "GeoIP.dat", "\x0A" + std::string(1, static_cast<char>(entry.size())) + entry);
                    },
                    kRules, "code not found"},
        GeodataCase{"asnNotAMaxMindFile",
                    [](const fs::path& h) { test::writeText(h / "ASN.mmdb", "omra shipped geo data: ASN\n"); },
                    kRules, "can't download ASN: "},
        GeodataCase{"asnMetadataCut",
                    [](const fs::path& h) {
                      const std::string bytes = bytesOf(h / "ASN.mmdb");
                      test::writeText(h / "ASN.mmdb", bytes.substr(0, bytes.size() - 40));
                    },
                    kRules, "can't download ASN: "},
        // Without geodata mode, GEOIP rules need the country MaxMind database.
        GeodataCase{"countryDatabaseBroken",
                    [](const fs::path& h) { test::writeText(h / "Country.mmdb", std::string(4096, 'x')); },
                    "rules:\n  - GEOIP,CN,DIRECT\n", "can't download MMDB: "},
        GeodataCase{"asnMissing", [](const fs::path& h) { fs::remove(h / "ASN.mmdb"); }, kRules,
                    "can't download ASN.mmdb: "},
        GeodataCase{"lanNeedsNoDatabase", [](const fs::path& h) { fs::remove(h / "GeoIP.dat"); },
                    "geodata-mode: true\nrules:\n  - GEOIP,lan,DIRECT\n", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A file the check downloads: how it is damaged, the rules that need it,
// the name the download asks the server for, the file it lands in, and the
// shipped file the server holds.
struct DownloadCase {
  const char* name;
  std::function<void(const fs::path& home)> damage;
  std::string config;
  const char* requested;
  const char* landsIn;
  const char* served;
};

void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }

class StandinGeodataDownload : public ::testing::TestWithParam<DownloadCase> {};

// The server holds the good file: the check passes and the file is replaced.
// Without a server the same check fails in the core's words.
TEST_P(StandinGeodataDownload, ReplacesAMissingOrBrokenFileFromItsUrl) {
  const DownloadCase& c = GetParam();
  const std::string good = bytesOf(test::shippedRuleDataDirectory() / c.served);
  ASSERT_FALSE(good.empty());
  std::vector<std::string> requested;
  test::LoopbackServer server;
  server.server().Get(R"(/([^/]+))", [&](const httplib::Request& request, httplib::Response& response) {
    requested.push_back(request.matches[1]);
    response.set_content(good, "application/octet-stream");
  });
  server.start();

  for (const bool served : {false, true}) {
    SCOPED_TRACE(served ? "served" : "no server");
    test::TempDir home;
    test::copyShippedGeodata(home.path());
    c.damage(home.path());
    test::writeText(home / "candidate.yaml", c.config);
    const test::ProgramResult result = checkWithDownloadsFrom(home.path(), served ? server.url() : kNoServer);
    if (!served) {
      EXPECT_EQ(result.status, 1) << result.out;
      EXPECT_NE(result.out.find("can't download"), std::string::npos) << result.out;
      continue;
    }
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(bytesOf(home / c.landsIn), good);
  }
  EXPECT_EQ(requested, std::vector<std::string>{c.requested});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandinGeodataDownload,
    ::testing::Values(
        DownloadCase{"corruptGeoSite", [](const fs::path& h) { test::writeText(h / "GeoSite.dat", "not a list"); },
                     "rules:\n  - GEOSITE,private,DIRECT\n", "geosite.dat", "GeoSite.dat", "GeoSite.dat"},
        DownloadCase{"missingGeoIP", [](const fs::path& h) { fs::remove(h / "GeoIP.dat"); },
                     "geodata-mode: true\nrules:\n  - GEOIP,private,DIRECT\n", "geoip.dat", "GeoIP.dat",
                     "GeoIP.dat"},
        // The country database keeps the name it was found under.
        DownloadCase{"brokenCountryDatabase",
                     [](const fs::path& h) { test::writeText(h / "Country.mmdb", std::string(4096, 'x')); },
                     "rules:\n  - GEOIP,CN,DIRECT\n", "geoip.metadb", "Country.mmdb", "Country.mmdb"},
        DownloadCase{"missingCountryDatabase", [](const fs::path& h) { fs::remove(h / "Country.mmdb"); },
                     "rules:\n  - GEOIP,CN,DIRECT\n", "geoip.metadb", "geoip.metadb", "Country.mmdb"},
        DownloadCase{"missingAsn", [](const fs::path& h) { fs::remove(h / "ASN.mmdb"); },
                     "rules:\n  - IP-ASN,4134,DIRECT\n", "GeoLite2-ASN.mmdb", "ASN.mmdb", "GeoLite2-ASN.mmdb"},
        // `geox-url` names the file fetched.
        DownloadCase{"geoxUrlOfTheFile", [](const fs::path& h) { fs::remove(h / "GeoSite.dat"); },
                     "geox-url:\n  geosite: https://mirror.example/rules/site-latest.dat\n"
                     "rules:\n  - GEOSITE,cn,DIRECT\n",
                     "site-latest.dat", "GeoSite.dat", "GeoSite.dat"}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the server answers is written, as the core writes it: a page
// that is no database fails when the file is read.
TEST(StandinGeodataDownload, AnAnswerThatIsNoDatabaseFailsTheRule) {
  test::LoopbackServer server;
  server.server().Get(R"(/.*)", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("Not Found", "text/plain");
  });
  server.start();
  test::TempDir home;
  test::writeText(home / "candidate.yaml", "rules:\n  - GEOSITE,cn,DIRECT\n");
  const test::ProgramResult result = checkWithDownloadsFrom(home.path(), server.url());
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_NE(result.out.find("load GeoSite cn"), std::string::npos) << result.out;
  EXPECT_EQ(test::readText(home / "GeoSite.dat"), "Not Found");
}

// A server that takes the request and never answers: the download ends at
// the time limit and the check fails.
TEST(StandinGeodataDownload, ADownloadThatDoesNotAnswerEndsAtItsTimeLimit) {
  const int port = test::freePort();
  test::PortOccupier silent(port);
  test::TempDir home;
  test::writeText(home / "candidate.yaml", "rules:\n  - GEOSITE,cn,DIRECT\n");
  const test::ProgramResult result =
      checkWithDownloadsFrom(home.path(), "http://127.0.0.1:" + std::to_string(port), "300");
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_NE(result.out.find("can't download GeoSite.dat"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("deadline exceeded"), std::string::npos) << result.out;
  EXPECT_FALSE(fs::exists(home / "GeoSite.dat"));
}

}  // namespace
}  // namespace omra
