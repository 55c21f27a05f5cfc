/*
 * Parses NAME[:PORT]=ADDRESS[:PORT] entries into a list of lower-cased names with optional ports.
 * It answers whether a written pattern is already listed and where a host and port should really
 * be dialled. Both sides of an entry go through one splitter that understands bracketed IPv6
 * literals. resolve scores each matching entry and falls back to the given host and port when none
 * matches.
 */
#include "host_map.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace panel {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "host" or "host:port" ("[v6]:port" for IPv6 literals).
std::pair<std::string, std::optional<int>> splitOptionalPort(const std::string& text, const std::string& entry) {
  std::string host = text;
  std::optional<int> port;
  const size_t close = text.rfind(']');
  const size_t colon = text.rfind(':');
  const bool bracketed = !text.empty() && text[0] == '[';
  // A colon splits off a port only after the closing bracket of a bracketed name, or as the only
  // colon of an unbracketed one; "[::1]:8080" gives ::1 and 8080, while a bare "::1" stays whole.
  if (colon != std::string::npos && (!bracketed || (close != std::string::npos && colon > close)) &&
      (bracketed || text.find(':') == colon)) {
    const std::string digits = text.substr(colon + 1);
    // Only decimal ports 1 to 65535 pass; "0", "70000" and "80a" throw.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(digits) < 1 || std::stoi(digits) > 65535)
      throw std::invalid_argument("bad port in host map entry " + entry);
    port = std::stoi(digits);
    host = text.substr(0, colon);
  }
  if (bracketed) {
    if (host.size() < 2 || host.back() != ']') throw std::invalid_argument("bad address in host map entry " + entry);
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) throw std::invalid_argument("empty name in host map entry " + entry);
  return {host, port};
}

}  // namespace

void HostMap::add(const std::string& entry) {
  const size_t equals = entry.find('=');
  if (equals == std::string::npos) throw std::invalid_argument("host map entry " + entry + " is not NAME=ADDRESS");
  const std::string pattern = entry.substr(0, equals);
  auto [name, port] = splitOptionalPort(pattern, entry);
  auto [address, targetPort] = splitOptionalPort(entry.substr(equals + 1), entry);
  // The pattern is stored lower-cased so names() can compare case-insensitively.
  entries_.push_back(Entry{lower(name), port, address, targetPort, lower(pattern)});
}

bool HostMap::names(const std::string& pattern) const {
  const std::string wanted = lower(pattern);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.pattern == wanted; });
}

std::pair<std::string, int> HostMap::resolve(const std::string& host, int port) const {
  const std::string name = lower(host);
  const Entry* best = nullptr;
  int bestScore = 0;
  for (const auto& e : entries_) {
    const bool wildcard = e.name.rfind("*.", 0) == 0;
    // For "*.example" the compared tail is ".example", 8 characters: "a.example" matches, while
    // "example" itself is not longer than 8 and fails.
    const bool nameMatches = wildcard ? name.size() > e.name.size() - 1 &&
                                            name.compare(name.size() - (e.name.size() - 1), std::string::npos,
                                                         e.name, 1, std::string::npos) == 0
                                      : name == e.name;
    if (!nameMatches || (e.port && *e.port != port)) continue;
    // Scores run 4 (exact with port), 3, 2, 1 (bare wildcard); the strict comparison lets the
    // earliest entry win a tie.
    const int score = (wildcard ? 0 : 2) + (e.port ? 1 : 0) + 1;
    if (score > bestScore) {
      best = &e;
      bestScore = score;
    }
  }
  if (!best) return {host, port};
  return {best->address, best->targetPort.value_or(port)};
}

}  // namespace panel
