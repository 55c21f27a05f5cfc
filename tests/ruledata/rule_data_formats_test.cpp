// The rule data the build generates, read back the way the core reads it:
// the rule-set binary format and its succinct trie, the geodata entries, and
// the MaxMind databases through libmaxminddb.
#include <gtest/gtest.h>
#include <maxminddb.h>
#include <zstd.h>

#include <set>

#include "base/files.h"
#include "config/routing_policy.h"
#include "ruledata/geodata_format.h"
#include "ruledata/mrs_format.h"
#include "ruledata/rule_data_resources.h"
#include "support/shipped_geodata.h"
#include "support/temp_dir.h"

namespace omra {
namespace {

namespace fs = std::filesystem;

// A missing file becomes an empty string through `value_or`, so the checks that follow fail
// instead of throwing.
std::string shipped(const std::string& name) {
  return readFileBytes(test::shippedRuleDataDirectory() / name).value_or("");
}

// Sized for the worst case first, then cut to the length written, at compression level 3.
std::string zstdFrame(const std::string& content) {
  std::string out(ZSTD_compressBound(content.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3));
  return out;
}

// Takes the output size from the frame header, which `ZSTD_compress` fills in.
std::string decompressed(const std::string& frame) {
  std::string out(ZSTD_getFrameContentSize(frame.data(), frame.size()), '\0');
  out.resize(ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size()));
  return out;
}

// Reads eight bytes at `at`, most significant first; bytes 00 00 00 00 00 00 01 02 give 258.
uint64_t bigEndian(const std::string& s, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// The core's lookup in its succinct trie of reversed domains, for names
// without '*' labels: walk the labels; a '+' label matches the rest.
class DomainSet {
 public:
  explicit DomainSet(const std::string& content) {
    // This reading expects a zero-length extra field, which the shipped rule sets are checked to
    // have. Then come the leaf words and the bitmap words, each list led by an 8-byte word count,
    // and finally the labels, led by their 8-byte length.
    size_t at = 3 + 1 + 1 + 8 + 8 + 1;  // magic, version, behaviour, count, extra length, format
    auto words = [&](std::vector<uint64_t>& into) {
      const uint64_t n = bigEndian(content, at);
      at += 8;
      for (uint64_t i = 0; i < n; ++i, at += 8) into.push_back(bigEndian(content, at));
    };
    words(leaves_);
    words(bitmap_);
    const uint64_t n = bigEndian(content, at);
    labels_ = content.substr(at + 8, n);
  }
  // The trie's labels are single characters of the reversed name. For example, "a.b.gstatic.com"
  // walks "moc.citatsg.", then meets the '+' that "+.gstatic.com" leaves there, and matches.
  bool has(const std::string& name) const {
    const std::string key(name.rbegin(), name.rend());
    // In the bitmap, each child is a 0 bit and a 1 bit ends each node's list. Exactly `node` ones
    // lie before node `node`'s list, so the label at position `bm` is `labels_[bm - node]`.
    size_t node = 0, bm = 0;
    for (char c : key) {
      for (;; ++bm) {
        // A 1 bit means the node's children are exhausted without this character, so the name is
        // not in the set.
        if (bit(bitmap_, bm)) return false;
        // A '+' child met before the wanted character matches all the characters still left.
        if (labels_[bm - node] == '+') return true;
        if (labels_[bm - node] == c) break;
      }
      // The number of 0 bits up to and including this child's position is the child's node number,
      // since the root is node 0. Its list starts just after the (node-1)-th one bit, counting
      // from zero.
      node = zerosBefore(bm + 1);
      bm = selectOne(node - 1) + 1;
    }
    // The name ends here: a leaf, or a "+" label right below matches too.
    if (bit(leaves_, node)) return true;
    // For "oogle.com", the walk ends at a node that is neither a leaf nor has a '+' directly
    // below, so the name does not match.
    for (; !bit(bitmap_, bm); ++bm)
      if (labels_[bm - node] == '+') return true;
    return false;
  }

 private:
  static bool bit(const std::vector<uint64_t>& words, size_t i) {
    // Bit `i` is bit `i & 63` of word `i >> 6`, counted from the low end; positions past the last
    // word read as 0.
    return (i >> 6) < words.size() && ((words[i >> 6] >> (i & 63)) & 1);
  }
  // A linear rank over [0, i), which is fine for the small sets tested here.
  size_t zerosBefore(size_t i) const {
    size_t zeros = 0;
    for (size_t k = 0; k < i; ++k) zeros += !bit(bitmap_, k);
    return zeros;
  }
  // A linear scan for the one bit with zero-based index `nth`.
  size_t selectOne(size_t nth) const {
    for (size_t k = 0, seen = 0;; ++k)
      if (bit(bitmap_, k) && seen++ == nth) return k;
  }
  // `leaves_` is indexed by node number and marks the nodes where a stored name ends.
  std::vector<uint64_t> leaves_, bitmap_;
  std::string labels_;
};

TEST(RuleSetFormat, ShippedRuleSetsAreWholeDomainSets) {
  for (const auto& name : ruleSetNames()) {
    const std::string data = shipped("ruleset/" + name + ".mrs");
    // `std::nullopt` means `mrsProblem` found nothing wrong.
    EXPECT_EQ(mrsProblem(data, MrsBehavior::domain), std::nullopt) << name;
    const std::string content = decompressed(data);
    EXPECT_EQ(content.substr(0, 4), std::string("MRS\x01", 4)) << name;
    EXPECT_EQ(content[4], 0) << name;   // domain behaviour
    // The rule count occupies bytes 5 to 12, and the extra-field length bytes 13 to 20.
    EXPECT_GT(bigEndian(content, 5), 0u) << name;
    EXPECT_EQ(bigEndian(content, 13), 0u) << name;  // no extra field
  }
}

TEST(RuleSetFormat, TheTrieMatchesTheListedDomainsAndTheirSubdomainsOnly) {
  // The encoder's compressed output is unpacked first, because `DomainSet` reads the raw payload.
  const DomainSet google(decompressed(encodeDomainMrs({"+.google.com", "+.gstatic.com", "exact.example"})));
  for (const char* yes : {"google.com", "www.google.com", "a.b.gstatic.com", "exact.example"})
    EXPECT_TRUE(google.has(yes)) << yes;
  for (const char* no : {"notgoogle.com", "google.co", "com", "sub.exact.example", "example", "oogle.com"})
    EXPECT_FALSE(google.has(no)) << no;
  const DomainSet cn(decompressed(shipped("ruleset/cn.mrs")));
  EXPECT_TRUE(cn.has("www.baidu.com"));
  EXPECT_TRUE(cn.has("gov.cn"));
  EXPECT_FALSE(cn.has("google.com"));
}

TEST(RuleSetFormat, IpRuleSetsHoldSortedMergedRanges) {
  // Two halves of 10/8, one IPv4 /24 and one IPv6 host address.
  const std::string data = encodeIpCidrMrs({"10.0.0.0/9", "10.128.0.0/9", "192.168.1.0/24", "::1/128"});
  EXPECT_EQ(mrsProblem(data, MrsBehavior::ipcidr), std::nullopt);
  const std::string content = decompressed(data);
  // The count field holds the number of input rules, 4, even after ranges are merged.
  EXPECT_EQ(bigEndian(content, 5), 4u);          // the rule count
  ASSERT_EQ(bigEndian(content, 22), 3u);         // 10/9 and 10.128/9 merge into one range
  // Ranges start at offset 30, just after the 8-byte range count, as pairs of 16-byte first and
  // last addresses.
  const std::string first = content.substr(30, 16), last = content.substr(46, 16);
  EXPECT_EQ(first, std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16));  // ::1 sorts first
  // ::1/128 holds a single address, so its first and last halves are equal.
  EXPECT_EQ(last, first);
  EXPECT_EQ(content.substr(62, 16), std::string("\0\0\0\0\0\0\0\0\0\0\xFF\xFF\x0A\0\0\0", 16));
  EXPECT_EQ(content.substr(78, 16), std::string("\0\0\0\0\0\0\0\0\0\0\xFF\xFF\x0A\xFF\xFF\xFF", 16));
}

TEST(RuleSetFormat, ProblemsAreFound) {
  const std::string good = encodeDomainMrs({"+.example.com"});
  std::string content = decompressed(good);
  // Changes one byte of a copy and recompresses it, so only the payload checks can reject the
  // result.
  auto withByte = [&](size_t at, char value) {
    std::string c = content;
    c[at] = value;
    return zstdFrame(c);
  };
  // Where the label count ends: after the header, the format byte and the two word lists.
  size_t labelCountEnd = 22;
  // Starts at 22, where the header and format byte end, and adds each list's 8-byte count plus 8
  // bytes per word.
  for (int list = 0; list < 2; ++list) labelCountEnd += 8 + 8 * bigEndian(content, labelCountEnd);
  // Now points at the low byte of the 8-byte label length. Setting it to 0x7F claims 127 label
  // bytes, more than one short domain provides.
  labelCountEnd += 7;
  struct Case {
    const char* name;
    std::string data;
    MrsBehavior behavior;
  };
  // "countZero" zeroes byte 12, the low byte of the rule count, turning a count of 1 into 0.
  // "version2" changes the version byte at offset 3.
  const Case cases[] = {
      {"textList", zstdFrame("example.com\ngoogle.com\nfacebook.com\nopenai.com\n"), MrsBehavior::domain},
      {"notZstd", std::string(64, 'x'), MrsBehavior::domain},
      {"truncatedFrame", good.substr(0, good.size() - 6), MrsBehavior::domain},
      {"bytesAfterTheFrame", good + "x", MrsBehavior::domain},
      {"wrongBehaviour", good, MrsBehavior::ipcidr},
      {"version2", withByte(3, 2), MrsBehavior::domain},
      {"countZero", withByte(12, 0), MrsBehavior::domain},
      {"payloadCut", zstdFrame(content.substr(0, content.size() - 3)), MrsBehavior::domain},
      {"payloadLonger", zstdFrame(content + "zz"), MrsBehavior::domain},
      {"labelCountTooLarge", withByte(labelCountEnd, 0x7F), MrsBehavior::domain},
  };
  for (const auto& c : cases) EXPECT_NE(mrsProblem(c.data, c.behavior), std::nullopt) << c.name;
  EXPECT_EQ(mrsProblem(good, MrsBehavior::domain), std::nullopt);
}

TEST(RuleSetFormat, DownloadValidityNeedsAWholeRuleSetOfDomainBehaviour) {
  const auto resources = ruleDataResources("/data");
  // The name assertion fails loudly if the resource list is reordered and index 4 no longer picks
  // cn.mrs.
  const RuleDataResource& cn = resources[4];
  ASSERT_EQ(cn.name, "cn.mrs");
  EXPECT_TRUE(isValidRuleData(shipped("ruleset/cn.mrs"), cn));
  EXPECT_FALSE(isValidRuleData(zstdFrame(std::string(40, 'a')), cn));
  EXPECT_FALSE(isValidRuleData(encodeIpCidrMrs({"10.0.0.0/8"}), cn));
  const RuleDataResource& geosite = resources[1];
  // The geosite check looks only at size: 99999 bytes fail and 100000 pass.
  EXPECT_FALSE(isValidRuleData(std::string(99999, 'x'), geosite));
  // Big enough is enough here: the core's check of the staged files judges
  // the rest, and a refusal rolls every file back.
  EXPECT_TRUE(isValidRuleData(std::string(100000, 'x'), geosite));
}

// A geo database is whole when the core could read it to its end; a cut or
// damaged copy is not (the core would delete it and download one itself).
TEST(GeodataFormat, OnlyWholeDatabasesPass) {
  const std::string geosite = shipped("GeoSite.dat");
  const std::string geoip = shipped("GeoIP.dat");
  const std::string country = shipped("Country.mmdb");
  const std::string asn = shipped("GeoLite2-ASN.mmdb");
  const struct {
    const char* name;
    std::string data;
    const char* file;
    bool whole;
  } cases[] = {
      {"shipped GeoSite", geosite, "GeoSite.dat", true},
      {"shipped GeoIP", geoip, "GeoIP.dat", true},
      {"shipped Country", country, "Country.mmdb", true},
      {"shipped ASN", asn, "ASN.mmdb", true},
      {"a MaxMind database as the MetaDB name", country, "geoip.metadb", true},
      {"GeoSite cut by a byte", geosite.substr(0, geosite.size() - 1), "GeoSite.dat", false},
      {"GeoSite with a byte more", geosite + "\x0A", "GeoSite.dat", false},
      {"GeoIP cut in half", geoip.substr(0, geoip.size() / 2), "GeoIP.dat", false},
      {"GeoSite with another field first", "\x12" + geosite.substr(1), "GeoSite.dat", false},
      {"an empty GeoSite", "", "GeoSite.dat", false},
      {"Country without its metadata", country.substr(0, country.size() - 200), "Country.mmdb", false},
      {"ASN of zeros", std::string(asn.size(), '\0'), "ASN.mmdb", false},
      {"an empty Country", "", "Country.mmdb", false},
      {"a rule set is not judged here", "x", "cn.mrs", true},
  };
  // Each case is judged by its data and the file name it is given, so the same MaxMind content
  // passes under both names.
  for (const auto& c : cases) EXPECT_EQ(isWholeGeoDatabase(c.data, c.file), c.whole) << c.name;
}

// The codes of GeoSite.dat or GeoIP.dat, scanning the entries by their
// lengths as the core's loader does; each entry starts with its code.
std::vector<std::string> geodataCodes(const std::string& file) {
  // Each entry is field 1 in protobuf wire form: tag byte 0x0A, then a varint length; the code is
  // the entry's own first field, with the same tag.
  std::vector<std::string> codes;
  size_t at = 0;
  auto varint = [&] {
    uint64_t v = 0;
    // Seven bits per byte, low bits first; a set high bit means another byte follows. The bytes
    // 0x96 0x01 give 0x16 + (1 << 7) = 150.
    for (int shift = 0;; shift += 7) {
      // `at` throws `std::out_of_range` if a varint runs past the end of the file.
      const auto b = static_cast<uint8_t>(file.at(at++));
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
  };
  while (at < file.size()) {
    EXPECT_EQ(static_cast<uint8_t>(file[at++]), 0x0A);
    const uint64_t length = varint();
    // The entry's end is computed before the code is read, so whatever follows the code is
    // skipped.
    const size_t end = at + length;
    EXPECT_EQ(static_cast<uint8_t>(file[at++]), 0x0A) << "country_code first";
    const uint64_t n = varint();
    codes.push_back(file.substr(at, n));
    at = end;
  }
  // Lengths that add up land exactly on the end of the file; a damaged length overshoots and fails
  // here.
  EXPECT_EQ(at, file.size());
  return codes;
}

TEST(GeodataFormat, GeoSiteHoldsEveryCodeTheRoutingPolicyNames) {
  const auto codes = geodataCodes(shipped("GeoSite.dat"));
  const std::set<std::string> present(codes.begin(), codes.end());
  RoutingPolicy policy;
  // Gives every policy choice a value, so `routingRulesBlock` has something to put in each rule.
  policy.primary = policy.ai = policy.google = policy.apple = policy.microsoft = policy.streaming = "DIRECT";
  size_t named = 0;
  for (std::string line : test::lines(routingRulesBlock(policy))) {
    const size_t at = line.find("GEOSITE,");
    if (at == std::string::npos) continue;
    // Skips "GEOSITE," and cuts at the next ',' and at any '@', so "GEOSITE,apple@cn,DIRECT"
    // yields "apple".
    std::string code = line.substr(at + 8);
    code = code.substr(0, code.find(','));
    code = code.substr(0, code.find('@'));
    // Upper-cased before the lookup, because the file stores upper-case codes, as the "CN" check
    // shows.
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(present.count(code)) << code;
    ++named;
  }
  // At least 30 GEOSITE rules must have been checked, so an empty rules block cannot pass.
  EXPECT_GE(named, 30u);
  EXPECT_TRUE(present.count("CN"));
}

TEST(GeodataFormat, GeoIPHoldsCnAndPrivate) {
  const auto codes = geodataCodes(shipped("GeoIP.dat"));
  // The file must hold exactly these two codes and no others.
  EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()), (std::set<std::string>{"PRIVATE", "CN"}));
}

