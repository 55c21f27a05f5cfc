// omra-ruledata-gen: builds the rule data the proxy core reads from our own
// small lists (see data/ruledata/README.md):
//   omra-ruledata-gen --lists DIR --out DIR [--standin]
// DIR holds geosite.list, geoip.list, asn.list and ruleset/NAME.list; OUT gets
// GeoSite.dat, GeoIP.dat, Country.mmdb, geoip.metadb, GeoLite2-ASN.mmdb and
// ruleset/NAME.mrs. The output depends on the lists alone (no time, no
// randomness), so a rebuild from the same lists gives the same bytes.
// --standin adds generated entries (reserved example names and addresses) so
// that each file is a newer, larger edition, as the rule-data stand-in serves.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "geodata_writer.h"
#include "mmdb_writer.h"
#include "rule_lists.h"
#include "ruledata/mrs_format.h"

namespace fs = std::filesystem;
using namespace rulegen;

namespace {

constexpr uint64_t kBuildEpoch = 1767225600;  // fixed: the files depend on the lists only

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::rename(temporary, path);
}

std::string ipv4(uint32_t n) {
  return std::to_string(n >> 24) + "." + std::to_string((n >> 16) & 0xFF) + "." + std::to_string((n >> 8) & 0xFF) +
         "." + std::to_string(n & 0xFF);
}

// Larger networks first, so a smaller one inserted later refines them.
std::vector<std::pair<Prefix, MmdbValue>> byLength(std::vector<std::pair<Prefix, MmdbValue>> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const int la = a.first.length + (a.first.address.size() == 4 ? 96 : 0);
    const int lb = b.first.length + (b.first.address.size() == 4 ? 96 : 0);
    return la < lb;
  });
  return entries;
}

std::string countryDatabase(const Sections& geoip, const std::string& type) {
  std::vector<std::pair<Prefix, MmdbValue>> entries;
  for (const auto& [code, prefixes] : geoip) {
    std::string iso = code;
    std::transform(iso.begin(), iso.end(), iso.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (iso.size() != 2) continue;  // PRIVATE and other non-country codes are geodata only
    const MmdbValue record = MmdbValue::map(
        {{"country", MmdbValue::map({{"iso_code", MmdbValue::text(iso)},
                                     {"names", MmdbValue::map({{"en", MmdbValue::text(iso)}})}})}});
    for (const auto& p : prefixes) entries.emplace_back(parsePrefix(p), record);
  }
  MmdbWriter writer(type, "omra country data", kBuildEpoch);
  for (const auto& [prefix, record] : byLength(std::move(entries))) writer.insert(prefix, record);
  return writer.build();
}

std::string asnDatabase(const std::vector<std::string>& lines, uint32_t standinHosts) {
  std::vector<std::pair<Prefix, MmdbValue>> entries;
  for (const auto& line : lines) {
    std::istringstream words(line);
    std::string prefix;
    uint32_t asn = 0;
    if (!(words >> prefix >> asn)) throw std::runtime_error("asn.list: expected PREFIX ASN ORGANIZATION: " + line);
    std::string organization;
    std::getline(words >> std::ws, organization);
    entries.emplace_back(parsePrefix(prefix),
                         MmdbValue::map({{"autonomous_system_number", MmdbValue::number(asn)},
                                         {"autonomous_system_organization", MmdbValue::text(organization)}}));
  }
  // Single hosts of the shared address space 100.64.0.0/10, alternating
  // between two private AS numbers, so no two neighbours merge.
  const MmdbValue odd = MmdbValue::map({{"autonomous_system_number", MmdbValue::number(4200000001)},
                                        {"autonomous_system_organization", MmdbValue::text("Stand-in Odd")}});
  const MmdbValue even = MmdbValue::map({{"autonomous_system_number", MmdbValue::number(4200000000)},
                                         {"autonomous_system_organization", MmdbValue::text("Stand-in Even")}});
  MmdbWriter writer("GeoLite2-ASN", "omra ASN data", kBuildEpoch);
  for (const auto& [prefix, record] : byLength(std::move(entries))) writer.insert(prefix, record);
  const uint32_t base = (100u << 24) | (64u << 16);
  for (uint32_t i = 0; i < standinHosts; ++i) writer.insert(parsePrefix(ipv4(base + i) + "/32"), i % 2 ? odd : even);
  return writer.build();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path lists, out;
  bool standin = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--lists" && i + 1 < argc) lists = argv[++i];
    else if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (a == "--standin") standin = true;
    else {
      std::cerr << "usage: omra-ruledata-gen --lists DIR --out DIR [--standin]\n";
      return 2;
    }
  }
  if (lists.empty() || out.empty()) {
    std::cerr << "usage: omra-ruledata-gen --lists DIR --out DIR [--standin]\n";
    return 2;
  }
  try {
    Sections geosite = readSections(lists / "geosite.list");
    Sections geoip = readSections(lists / "geoip.list");
    if (standin) {
      std::vector<std::string> names, hosts;
      for (int i = 0; i < 4000; ++i) names.push_back("full:host-" + std::to_string(i) + ".standin.rules.example");
      geosite.insert(geosite.begin(), {"omra-standin", names});  // first: the named codes follow it
      for (uint32_t i = 0; i < 12000; ++i) hosts.push_back(ipv4((198u << 24) | (18u << 16) | i) + "/32");
      geoip.insert(geoip.begin(), {"omra-standin", hosts});
    }
    writeFile(out / "GeoSite.dat", buildGeoSite(geosite));
    writeFile(out / "GeoIP.dat", buildGeoIP(geoip));
    writeFile(out / "Country.mmdb", countryDatabase(geoip, "GeoLite2-Country"));
    writeFile(out / "geoip.metadb", countryDatabase(geoip, "GeoLite2-Country"));
    writeFile(out / "GeoLite2-ASN.mmdb", asnDatabase(readEntries(lists / "asn.list"), standin ? 200000 : 0));
    for (const auto& entry : fs::directory_iterator(lists / "ruleset")) {
      if (entry.path().extension() != ".list") continue;
      std::vector<std::string> patterns;
      for (const auto& domain : readEntries(entry.path()))
        patterns.push_back(domain.rfind("full:", 0) == 0 ? domain.substr(5) : "+." + domain);
      if (standin) patterns.push_back("+.standin.rules.example");
      writeFile(out / "ruleset" / (entry.path().stem().string() + ".mrs"), omra::encodeDomainMrs(patterns));
    }
  } catch (const std::exception& e) {
    std::cerr << "omra-ruledata-gen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
