/*
 * Reads the generator's text source lists and parses address prefixes. meaningfulLines drops "#"
 * comments, surrounding spaces, tabs and carriage returns, and empty lines. readSections groups
 * those lines under "[name]" headers, and readEntries returns them unchanged. parsePrefix tries
 * IPv4 and then IPv6, and checks an optional "/n" length against the address width.
 */
#include "rule_lists.h"

#include <arpa/inet.h>

#include <fstream>
#include <stdexcept>

namespace rulegen {

namespace {

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::vector<std::string> meaningfulLines(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    const size_t hash = line.find('#');
    // Cutting at the first "#" before trimming also removes any whitespace left in front of the
    // comment.
    if (hash != std::string::npos) line.resize(hash);
    line = trim(line);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

Sections readSections(const std::filesystem::path& file) {
  Sections sections;
  for (const auto& line : meaningfulLines(file)) {
    if (line.front() == '[') {
      // The size check rejects "[]", which would yield an empty section name.
      if (line.back() != ']' || line.size() < 3) throw std::runtime_error(file.string() + ": bad section " + line);
      sections.emplace_back(line.substr(1, line.size() - 2), std::vector<std::string>{});
    } else if (sections.empty()) {
      throw std::runtime_error(file.string() + ": entry before the first section: " + line);
    } else {
      sections.back().second.push_back(line);
    }
  }
  return sections;
}

std::vector<std::string> readEntries(const std::filesystem::path& file) { return meaningfulLines(file); }

Prefix parsePrefix(const std::string& text) {
  const size_t slash = text.find('/');
  const std::string host = text.substr(0, slash);
  Prefix prefix;
  unsigned char bytes[16];
  int bits = 0;
  // The 16-byte buffer serves both attempts; IPv4 fills only its first 4 bytes.
  if (inet_pton(AF_INET, host.c_str(), bytes) == 1) {
    prefix.address.assign(bytes, bytes + 4);
    bits = 32;
  } else if (inet_pton(AF_INET6, host.c_str(), bytes) == 1) {
    prefix.address.assign(bytes, bytes + 16);
    bits = 128;
  } else {
    throw std::runtime_error("bad address in " + text);
  }
  // Without a slash, the length is the full width, so "::1" gives 128.
  prefix.length = bits;
  if (slash != std::string::npos) {
    const std::string len = text.substr(slash + 1);
    if (len.empty() || len.find_first_not_of("0123456789") != std::string::npos || std::stoi(len) > bits)
      throw std::runtime_error("bad prefix length in " + text);
    prefix.length = std::stoi(len);
  }
  return prefix;
}

}  // namespace rulegen
