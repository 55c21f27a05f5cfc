#include "config/failure_diagnostic.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "config/yaml_lines.h"

namespace omra {

namespace {

// A shown line is at most this long before it is redacted; the excerpt shows
// far less of it, and the cut never leaves part of an address behind.
constexpr size_t kMaxReadLine = 4096;
// The line number of an error: more digits are out of range anyway.
constexpr size_t kMaxLineDigits = 18;
// The shown name of a section.
constexpr size_t kMaxSectionName = 64;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isRegexSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (asciiLower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// The line up to kMaxReadLine bytes (at a character boundary); a cut line
// loses the digits and dots it ends with, which may be part of an address.
std::string_view boundedLine(std::string_view line) {
  if (line.size() <= kMaxReadLine) return line;
  size_t end = kMaxReadLine;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  while (end > 0 && (isDigit(line[end - 1]) || line[end - 1] == '.')) --end;
  return line.substr(0, end);
}

// Where a run of at least one digit starting at `i` ends, or npos.
size_t digitRunEnd(std::string_view text, size_t i) {
  const size_t start = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  return i == start ? std::string_view::npos : i;
}

// The end of a dotted quad of digit runs at `i` ("1.2.3.4", any run length), or npos.
size_t dottedQuadEnd(std::string_view text, size_t i) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::string_view::npos;
      ++i;
    }
    i = digitRunEnd(text, i);
    if (i == std::string_view::npos) return i;
  }
  return i;
}

// The end of an address "http://" or "https://" followed by at least one
// character that is none of `stops`, running to the first stop; or npos.
size_t urlEnd(std::string_view text, size_t i, std::string_view stops) {
  if (text.compare(i, 4, "http") != 0) return std::string_view::npos;
  i += 4;
  if (i < text.size() && text[i] == 's') ++i;
  if (text.compare(i, 3, "://") != 0) return std::string_view::npos;
  i += 3;
  const size_t start = i;
  while (i < text.size() && stops.find(text[i]) == std::string_view::npos) ++i;
  return i == start ? std::string_view::npos : i;
}

// Every match of `matchEnd` (leftmost first, none overlapping) replaced by
// `replacement`. `matchEnd` gives where a match at a position ends, or npos.
template <class MatchEnd>
std::string replacingMatches(std::string_view text, std::string_view replacement, MatchEnd matchEnd) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t end = matchEnd(text, i);
    if (end == std::string_view::npos) {
      out += text[i++];
      continue;
    }
    out += replacement;
    i = end;
  }
  return out;
}

std::string withoutAddresses(std::string_view text, std::string_view urlStops) {
  const std::string urls = replacingMatches(
      text, "<url>", [&](std::string_view t, size_t i) { return urlEnd(t, i, urlStops); });
  // A quad can only start where a digit run starts: one that fails there
  // fails at every later digit of the run as well.
  return replacingMatches(urls, "<ip>", [](std::string_view t, size_t i) {
    if (!isDigit(t[i]) || (i > 0 && isDigit(t[i - 1]))) return std::string_view::npos;
    return dottedQuadEnd(t, i);
  });
}

// "proxies:", white space, then a bracketed list up to its first "]".
size_t choicesEnd(std::string_view text, size_t i) {
  if (text.compare(i, 8, "proxies:") != 0) return std::string_view::npos;
  i += 8;
  while (i < text.size() && isRegexSpace(text[i])) ++i;
  if (i >= text.size() || text[i] != '[') return std::string_view::npos;
  const size_t close = text.find(']', i + 1);
  return close == std::string_view::npos ? close : close + 1;
}

