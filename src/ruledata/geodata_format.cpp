/*
 * Checks a geo database body by the ending of its lower-cased file name. The .dat check reads only
 * the protobuf framing and never decodes an entry, and names with other endings pass unchecked.
 */
#include "ruledata/geodata_format.h"

#include <cstdint>
#include <optional>

#include "base/text.h"

namespace omra {

namespace {

constexpr std::string_view kMaxMindMetadataMarker = "\xAB\xCD\xEFMaxMind.com";
// Only a marker that starts within the last 128 KiB counts.
constexpr size_t kMaxMindMetadataReach = 128 * 1024;

bool isMaxMindDatabase(std::string_view data) {
  const size_t from = data.size() > kMaxMindMetadataReach ? data.size() - kMaxMindMetadataReach : 0;
  return data.find(kMaxMindMetadataMarker, from) != std::string_view::npos;
}

// Reads a protobuf base-128 number, low seven bits first, advancing `at`; 0x96 0x01 gives 0x16 +
// (1 << 7) = 150. Data that ends mid-number, or ten bytes that all have the top bit set, give
// nullopt.
std::optional<uint64_t> readVarint(std::string_view data, size_t& at) {
  uint64_t value = 0;
  for (int shift = 0; shift < 64 && at < data.size(); shift += 7) {
    const auto byte = static_cast<uint8_t>(data[at++]);
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return value;
  }
  return std::nullopt;
}

// GeoSiteList / GeoIPList: "repeated Entry entry = 1;", nothing else.
bool isEntryList(std::string_view data) {
  size_t at = 0;
  size_t entries = 0;
  while (at < data.size()) {
    if (static_cast<uint8_t>(data[at++]) != 0x0A) return false;  // field 1, length-delimited
    const auto length = readVarint(data, at);
    // A zero-length entry or one that runs past the end fails, so the entries must tile the file
    // exactly; empty data has no entry and fails at the final check.
    if (!length || *length == 0 || *length > data.size() - at) return false;
    at += static_cast<size_t>(*length);
    ++entries;
  }
  return entries > 0;
}

}  // namespace

bool isWholeGeoDatabase(std::string_view data, std::string_view fileName) {
  const std::string name = toLowerCase(fileName);
  if (name.ends_with(".mmdb") || name.ends_with(".metadb")) return isMaxMindDatabase(data);
  if (name.ends_with(".dat")) return isEntryList(data);
  return true;
}

}  // namespace omra
