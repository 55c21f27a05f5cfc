#pragma once
// The test that keeps requests sent on the service's behalf away from the
// user's own machine and network: local names, loopback, private, link-local,
// shared and multicast addresses, in any spelling that resolves to them.
#include <string_view>

namespace omra {

// True for "localhost" and names under ".local" or ".localhost"; for IPv4
// addresses in 0/8, 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16,
// 100.64/10, 198.18/15 (the core's fake-IP range) and 224/3 (also written as
// one number, in octal or hexadecimal parts, or shortened like "127.1"); for
// the IPv6 loopback and unspecified addresses, fe80::/10, fec0::/10, fc00::/7,
// ff00::/8, and IPv4-mapped, IPv4-compatible, NAT64 (64:ff9b::/96) and 6to4
// (2002::/16) IPv6 addresses of the IPv4 ranges above; for any text beginning
// with "fe80:", "fc" or "fd".
// Surrounding brackets and a trailing dot are ignored; letters compare
// case-insensitively. A text whose last label is numeric but that is not an
// IPv4 address counts as unsafe too. Pure.
bool isUnsafeRemoteHost(std::string_view host);

// The check of the numeric address a connection is about to go to ("192.0.2.7",
// "2001:db8::1"): everything isUnsafeRemoteHost refuses. A text that is not a
// numeric address counts as unsafe. Pure.
bool isUnsafeConnectAddress(std::string_view numericAddress);

}  // namespace omra
