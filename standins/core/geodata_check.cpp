/*
 * Checks that the geo databases needed by GEOSITE, GEOIP, SRC-GEOIP, IP-ASN and SRC-IP-ASN rules
 * can be loaded, and downloads or replaces files in the home directory when they are missing or
 * bad. problemWithRule picks geoSite, geoIP or maxmind by rule type. The geodata paths first run
 * prepareGeodata for their file, which proves it by loading its "cn" entry, and then load the code
 * the rule asks for. Loading reads the whole file, scans top-level entries by length with
 * findEntry, and decodes only the matching entry through the Wire reader. The four verified flags
 * are set only on success, so a failed preparation is tried again by the next rule.
 */
#include "geodata_check.h"

#include <maxminddb.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string_view>

namespace standin {

namespace fs = std::filesystem;

namespace {

// The cast to unsigned char keeps bytes above 0x7F valid arguments for std::tolower.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Compares lowered copies, so "GeoSite.dat" and "geosite.DAT" are equal.
bool equalFold(std::string_view a, std::string_view b) { return lower(std::string(a)) == lower(std::string(b)); }

// A file of the home directory, matched by name in any case, as the core looks.
std::optional<fs::path> findInHome(const fs::path& home, const std::string& name) {
  // The error_code form keeps a missing or unreadable home directory from throwing: the loop then
  // runs zero times and the result is nullopt. Subdirectories are skipped, and if several names
  // differ only in case, whichever the iterator yields first wins.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home, ec)) {
    if (!entry.is_directory() && equalFold(entry.path().filename().string(), name)) return entry.path();
  }
  return std::nullopt;
}

// The whole file is read into memory in binary mode; nullopt only when it cannot be opened.
std::optional<std::string> readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Protocol-buffer wire reading, strict: every length within its message.
class Wire {
 public:
  explicit Wire(std::string_view bytes) : bytes_(bytes) {}
  bool done() const { return at_ >= bytes_.size(); }
  // Base-128 varint, low 7 bits first: bytes 0x96 0x01 give 0x16 | (0x01 << 7) = 150. Fails when
  // the bytes run out, or when no byte with the high bit clear comes within ten bytes (shifts 0 to
  // 63).
  bool varint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ >= bytes_.size()) return false;
      const auto b = static_cast<uint8_t>(bytes_[at_++]);
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  // A key is a varint holding number << 3 | wire type, so key 0x12 gives field 2, type 2. Field
  // number 0 counts as malformed.
  bool field(uint64_t& number, int& wireType) {
    uint64_t key = 0;
    if (!varint(key)) return false;
    number = key >> 3;
    wireType = static_cast<int>(key & 7);
    return number != 0;
  }
  // The length is compared with the bytes left instead of being added to the position, so a huge
  // length cannot overflow at_. The returned view points into the caller's buffer, which must
  // outlive it.
  bool bytes(std::string_view& out) {
    uint64_t n = 0;
    if (!varint(n) || n > bytes_.size() - at_) return false;
    out = bytes_.substr(at_, n);
    at_ += n;
    return true;
  }
  // Skips a value by wire type: 0 is a varint, 1 a fixed 8 bytes, 2 length-delimited, 5 a fixed 4
  // bytes. Group types 3 and 4, and any other type, fail.
  bool skip(int wireType) {
    uint64_t v = 0;
    std::string_view s;
    switch (wireType) {
      case 0: return varint(v);
      case 1: return advance(8);
      case 2: return bytes(s);
      case 5: return advance(4);
      default: return false;
    }
  }

 private:
  bool advance(size_t n) {
    if (n > bytes_.size() - at_) return false;
    at_ += n;
    return true;
  }
  std::string_view bytes_;
  size_t at_ = 0;
};

// Only lead-byte patterns and continuation bytes are checked: 0xxxxxxx stands alone, 110xxxxx
// takes one 10xxxxxx byte, 1110xxxx takes two and 11110xxx takes three. A sequence cut off by the
// end of the string fails.
bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<uint8_t>(s[i]);
    // For example 0xE2 >> 4 is 14, so three bytes. 0x80 and 0xF8 match no pattern and give 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The loader's scan: entries are field 1 (0x0A) with a length, each starting
