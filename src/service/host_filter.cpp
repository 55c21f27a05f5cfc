#include "service/host_filter.h"

#include <arpa/inet.h>
#include <unicode/bytestream.h>
#include <unicode/idna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"

namespace omra {

namespace {

bool isUnsafeHost(std::string_view host, bool refuseFakeIP);

bool allOf(std::string_view text, bool (*predicate)(char)) {
  for (char c : text) {
    if (!predicate(c)) return false;
  }
  return true;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isOctal(char c) { return c >= '0' && c <= '7'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

// One part of an IPv4 address as the system's resolver reads it: "0x" starts
// hexadecimal, a leading "0" octal, otherwise decimal.
std::optional<uint64_t> ipv4Part(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && part[1] == 'x') {
    base = 16;
    part.remove_prefix(2);
    if (part.empty()) return 0;
    if (!allOf(part, isHex)) return std::nullopt;
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
    if (!allOf(part, isOctal)) return std::nullopt;
  } else if (!allOf(part, isDigit)) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char c : part) {
    const int digit = isDigit(c) ? c - '0' : c - 'a' + 10;
    value = value * base + digit;
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return value;
}

// One to four parts; the last fills the bytes the others leave.
std::optional<uint32_t> resolverIPv4(std::string_view text) {
  const auto parts = splitOn(text, '.');
  if (parts.empty() || parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> values;
  for (auto part : parts) {
    auto value = ipv4Part(part);
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    if (values[i] > 255) return std::nullopt;
  }
  const unsigned lastBits = 8 * static_cast<unsigned>(5 - values.size());
  if (lastBits < 32 && values.back() >= (uint64_t{1} << lastBits)) return std::nullopt;
  uint32_t address = 0;
  for (size_t i = 0; i + 1 < values.size(); ++i) address |= static_cast<uint32_t>(values[i]) << (24 - 8 * i);
  return address | static_cast<uint32_t>(values.back());
}

// Four plain decimal parts read as decimal, whatever their leading zeros.
std::optional<uint32_t> dottedDecimalIPv4(std::string_view text) {
  const auto parts = splitOn(text, '.');
  if (parts.size() != 4) return std::nullopt;
  uint32_t address = 0;
  for (auto part : parts) {
    if (part.empty() || part.size() > 3 || !allOf(part, isDigit)) return std::nullopt;
    const int value = std::stoi(std::string(part));
    if (value > 255) return std::nullopt;
    address = (address << 8) | static_cast<uint32_t>(value);
  }
  return address;
}

// `refuseFakeIP`: also the core's fake-IP range 198.18.0.0/15. A host text
// naming such an address is refused; a name the system resolved to one (with
// the core's DNS in TUN mode) is reached through the core, and is allowed.
bool isUnsafeIPv4(uint32_t address, bool refuseFakeIP) {
  const uint32_t a = address >> 24;
  const uint32_t b = (address >> 16) & 0xFF;
  return a == 0 || a == 10 || a == 127 || a >= 224 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
         (a == 192 && b == 168) || (a == 100 && b >= 64 && b <= 127) || (refuseFakeIP && a == 198 && (b == 18 || b == 19));
}

// The last label is a number: the resolver reads such a text as an IPv4
// address or not at all, never as a name.
bool endsInNumber(std::string_view text) {
  const auto parts = splitOn(text, '.');
  std::string_view last = parts.back();
  if (last.empty()) return false;
  if (allOf(last, isDigit)) return true;
  return last.size() >= 2 && last[0] == '0' && last[1] == 'x' && allOf(last.substr(2), isHex);
}

std::optional<std::array<uint8_t, 16>> parseIPv6(std::string_view text) {
  const size_t zone = text.find('%');
  const std::string address(text.substr(0, zone));
  std::array<uint8_t, 16> bytes{};
  if (inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

uint32_t embeddedIPv4(const std::array<uint8_t, 16>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

bool isUnsafeIPv6(const std::array<uint8_t, 16>& b, bool refuseFakeIP) {
  bool firstTwelveZero = true;
  for (int i = 0; i < 12; ++i) firstTwelveZero = firstTwelveZero && b[i] == 0;
  bool firstTenZero = true;
  for (int i = 0; i < 10; ++i) firstTenZero = firstTenZero && b[i] == 0;
  const uint32_t tail = embeddedIPv4(b, 12);
  if (firstTwelveZero) return tail <= 1 || isUnsafeIPv4(tail, refuseFakeIP);  // ::, ::1, IPv4-compatible
  if (firstTenZero && b[10] == 0xFF && b[11] == 0xFF) return isUnsafeIPv4(tail, refuseFakeIP);  // IPv4-mapped
  static constexpr uint8_t kNAT64[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::equal(std::begin(kNAT64), std::end(kNAT64), b.begin())) return isUnsafeIPv4(tail, refuseFakeIP);
  if (b[0] == 0x20 && b[1] == 0x02) return isUnsafeIPv4(embeddedIPv4(b, 2), refuseFakeIP);  // 6to4
  return (b[0] == 0xFE && (b[1] & 0x80) == 0x80)  // link-local fe80::/10 and site-local fec0::/10
         || b[0] == 0xFF                          // multicast
         || b[0] == 0xFC || b[0] == 0xFD;         // unique local
}

// Non-ASCII host texts reach the resolver through IDNA, which folds
// full-width digits and dots; check what it would look up.
std::string idnaASCII(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::IDNA> idna(icu::IDNA::createUTS46Instance(UIDNA_NONTRANSITIONAL_TO_ASCII, status));
  if (U_FAILURE(status)) return text;
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  icu::IDNAInfo info;
  idna->nameToASCII_UTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, info, status);
  if (U_FAILURE(status) || out.empty()) return text;
  return out;
}

}  // namespace

bool isUnsafeConnectAddress(std::string_view numericAddress) {
  const std::string text(numericAddress);
  if (isUnsafeHost(text, false)) return true;
  if (text.find(':') == std::string::npos) {
    in_addr v4{};
    return inet_pton(AF_INET, text.c_str(), &v4) != 1;
  }
  return !parseIPv6(text);  // a parsed address was judged above
}

bool isUnsafeRemoteHost(std::string_view host) { return isUnsafeHost(host, true); }

namespace {

bool isUnsafeHost(std::string_view host, bool refuseFakeIP) {
  std::string h = toLowerCase(host);
  const size_t first = h.find_first_not_of("[]");
  if (first == std::string::npos) return false;
  h = h.substr(first, h.find_last_not_of("[]") - first + 1);

  const bool ascii = std::all_of(h.begin(), h.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) h = toLowerCase(idnaASCII(h));
  if (h.size() > 1 && h.back() == '.') h.pop_back();  // "localhost." names the same host

  if (h == "localhost" || h == "::1") return true;
  if (h.ends_with(".local") || h.ends_with(".localhost")) return true;
  if (h.starts_with("fe80:") || h.starts_with("fc") || h.starts_with("fd")) return true;

  if (h.find(':') != std::string::npos) {
    auto v6 = parseIPv6(h);
    return v6 && isUnsafeIPv6(*v6, refuseFakeIP);
  }
  if (auto decimal = dottedDecimalIPv4(h); decimal && isUnsafeIPv4(*decimal, refuseFakeIP)) return true;
  if (auto resolved = resolverIPv4(h)) return isUnsafeIPv4(*resolved, refuseFakeIP);
  return endsInNumber(h);
}

}  // namespace

}  // namespace omra
