#pragma once
// Address prefixes as the core's rules and WireGuard options read them (Go's
// netip.ParsePrefix): an IPv4 or IPv6 address, no zone, then "/" and a
// decimal length within the family's bits, without leading zeros.
#include <string>

namespace standin {

bool isIpPrefix(const std::string& text);

}  // namespace standin