// with its country_code; the named one is returned whole, the others skipped
// by their length.
std::optional<std::string> findEntry(std::string_view file, const std::string& code, std::string_view& entry) {
  // Works on the raw file bytes instead of through Wire. Each top-level entry must be tag 0x0A and
  // a length, and must begin with tag 0x0A, the code's length and its text. A match hands back the
  // entry's body from start through `entry`; otherwise the scan jumps to start + length. The
  // return value is the error text, or nullopt when found.
  size_t at = 0;
  auto readVarint = [&](uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at >= file.size()) return false;
      const auto b = static_cast<uint8_t>(file[at++]);
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  };
  // Running out exactly at an entry boundary means the code is absent. Any other tag at a boundary
  // makes the whole file invalid.
  while (true) {
    if (at >= file.size()) return "code not found";
    if (static_cast<uint8_t>(file[at++]) != 0x0A) return "invalid geodata file";
    uint64_t length = 0;
    if (!readVarint(length)) return "invalid geodata varint length";
    const size_t start = at;
    // This is checked before the code is read, so an entry claiming more bytes than the file holds
    // fails even when it is not the one asked for.
    if (length > file.size() - start) return "failed to read expected length of bytes";
    if (at >= file.size() || static_cast<uint8_t>(file[at++]) != 0x0A) return "invalid geodata file";
    uint64_t codeLength = 0;
    if (!readVarint(codeLength) || codeLength > file.size() - at) return "invalid geodata varint length";
    const std::string_view name = file.substr(at, codeLength);
    // Codes match in any case, so "cn" finds an entry stored as "CN".
    if (equalFold(name, code)) {
      entry = file.substr(start, length);
      return std::nullopt;
    }
    at = start + length;
  }
}

// Field 1 (varint) is the domain type, field 2 its text, and field 3 attributes that are only
// checked to be well-formed; other fields are skipped by wire type. A repeated field overwrites
// the earlier one, so the type and regex checks after the loop see the last values.
std::optional<std::string> decodeDomain(std::string_view message) {
  Wire w(message);
  uint64_t type = 0;
  std::string_view value;
  while (!w.done()) {
    uint64_t number = 0;
    int wireType = 0;
    if (!w.field(number, wireType)) return "cannot parse invalid wire-format data";
    if (number == 1 && wireType == 0) {
      if (!w.varint(type)) return "cannot parse invalid wire-format data";
    } else if (number == 2 && wireType == 2) {
      if (!w.bytes(value)) return "cannot parse invalid wire-format data";
      if (!validUtf8(value)) return "string field contains invalid UTF-8";
    } else if (number == 3 && wireType == 2) {
      std::string_view attribute;
      if (!w.bytes(attribute)) return "cannot parse invalid wire-format data";
      Wire a(attribute);
      while (!a.done()) {
        uint64_t n = 0;
        int t = 0;
        if (!a.field(n, t) || !a.skip(t)) return "cannot parse invalid wire-format data";
      }
    } else if (!w.skip(wireType)) {
      return "cannot parse invalid wire-format data";
    }
  }
  // Types 0 to 3 pass. Type 1 marks the value as a regular expression, which must compile under
  // std::regex's default ECMAScript grammar.
  if (type > 3) return "unknown domain type " + std::to_string(type);
  if (type == 1) {
    try {
      std::regex(std::string(value));
    } catch (const std::regex_error&) {
      return "invalid regexp " + std::string(value);
    }
  }
  return std::nullopt;
}

// Field 1 holds raw address bytes and field 2 the prefix length. The address must be 4 or 16
// bytes, with a prefix of at most 32 or 128. A missing address has size 0 and fails; a missing
// prefix stays 0 and passes.
std::optional<std::string> decodeCidr(std::string_view message) {
  Wire w(message);
  std::string_view ip;
  uint64_t prefix = 0;
  while (!w.done()) {
    uint64_t number = 0;
    int wireType = 0;
    if (!w.field(number, wireType)) return "cannot parse invalid wire-format data";
    if (number == 1 && wireType == 2) {
      if (!w.bytes(ip)) return "cannot parse invalid wire-format data";
    } else if (number == 2 && wireType == 0) {
      if (!w.varint(prefix)) return "cannot parse invalid wire-format data";
    } else if (!w.skip(wireType)) {
      return "cannot parse invalid wire-format data";
    }
  }
  if (ip.size() != 4 && ip.size() != 16) return "invalid IP address length " + std::to_string(ip.size());
  if (prefix > ip.size() * 8) return "invalid prefix " + std::to_string(prefix);
  return std::nullopt;
}

