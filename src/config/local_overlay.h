#pragma once
// The local settings written into every normalized configuration: the
// overlay of the server-managed road, the local settings, DNS, sniffer and
// TUN sections of the fallback road, and the TUN settings both share.
#include <string>
#include <string_view>
#include <vector>

#include "config/yaml_lines.h"

namespace omra {

// One top-level entry the normalization writes: its key and its lines, each
// ending with a line end.
struct LocalSettingEntry {
  std::string key;
  std::string text;
};

// The local ports, the controller with its secret and CORS rules, and the LAN
// settings, in the order both roads write them.
std::vector<LocalSettingEntry> localListenerEntries(std::string_view secret);

// Every top-level key that decides who can reach the core: its listeners,
// its controller and their access rules. Every subscription loses them; the
// normalization writes its own (localListenerEntries) and no other.
const YamlKeySet& localAccessKeys();

// The TUN lines after "enable:" (stack, routes, DNS hijack, IPv6 address),
// indented under "tun:", ending with a line end.
std::string tunSettingsTail();

// The overlay of the server-managed road: two comment lines, the local ports,
// controller with its secret (hexadecimal) and CORS rules, LAN settings and
// mode; no trailing line end.
std::string serverManagedOverlay(std::string_view mode, std::string_view secret);

// The local top-level settings of the fallback road, each line ending with a
// line end.
std::string fallbackLocalSettings(std::string_view mode, std::string_view secret);

// The dns, sniffer and tun sections of the fallback road, separated by one
// empty line, ending with a line end.
std::string dnsSnifferTunTemplate(bool tun);

}  // namespace omra
