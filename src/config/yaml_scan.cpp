/*
 * Answers questions about a single YAML line by running scanYamlLine over it and reading the
 * tokens in a callback, which returns false to stop early. Quotes, comments and nested brackets
 * are therefore handled by the scanner's rules, not by searching for characters. A key is decoded
 * by yamlScalarValue with comment cutting off, because the scanner already ends a plain key before
 * any comment.
 */
#include "config/yaml_scan.h"

#include "config/yaml_lines.h"

namespace omra {

// Example: for 'it''s' at offset 0, the quote at 3 is followed by another, so the two count as one
// escaped quote; the quote at 6 closes it and 7 is returned. A backslash skips the next byte only
// inside double quotes.
size_t yamlQuotedScalarEnd(std::string_view line, size_t begin) {
  const char quote = line[begin];
  for (size_t i = begin + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (quote == '"' && c == '\\') {
      ++i;
      continue;
    }
    if (c != quote) continue;
    if (quote == '\'' && i + 1 < line.size() && line[i + 1] == '\'') {
      ++i;
      continue;
    }
    return i + 1;
  }
  return std::string_view::npos;
}

// The scanner emits at most one comment token and ends the line with it, so a '#' inside a quoted
// scalar is never reported.
std::optional<size_t> yamlCommentStart(std::string_view line) {
  std::optional<size_t> start;
  scanYamlLine(line, 0, [&](const YamlToken& t) {
    if (t.kind == YamlTokenKind::Comment) start = t.begin;
    return true;
  });
  return start;
}

std::string yamlKeyText(std::string_view scalar) { return yamlScalarValue(scalar, false); }

std::optional<YamlLineKey> yamlLineKey(std::string_view line) {
  YamlLineKey out;
  std::optional<YamlToken> key;
  size_t colonEnd = std::string_view::npos;
  size_t valueEnd = std::string_view::npos;
  bool failed = false;
  // Only dashes and properties may come before the key, the key must be a closed scalar or an
  // alias, and a ':' indicator must follow it directly. Any other token, including a leading
  // comment, gives none. Example: "- &a 'x': 1 # c" gives dashes 1, properties, key x and value
  // "1".
  scanYamlLine(line, 0, [&](const YamlToken& t) {
    if (colonEnd == std::string_view::npos) {
      if (!key) {
        if (t.kind == YamlTokenKind::Indicator && t.symbol == '-') {
          ++out.dashes;
          return true;
        }
        if (t.kind == YamlTokenKind::Property) {
          out.properties = true;
          return true;
        }
        if ((t.kind == YamlTokenKind::Scalar && t.closed) || t.kind == YamlTokenKind::Alias) {
          out.alias = t.kind == YamlTokenKind::Alias;
          key = t;
          return true;
        }
        failed = true;
        return false;
      }
      if (t.kind == YamlTokenKind::Indicator && t.symbol == ':') {
        colonEnd = t.end;
        return true;
      }
      failed = true;
      return false;
    }
    if (t.kind == YamlTokenKind::Comment) return false;
    valueEnd = t.end;
    return true;
  });
  if (failed || !key || colonEnd == std::string_view::npos) return std::nullopt;
  const auto keyText = line.substr(key->begin, key->end - key->begin);
  out.key = out.alias ? std::string(keyText) : yamlKeyText(keyText);
  out.keyBegin = key->begin;
  out.valueBegin = colonEnd;
  // The valueBegin field keeps the offset right after the colon, while the value view skips the
  // blanks and ends with the last token before a comment.
  size_t valueBegin = colonEnd;
  while (valueBegin < line.size() && isYamlBlank(line[valueBegin])) ++valueBegin;
  if (valueEnd != std::string_view::npos && valueEnd > valueBegin) {
    out.value = line.substr(valueBegin, valueEnd - valueBegin);
  }
  return out;
}

size_t yamlFlowCollectionEnd(std::string_view line, size_t open) {
  size_t close = std::string_view::npos;
  bool opened = false;
  // The substring starts at the bracket, so the opener is the first token at depth 0 and its
  // closer is the next token back at depth 0. Any other first token, or a comment before the
  // closer, gives npos.
  scanYamlLine(line.substr(open), 0, [&](const YamlToken& t) {
    if (!opened) {
      opened = t.kind == YamlTokenKind::FlowOpen;
      return opened;
    }
    if (t.kind == YamlTokenKind::FlowClose && t.depth == 0) {
      close = open + t.begin;
      return false;
    }
    return t.kind != YamlTokenKind::Comment;
  });
  return close;
}

}  // namespace omra