// Decodes the whole entry: country_code, then domains (GeoSite) or CIDRs (GeoIP).
std::optional<std::string> decodeEntry(std::string_view entry, bool site) {
  // Each field 1 (the code) only needs valid UTF-8. Each field 2 is decoded as one domain when
  // site is true, else as one CIDR, and the first problem ends the decode.
  Wire w(entry);
  while (!w.done()) {
    uint64_t number = 0;
    int wireType = 0;
    if (!w.field(number, wireType)) return "cannot parse invalid wire-format data";
    std::string_view part;
    if ((number == 1 || number == 2) && wireType == 2) {
      if (!w.bytes(part)) return "cannot parse invalid wire-format data";
      if (number == 1 && !validUtf8(part)) return "string field contains invalid UTF-8";
      if (number == 2) {
        if (auto problem = site ? decodeDomain(part) : decodeCidr(part)) return problem;
      }
    } else if (!w.skip(wireType)) {
      return "cannot parse invalid wire-format data";
    }
  }
  return std::nullopt;
}

// The file is read again on every call. The problem text carries no file prefix; the callers add
// it.
std::optional<std::string> loadCode(const fs::path& path, const std::string& code, bool site) {
  const auto bytes = readAll(path);
  if (!bytes) return "can't read " + path.filename().string();
  std::string_view entry;
  if (auto problem = findEntry(*bytes, code, entry)) return *problem;
  return decodeEntry(entry, site);
}

// The only proof for MaxMind files is that the library opens them memory-mapped; the handle is
// closed at once. The library's message goes to `problem` when a pointer is given.
bool opensAsMaxMind(const fs::path& path, std::string* problem = nullptr) {
  MMDB_s db;
  const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &db);
  if (status != MMDB_SUCCESS) {
    if (problem) *problem = MMDB_strerror(status);
    return false;
  }
  MMDB_close(&db);
  return true;
}

// Removes a file the core found invalid; the core's words when it cannot.
std::optional<std::string> removeInvalid(const fs::path& path, const std::string& shownName) {
  // A file that is already gone is not an error for fs::remove. A real failure becomes the
  // returned text instead of an exception.
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return "can't remove invalid " + shownName + ": remove " + path.string() + ": " + ec.message();
  return std::nullopt;
}

// "!code@attr1@attr2" to "code".
std::string listName(const std::string& payload) {
  // A leading "!" and everything from the first "@" are dropped, then the rest is lowercased and
  // trimmed of spaces and tabs. "!Google@cn" gives "google"; "@ads" gives an empty code, which the
  // caller reports.
  std::string code = payload;
  if (!code.empty() && code[0] == '!') code.erase(0, 1);
  code = lower(code.substr(0, code.find('@')));
  const size_t a = code.find_first_not_of(" \t"), b = code.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : code.substr(a, b - a + 1);
}

}  // namespace

// Nothing is read or downloaded here; files are touched only when a rule needs them.
GeodataCheck::GeodataCheck(fs::path homeDir, bool geodataMode, GeoxUrls urls)
    : home_(std::move(homeDir)), geodataMode_(geodataMode), urls_(std::move(urls)) {}

// A missing file is downloaded and then proved as a found one is; a file
// that fails the proof (its "cn" entry) is removed and downloaded once more,
// and what came is not proved again.
std::optional<std::string> GeodataCheck::prepareGeodata(const char* fileName, const std::string& url, bool site) {
  // The file is found in any case. When it is absent, it is created under the exact name given.
  const std::string cantDownload = std::string("can't download ") + fileName + ": ";
  const auto found = findInHome(home_, fileName);
  const fs::path path = found ? *found : home_ / fileName;
  if (!found) {
    if (auto problem = downloadGeoFile(url, path)) return cantDownload + *problem;
  }
  // A decoded "cn" entry keeps the file. Any problem, including an unreadable file or a missing
  // "cn" entry, leads to removal and a fresh download.
  if (!loadCode(path, "cn", site)) return std::nullopt;
  if (auto problem = removeInvalid(path, fileName)) return problem;
  // The content of this second download is not proved. A bad file shows up only when geoSite or
  // geoIP loads the rule's code from it.
  if (auto problem = downloadGeoFile(url, path)) return cantDownload + *problem;
  return std::nullopt;
}

