#include "service/host_filter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/host_address.h"
#include "base/text.h"

namespace omra {

namespace {

bool isUnsafeHost(std::string_view host, bool refuseFakeIP);

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }
bool allOf(std::string_view text, bool (*predicate)(char)) { return std::all_of(text.begin(), text.end(), predicate); }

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
  const std::string h = normalizedHostText(host);
  if (h.empty()) return false;
  if (isLoopbackHost(h)) return true;
  if (h.ends_with(".local")) return true;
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