std::string redactShownLine(std::string_view trimmed) {
  static constexpr std::string_view kSecretKeys[] = {"server", "password",    "uuid", "token",
                                                     "private-key", "psk", "auth", "authorization"};
  const std::string_view line = boundedLine(trimmed);
  for (const auto key : kSecretKeys) {
    if (startsWithIgnoringCase(line, key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::string(line.substr(0, key.size())) + ": <redacted>";
    }
  }
  return withoutAddresses(line, " ");
}

std::string flowGroupShape(std::string_view trimmed) {
  auto count = [&](char c) { return std::to_string(std::count(trimmed.begin(), trimmed.end(), c)); };
  // The choices are taken out of the whole line, so a cut never shows some.
  const std::string choices = replacingMatches(trimmed, "proxies: [<redacted choices>]", choicesEnd);
  const std::string shape = withoutAddresses(boundedLine(choices), " ,}");
  return "[proxy-groups]=flow braces=" + count('{') + "/" + count('}') + " brackets=" + count('[') + "/" +
         count(']') + " quotes=" + count('\'') + "/" + count('"') + " shape=" + graphemePrefix(shape, 500);
}

// The key of a column-0 line "name:" (a letter, then letters, digits, "_"
// and "-").
std::optional<std::string> sectionKey(std::string_view line) {
  if (line.empty() || !isAsciiLetter(line[0])) return std::nullopt;
  size_t i = 1;
  while (i < line.size() && (isAsciiLetter(line[i]) || isDigit(line[i]) || line[i] == '_' || line[i] == '-')) ++i;
  if (i >= line.size() || line[i] != ':') return std::nullopt;
  return std::string(line.substr(0, i));
}

// The digits after "line " that follow "yaml: ", or after "yaml: unmarshal
// errors:" and any white space or escaped line breaks ("\n" written out).
std::optional<std::string_view> namedLineNumber(std::string_view detail) {
  constexpr std::string_view kYaml = "yaml: ";
  constexpr std::string_view kUnmarshal = "unmarshal errors:";
  constexpr std::string_view kLine = "line ";
  for (size_t at = detail.find(kYaml); at != std::string_view::npos; at = detail.find(kYaml, at + 1)) {
    size_t i = at + kYaml.size();
    if (detail.compare(i, kUnmarshal.size(), kUnmarshal) == 0) {
      i += kUnmarshal.size();
      while (i < detail.size()) {
        if (isRegexSpace(detail[i])) {
          ++i;
        } else if (detail.compare(i, 2, "\\n") == 0) {
          i += 2;
        } else {
          break;
        }
      }
    }
    if (detail.compare(i, kLine.size(), kLine) != 0) continue;
    i += kLine.size();
    const size_t end = digitRunEnd(detail, i);
    if (end != std::string_view::npos) return detail.substr(i, end - i);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> yamlFailureDiagnostic(std::string_view data, std::string_view detail) {
  if (!isValidUtf8(data)) return std::nullopt;
  const auto named = namedLineNumber(detail);
  if (!named) return std::nullopt;
  const std::string number(named->substr(0, kMaxLineDigits));
  const auto lines = splitYamlLines(data);
  const long long n = named->size() > kMaxLineDigits ? -1 : std::stoll(number);
  if (n < 1 || n > static_cast<long long>(lines.size())) {
    return "line=" + number + (named->size() > kMaxLineDigits ? "..." : "") + " out-of-range";
  }

  const long long first = std::max<long long>(0, n - 3);
  const long long last = std::min<long long>(static_cast<long long>(lines.size()) - 1, n + 1);
  // The section of each line: the last column-0 key at or before it.
  std::string section;
  std::vector<std::string> sections(static_cast<size_t>(last) + 1);
  for (long long i = 0; i <= last; ++i) {
    if (auto key = sectionKey(lines[static_cast<size_t>(i)])) section = *key;
    sections[static_cast<size_t>(i)] = section;
  }
  std::string excerpt;
  for (long long i = first; i <= last; ++i) {
    const auto& lineSection = sections[static_cast<size_t>(i)];
    const std::string trimmed = trimWhitespaceAndNewlines(lines[static_cast<size_t>(i)]);
    std::string rendering = (i == n - 1 ? "*L" : "L") + std::to_string(i + 1);
    if (lineSection == "proxies" || lineSection == "proxy-providers") {
      rendering += "[" + lineSection + "]=redacted";
    } else if (lineSection == "proxy-groups" && trimmed.find('{') != std::string::npos) {
      rendering += flowGroupShape(trimmed);
    } else {
      rendering += "[" + lineSection.substr(0, kMaxSectionName) + "]=" + graphemePrefix(redactShownLine(trimmed), 240);
    }
    if (!excerpt.empty()) excerpt += " | ";
    excerpt += rendering;
  }
  return excerpt;
}

}  // namespace omra
