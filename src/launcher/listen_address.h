#pragma once
// The one answer to "does the core listen on loopback only at this address",
// for the launcher that lends the core its rights and for the program's own
// configuration check. No dependencies: the launcher links it. Pure.
#include <string_view>

namespace omra::launcher {

// True for a numeric loopback address with a port ("127.0.0.1:9090",
// "[::1]:53", any of 127.0.0.0/8 and its IPv4-mapped form); names are not
// resolved here, so "localhost" is not one.
bool loopbackListenAddress(std::string_view hostPort);

}  // namespace omra::launcher
