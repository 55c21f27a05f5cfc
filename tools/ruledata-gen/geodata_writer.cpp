/*
 * Writes protocol buffer messages by hand into strings. varint emits base-128 numbers, bytesField
 * and varintField emit tagged fields, and domainMessage turns one list entry into a Domain
 * message. The two builders nest each section's entries inside one entry message per section. Each
 * nested message is built in its own string first, because a length-delimited field needs its full
 * length before its bytes.
 */
#include "geodata_writer.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace rulegen {

namespace {

// Seven bits per byte, low bits first, with the high bit set on every byte but the last: 300 gives
// 0xAC 0x02.
void varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void bytesField(std::string& out, int field, const std::string& value) {
  // Wire type 2 marks a length-delimited field, so field 1 makes the tag 0x0A.
  varint(out, (static_cast<uint64_t>(field) << 3) | 2);
  varint(out, value.size());
  out += value;
}

void varintField(std::string& out, int field, uint64_t value) {
  // So a keyword rule (type 0) or a prefix length of 0 leaves its field out entirely.
  if (value == 0) return;  // proto3 leaves default values out
  varint(out, static_cast<uint64_t>(field) << 3);
  varint(out, value);
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string domainMessage(const std::string& entry) {
  std::istringstream words(entry);
  std::string rule;
  // Only the first word is the rule and later words are read as attributes below. The split is at
  // the first colon, so regexp:a:b keeps a:b as its value.
  words >> rule;
  int type = 2;
  std::string value = rule;
  const size_t colon = rule.find(':');
  if (colon != std::string::npos) {
    const std::string kind = rule.substr(0, colon);
    value = rule.substr(colon + 1);
    if (kind == "domain") type = 2;
    else if (kind == "full") type = 3;
    else if (kind == "keyword") type = 0;
    else if (kind == "regexp") type = 1;
    else throw std::runtime_error("unknown domain kind in " + entry);
  }
  if (value.empty()) throw std::runtime_error("empty domain in " + entry);
  std::string message;
  varintField(message, 1, static_cast<uint64_t>(type));
  bytesField(message, 2, value);
  std::string attribute;
  while (words >> attribute) {
    if (attribute.size() < 2 || attribute[0] != '@') throw std::runtime_error("bad attribute in " + entry);
    std::string attr;
    bytesField(attr, 1, attribute.substr(1));
    varintField(attr, 2, 1);  // bool_value true
    bytesField(message, 3, attr);
  }
  return message;
}

}  // namespace

std::string buildGeoSite(const Sections& sections) {
  std::string out;
  for (const auto& [code, entries] : sections) {
    std::string site;
    bytesField(site, 1, upper(code));
    for (const auto& entry : entries) bytesField(site, 2, domainMessage(entry));
    bytesField(out, 1, site);
  }
  return out;
}

std::string buildGeoIP(const Sections& sections) {
  std::string out;
  for (const auto& [code, entries] : sections) {
    std::string geoip;
    bytesField(geoip, 1, upper(code));
    for (const auto& entry : entries) {
      const Prefix prefix = parsePrefix(entry);
      std::string cidr;
      bytesField(cidr, 1, std::string(prefix.address.begin(), prefix.address.end()));
      varintField(cidr, 2, static_cast<uint64_t>(prefix.length));
      bytesField(geoip, 2, cidr);
    }
    bytesField(out, 1, geoip);
  }
  return out;
}

}  // namespace rulegen