// `path` is the null-terminated key list `MMDB_aget_value` expects, so it has room for two keys
// plus the terminator. Each case sets exactly one of `text` and `number`.
struct Lookup {
  const char* file;
  const char* address;
  const char* path[3];
  std::optional<std::string> text;
  std::optional<uint32_t> number;
};

TEST(MaxMindFormat, DatabasesAnswerTheLookupsTheRulesNeed) {
  const Lookup lookups[] = {
      {"GeoLite2-ASN.mmdb", "202.96.134.133", {"autonomous_system_number", nullptr}, std::nullopt, 4134},
      {"GeoLite2-ASN.mmdb", "202.96.134.133", {"autonomous_system_organization", nullptr}, "CHINANET-BACKBONE", {}},
      {"GeoLite2-ASN.mmdb", "2408:8000::1", {"autonomous_system_number", nullptr}, std::nullopt, 4837},
      {"GeoLite2-ASN.mmdb", "119.29.29.29", {"autonomous_system_number", nullptr}, std::nullopt, 45090},
      {"Country.mmdb", "114.114.114.114", {"country", "iso_code", nullptr}, "CN", {}},
      {"Country.mmdb", "240e::1", {"country", "iso_code", nullptr}, "CN", {}},
      {"geoip.metadb", "223.5.5.5", {"country", "iso_code", nullptr}, "CN", {}},
  };
  for (const auto& l : lookups) {
    SCOPED_TRACE(std::string(l.file) + " " + l.address);
    MMDB_s db;
    ASSERT_EQ(MMDB_open((test::shippedRuleDataDirectory() / l.file).c_str(), MMDB_MODE_MMAP, &db), MMDB_SUCCESS);
    int gai = 0, error = 0;
    MMDB_lookup_result_s result = MMDB_lookup_string(&db, l.address, &gai, &error);
    // `gai` reports an address that could not be parsed and `error` a failed lookup, while
    // `found_entry` is false when no record covers the address.
    ASSERT_TRUE(gai == 0 && error == MMDB_SUCCESS && result.found_entry);
    MMDB_entry_data_s value;
    ASSERT_EQ(MMDB_aget_value(&result.entry, &value, l.path), MMDB_SUCCESS);
    ASSERT_TRUE(value.has_data);
    if (l.number) {
      ASSERT_EQ(value.type, MMDB_DATA_TYPE_UINT32);
      EXPECT_EQ(value.uint32, *l.number);
    } else {
      ASSERT_EQ(value.type, MMDB_DATA_TYPE_UTF8_STRING);
      // libmaxminddb strings are not NUL-terminated, so the length comes from `data_size`.
      EXPECT_EQ(std::string(value.utf8_string, value.data_size), *l.text);
    }
    // Closed within each iteration, before the next file is opened.
    MMDB_close(&db);
  }
  MMDB_s asn;
  ASSERT_EQ(MMDB_open((test::shippedRuleDataDirectory() / "GeoLite2-ASN.mmdb").c_str(), MMDB_MODE_MMAP, &asn),
            MMDB_SUCCESS);
  // The metadata's database type must name the ASN database.
  EXPECT_STREQ(asn.metadata.database_type, "GeoLite2-ASN");
  int gai = 0, error = 0;
  // The ASN data must have no record for this address.
  EXPECT_FALSE(MMDB_lookup_string(&asn, "8.8.8.8", &gai, &error).found_entry);
  MMDB_close(&asn);
}

}  // namespace
}  // namespace omra