std::optional<std::string> GeodataCheck::geoSite(const std::string& code) {
  if (!geoSiteVerified_) {
    if (auto problem = prepareGeodata("GeoSite.dat", urls_.geoSite, true)) return problem;
    geoSiteVerified_ = true;
  }
  // The file is looked up again because prepareGeodata may have created it under the exact name.
  const fs::path path = findInHome(home_, "GeoSite.dat").value_or(home_ / "GeoSite.dat");
  if (auto problem = loadCode(path, code, true)) return "load GeoSite " + code + ": " + *problem;
  return std::nullopt;
}

std::optional<std::string> GeodataCheck::geoIP(const std::string& code) {
  if (code == "lan") return std::nullopt;  // answered without any database
  // Outside geodata mode, a GEOIP rule only needs the country MaxMind database to open; the code
  // itself is never looked up.
  if (!geodataMode_) return maxmind(true, countryVerified_);
  if (!geoIPVerified_) {
    if (auto problem = prepareGeodata("GeoIP.dat", urls_.geoIP, false)) return problem;
    geoIPVerified_ = true;
  }
  const fs::path path = findInHome(home_, "GeoIP.dat").value_or(home_ / "GeoIP.dat");
  if (auto problem = loadCode(path, code, false)) return "load GeoIP " + code + ": " + *problem;
  return std::nullopt;
}

// The country database (Country.mmdb, geoip.db or geoip.metadb, else
// downloaded as geoip.metadb) or ASN.mmdb, in the core's words: a missing
// one is downloaded, one that does not open is removed and downloaded, and a
// download that then does not open stops the core.
std::optional<std::string> GeodataCheck::maxmind(bool country, bool& verified) {
  // The verified flag is the caller's per-kind flag, so country and ASN databases are proven
  // separately and only once each.
  if (verified) return std::nullopt;
  std::optional<fs::path> found;
  if (country) {
    // The first name found in this order is used: with both Country.mmdb and geoip.db present,
    // Country.mmdb is checked.
    for (const char* name : {"Country.mmdb", "geoip.db", "geoip.metadb"}) {
      if (!found) found = findInHome(home_, name);
    }
  } else {
    found = findInHome(home_, "ASN.mmdb");
  }
  // A missing country database is created as geoip.metadb, a missing ASN one as ASN.mmdb.
  const fs::path path = found ? *found : home_ / (country ? "geoip.metadb" : "ASN.mmdb");
  const std::string& url = country ? urls_.mmdb : urls_.asn;
  const std::string shown = country ? "MMDB" : "ASN";
  if (!found) {
    // This first download names "ASN.mmdb" in its error, while later failures say "ASN". Country
    // downloads say "MMDB" either way.
    if (auto problem = downloadGeoFile(url, path))
      return "can't download " + std::string(country ? "MMDB" : "ASN.mmdb") + ": " + *problem;
  }
  // A file that does not open, whether found or freshly downloaded, is removed and downloaded once
  // more. The final open decides, and on failure it returns the library's message.
  if (!opensAsMaxMind(path)) {
    if (auto problem = removeInvalid(path, shown)) return problem;
    if (auto problem = downloadGeoFile(url, path)) return "can't download " + shown + ": " + *problem;
  }
  std::string problem;
  if (!opensAsMaxMind(path, &problem)) return "Can't load " + shown + ": " + problem;
  verified = true;
  return std::nullopt;
}

// Other rule types pass without touching any file. GEOIP payloads are lowercased here and GEOSITE
// ones inside listName. IP-ASN payloads are never read; only the ASN database is checked.
std::optional<std::string> GeodataCheck::problemWithRule(const std::string& type, const std::string& payload) {
  if (type == "GEOSITE") {
    const std::string code = listName(payload);
    if (code.empty()) return "empty listname in rule: " + payload;
    return geoSite(code);
  }
  if (type == "GEOIP" || type == "SRC-GEOIP") return geoIP(lower(payload));
  if (type == "IP-ASN" || type == "SRC-IP-ASN") return maxmind(false, asnVerified_);
  return std::nullopt;
}

}  // namespace standin
