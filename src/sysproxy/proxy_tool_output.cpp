/*
 * Turns the text printed by networksetup, route and scutil into the values NetworkServiceProxies
 * works with, and maps each proxy kind to its networksetup verbs. Most parsers split the output
 * into lines, cut each line at its first colon into key and value, and trim both; lines that do
 * not fit are skipped, so unexpected text yields defaults or empty results rather than errors.
 * Numbers go through decimalInteger and yes/no words through isTrueWord.
 */
#include "sysproxy/proxy_tool_output.h"

#include <unicode/uchar.h>

#include <array>
#include <charconv>

#include "base/text.h"

namespace omra {

namespace {

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

// Split at the first colon only; a line without one has no key.
std::optional<KeyValue> splitKeyValue(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // "Server: ::1" splits into key "Server" and value " ::1", so a value keeps any colons of its
  // own.
  return KeyValue{line.substr(0, colon), line.substr(colon + 1)};
}

// Blanks and tabs (Unicode space separators), but not line breaks.
bool isBlank(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

std::string trimWhitespace(std::string_view text) { return trimCharacters(text, isBlank); }

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A decimal integer as the platform's integer parsing takes it: an optional
// sign and digits only.
std::optional<long long> decimalInteger(std::string_view text) {
  // One leading '+' is dropped and a second one rejected, since from_chars takes only '-': "+8080"
  // gives 8080, "-1" gives -1, "++1" and "" give none, and "80x" fails the end check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool isTrueWord(std::string_view value) {
  const std::string lower = toLowerCase(value);
  // Case-insensitive: "Yes", "ON", "1" and "True" are true; anything else, "no" and "" included,
  // is false.
  return lower == "yes" || lower == "on" || lower == "1" || lower == "true";
}

}  // namespace

// The kind is compared by content, so any equal string matches, not only the constants themselves.
std::optional<ProxyCommandNames> proxyCommandNames(std::string_view kind) {
  if (kind == kProxyKindWeb) return ProxyCommandNames{"-getwebproxy", "-setwebproxy", "-setwebproxystate"};
  if (kind == kProxyKindSecureWeb) {
    return ProxyCommandNames{"-getsecurewebproxy", "-setsecurewebproxy", "-setsecurewebproxystate"};
  }
  if (kind == kProxyKindSocks) {
    return ProxyCommandNames{"-getsocksfirewallproxy", "-setsocksfirewallproxy", "-setsocksfirewallproxystate"};
  }
  return std::nullopt;
}

std::vector<std::string> parseNetworkServiceList(std::string_view output) {
  std::vector<std::string> services;
  for (std::string_view raw : splitOn(output, '\n')) {
    const std::string line = trimWhitespaceAndNewlines(raw);
    // Blank lines, the explanatory line beginning "An asterisk" and services marked with a leading
    // '*' are left out.
    if (line.empty() || startsWith(line, "An asterisk") || startsWith(line, "*")) continue;
    services.push_back(line);
  }
  return services;
}

std::vector<NetworkServiceDevice> parseNetworkServiceOrder(std::string_view output) {
  std::vector<NetworkServiceDevice> pairs;
  std::optional<std::string> current;
  for (std::string_view raw : splitOn(output, '\n')) {
    const std::string line = trimWhitespaceAndNewlines(raw);
    const size_t close = line.find(')');
    // A header like "(1) Wi-Fi" sets the current service to "Wi-Fi"; the detail line "(Hardware
    // Port: Wi-Fi, Device: en0)" also starts with '(' but its bracket text is no integer, so it
    // falls through to the device search.
    if (startsWith(line, "(") && close != std::string::npos &&
        decimalInteger(std::string_view(line).substr(1, close - 1))) {
      current = trimWhitespace(std::string_view(line).substr(close + 1));
      continue;
    }
    if (!current) continue;
    const size_t label = line.find("Device:");
    if (label == std::string::npos) continue;
    // Seven characters skip "Device:"; " en0)" is cut at the first ')' or ',' and trimmed to
    // "en0".
    std::string_view device = std::string_view(line).substr(label + 7);
    device = device.substr(0, device.find_first_of("),"));
    std::string name = trimWhitespace(device);
    if (!name.empty()) pairs.push_back({*current, std::move(name)});
    // Each header yields at most one pair; device lines before any header or after the pair are
    // ignored, and an empty device still ends the header.
    current.reset();
  }
  return pairs;
}

std::string parseDefaultRouteInterface(std::string_view output) {
  for (std::string_view line : splitOn(output, '\n')) {
    auto pair = splitKeyValue(line);
    // The key must be exactly "interface" after trimming blanks, case included; the first such
    // line wins.
    if (pair && trimWhitespace(pair->key) == "interface") return trimWhitespaceAndNewlines(pair->value);
  }
  return "";
}

bool serviceInfoShowsIPAddress(std::string_view output) {
  for (std::string_view line : splitOn(output, '\n')) {
    auto pair = splitKeyValue(line);
    if (!pair || toLowerCase(trimWhitespaceAndNewlines(pair->key)) != "ip address") continue;
    const std::string value = toLowerCase(trimWhitespaceAndNewlines(pair->value));
    if (!value.empty() && value != "none" && value != "0.0.0.0") return true;
  }
  return false;
}

SystemProxyEndpoint parseProxyEndpoint(std::string_view output) {
  SystemProxyEndpoint endpoint;
  for (std::string_view line : splitOn(output, '\n')) {
    auto pair = splitKeyValue(line);
    if (!pair) continue;
    const std::string key = toLowerCase(trimWhitespaceAndNewlines(pair->key));
    const std::string value = trimWhitespaceAndNewlines(pair->value);
    // Keys that never appear leave the defaults (disabled, empty server, port 0, not
    // authenticated); a repeated key overwrites the earlier value.
    if (key == "enabled") {
      endpoint.enabled = isTrueWord(value);
    } else if (key == "server") {
      endpoint.server = value;
    } else if (key == "port") {
      const auto port = decimalInteger(value);
      // Unparsable text or a number outside the int range becomes 0; negative values inside the
      // range are kept.
      endpoint.port = port && *port >= INT32_MIN && *port <= INT32_MAX ? static_cast<int>(*port) : 0;
    } else if (key == "authenticated proxy enabled") {
      endpoint.authenticated = isTrueWord(value);
    }
  }
  return endpoint;
}

EffectiveProxyValues parseEffectiveProxyValues(std::string_view output) {
  static constexpr std::array<std::string_view, 9> kKeys{"HTTPEnable",  "HTTPProxy",   "HTTPPort",
                                                         "HTTPSEnable", "HTTPSProxy",  "HTTPSPort",
                                                         "SOCKSEnable", "SOCKSProxy",  "SOCKSPort"};
  EffectiveProxyValues values;
  for (std::string_view line : splitOn(output, '\n')) {
    auto pair = splitKeyValue(line);
    if (!pair) continue;
    const std::string key = trimWhitespaceAndNewlines(pair->key);
    for (std::string_view wanted : kKeys) {
      // Keys match case-sensitively after trimming, so "  HTTPPort : 8080" stores "8080" under
      // "HTTPPort"; a later duplicate overwrites.
      if (key == wanted) values[key] = trimWhitespaceAndNewlines(pair->value);
    }
  }
  return values;
}

}  // namespace omra
