/*
 * Reads host texts the way the resolver would, and answers whether one of them names the local
 * machine. normalizedHostText lower-cases the text, strips the brackets and one trailing dot, and
 * sends non-ASCII text through ICU's UTS #46 IDNA. isLoopbackHost starts from that text and tries,
 * in order, loopback names, IPv6, plain dotted decimal and then every resolver spelling of IPv4.
 * The functions share no state, so any thread may call them.
 */
#include "base/host_address.h"

#include <arpa/inet.h>
#include <unicode/bytestream.h>
#include <unicode/idna.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/text.h"

namespace omra {

namespace {

// Returns false at the first character that fails. An empty text passes.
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
  // For example, "0x7f" reads as 127, "0177" as 127 and "0x" alone as 0. "08" fails because 8 is
  // not an octal digit. A lone "0" is too short for the octal branch, so it is read as decimal.
  // Only lower-case hexadecimal digits are accepted.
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
    // The check runs after each digit, so the value never grows far past 32 bits. "4294967296"
    // fails on its last digit.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return value;
}

// Non-ASCII host texts reach the resolver through IDNA.
std::string idnaASCII(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  // A new IDNA instance is made on each call. If it cannot be made, or the conversion fails or
  // gives nothing, the caller gets the text back unchanged.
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

std::string normalizedHostText(std::string_view host) {
  std::string h = toLowerCase(host);
  // Strips every leading and trailing bracket. A text made only of brackets gives an empty result.
  const size_t first = h.find_first_not_of("[]");
  if (first == std::string::npos) return {};
  h = h.substr(first, h.find_last_not_of("[]") - first + 1);
  const bool ascii = std::all_of(h.begin(), h.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) h = toLowerCase(idnaASCII(h));
  if (h.size() > 1 && h.back() == '.') h.pop_back();  // "localhost." names the same host
  return h;
}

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
  // The last part fills the low bytes that the other parts leave. With two parts it may use 24
  // bits, so "127.1" gives 127 << 24 | 1 = 0x7F000001. A single part may use all 32 bits; ipv4Part
  // already bounds that case, so the check is skipped.
  const unsigned lastBits = 8 * static_cast<unsigned>(5 - values.size());
  if (lastBits < 32 && values.back() >= (uint64_t{1} << lastBits)) return std::nullopt;
  uint32_t address = 0;
  for (size_t i = 0; i + 1 < values.size(); ++i) address |= static_cast<uint32_t>(values[i]) << (24 - 8 * i);
  return address | static_cast<uint32_t>(values.back());
}

std::optional<uint32_t> dottedDecimalIPv4(std::string_view text) {
  const auto parts = splitOn(text, '.');
  if (parts.size() != 4) return std::nullopt;
  uint32_t address = 0;
  for (auto part : parts) {
    // Each part has at most three digits. "0177" fails here and is left to resolverIPv4, while
    // "010" reads as ten.
    if (part.empty() || part.size() > 3 || !allOf(part, isDigit)) return std::nullopt;
    const int value = std::stoi(std::string(part));
    if (value > 255) return std::nullopt;
    address = (address << 8) | static_cast<uint32_t>(value);
  }
  return address;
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

bool isLoopbackHost(std::string_view host) {
  const std::string h = normalizedHostText(host);
  if (h.empty()) return false;
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  auto inLoopbackRange = [](uint32_t address) { return (address >> 24) == 127; };
  if (h.find(':') != std::string::npos) {
    auto v6 = parseIPv6(h);
    if (!v6) return false;
    const auto& b = *v6;
    const bool firstTenZero = std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; });
    if (!firstTenZero) return false;
    const uint32_t tail = embeddedIPv4(b, 12);
    // The all-zero address "::" gives a tail of 0 and is not loopback.
    if (b[10] == 0 && b[11] == 0) return tail == 1 || inLoopbackRange(tail);  // ::1, IPv4-compatible
    return b[10] == 0xFF && b[11] == 0xFF && inLoopbackRange(tail);           // IPv4-mapped
  }
  if (auto decimal = dottedDecimalIPv4(h)) return inLoopbackRange(*decimal);
  auto resolved = resolverIPv4(h);
  return resolved && inLoopbackRange(*resolved);
}

}  // namespace omra
