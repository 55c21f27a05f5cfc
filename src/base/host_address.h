#pragma once
// Host texts read the way the system's resolver and libcurl read them: IPv4
// in every spelling the resolver accepts ("127.1", "0x7f.1", "2130706433",
// "0177.0.0.1"), IPv6 with or without brackets and zone, names through IDNA.
// Pure; any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace omra {

// Lower-cased, without surrounding brackets and one trailing dot; a non-ASCII
// text as IDNA turns it into ASCII (which folds full-width digits and dots).
std::string normalizedHostText(std::string_view host);

// One to four dot-separated parts, each decimal, octal ("0" prefix) or
// hexadecimal ("0x" prefix); the last fills the bytes the others leave.
std::optional<uint32_t> resolverIPv4(std::string_view text);
// Four plain decimal parts read as decimal, whatever their leading zeros.
std::optional<uint32_t> dottedDecimalIPv4(std::string_view text);
// An IPv6 address (a zone after "%" ignored).
std::optional<std::array<uint8_t, 16>> parseIPv6(std::string_view text);
// The IPv4 address in bytes at..at+3 of an IPv6 address.
uint32_t embeddedIPv4(const std::array<uint8_t, 16>& bytes, size_t at);

// The one answer to "does this host name the machine itself": "localhost" and
// names under ".localhost", 127.0.0.0/8 in any spelling above, "::1" and the
// IPv4-mapped and IPv4-compatible IPv6 forms of 127.0.0.0/8.
bool isLoopbackHost(std::string_view host);

}  // namespace omra
