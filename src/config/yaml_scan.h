#pragma once
// The lexical rules of one line of YAML: quoted scalars with their escapes,
// plain scalars, flow collections, indicators, node properties and comments.
// A line is read on its own; a quoted scalar or flow collection still open at
// its end is reported as such. Pure functions.
#include <cctype>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace omra {

enum class YamlTokenKind {
  Indicator,    // "-", "?" or ":" of a block or flow structure
  FlowOpen,     // "[" or "{"
  FlowClose,    // "]" or "}"
  FlowComma,    // "," between flow entries
  Scalar,       // plain, single-quoted or double-quoted
  Property,     // an anchor ("&a") or a tag ("!t", "!!str")
  Alias,        // "*a"
  BlockScalar,  // "|" or ">" with its indicators
  Comment,      // from "#" to the end of the line
};

struct YamlToken {
  YamlTokenKind kind;
  size_t begin;
  size_t end;   // one past the last byte; a plain scalar ends before its trailing blanks
  char symbol;  // the indicator or bracket; for a scalar its quote, or 0 when plain
  bool closed;  // false for a quoted scalar still open at the end of the line
  int depth;    // flow depth around the token (an opener and its closer carry the outer depth)
};

inline bool isYamlBlank(char c) { return c == ' ' || c == '\t'; }
inline bool isYamlFlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

// One past the closing quote of the quoted scalar whose opening quote is at
// `begin` (backslash escapes in double quotes, '' in single quotes), or npos
// when it is not closed on the line.
size_t yamlQuotedScalarEnd(std::string_view line, size_t begin);

// Calls on(token) for the tokens of `line`, read in flow depth `depth` (0 for
// block context), until on returns false. Returns the flow depth at the end.
template <class OnToken>
int scanYamlLine(std::string_view line, int depth, OnToken&& on) {
  const size_t n = line.size();
  size_t i = 0;
  bool nodeStart = true;  // a node may begin here
  bool adjacentValue = false;  // a ":" right here follows a quoted scalar or a flow collection
  const auto emit = [&](YamlTokenKind kind, size_t begin, size_t end, char symbol, bool closed, int d) {
    return on(YamlToken{kind, begin, end, symbol, closed, d});
  };
  while (i < n) {
    const char c = line[i];
    if (isYamlBlank(c)) {
      ++i;
      adjacentValue = false;
      continue;
    }
    if (c == '#' && (i == 0 || isYamlBlank(line[i - 1]))) {
      emit(YamlTokenKind::Comment, i, n, '#', true, depth);
      return depth;
    }
    const bool endsAfter = i + 1 >= n || isYamlBlank(line[i + 1]);
    const bool flowAfter = i + 1 < n && isYamlFlowIndicator(line[i + 1]);
    if (c == ':' && (endsAfter || adjacentValue || (depth > 0 && flowAfter))) {
      if (!emit(YamlTokenKind::Indicator, i, i + 1, ':', true, depth)) return depth;
      ++i;
      nodeStart = true;
      adjacentValue = false;
      continue;
    }
    adjacentValue = false;
    if (nodeStart && endsAfter && (c == '?' || (c == '-' && depth == 0))) {
      if (!emit(YamlTokenKind::Indicator, i, i + 1, c, true, depth)) return depth;
      ++i;
      continue;
    }
    if (depth > 0 && c == ',') {
      if (!emit(YamlTokenKind::FlowComma, i, i + 1, c, true, depth)) return depth;
      ++i;
      nodeStart = true;
      continue;
    }
    if (depth > 0 && (c == ']' || c == '}')) {
      --depth;
      if (!emit(YamlTokenKind::FlowClose, i, i + 1, c, true, depth)) return depth;
      ++i;
      nodeStart = false;
      adjacentValue = true;
      continue;
    }
    if ((c == '[' || c == '{') && (nodeStart || depth > 0)) {
      if (!emit(YamlTokenKind::FlowOpen, i, i + 1, c, true, depth)) return depth;
      ++depth;
      ++i;
      nodeStart = true;
      continue;
    }
    if (nodeStart && (c == '"' || c == '\'')) {
      const size_t end = yamlQuotedScalarEnd(line, i);
      const bool closed = end != std::string_view::npos;
      if (!emit(YamlTokenKind::Scalar, i, closed ? end : n, c, closed, depth)) return depth;
      i = closed ? end : n;
      nodeStart = false;
      adjacentValue = closed;
      continue;
    }
    if (nodeStart && (c == '&' || c == '!' || c == '*')) {
      size_t end = i + 1;
      if (c == '!') {
        while (end < n && !isYamlBlank(line[end]) && !(depth > 0 && isYamlFlowIndicator(line[end]))) ++end;
      } else {
        // Anchor and alias names: letters, digits, "_" and "-", as the core's YAML library reads them.
        while (end < n && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_' || line[end] == '-' ||
                           static_cast<unsigned char>(line[end]) >= 0x80)) {
          ++end;
        }
      }
      const auto kind = c == '*' ? YamlTokenKind::Alias : YamlTokenKind::Property;
      if (!emit(kind, i, end, c, true, depth)) return depth;
      i = end;
      nodeStart = c != '*';
      continue;
    }
    if (nodeStart && depth == 0 && (c == '|' || c == '>')) {
      size_t end = i + 1;
      while (end < n && !isYamlBlank(line[end])) ++end;
      if (!emit(YamlTokenKind::BlockScalar, i, end, c, true, depth)) return depth;
      i = end;
      nodeStart = false;
      continue;
    }
    // A plain scalar: up to ": ", " #", and in flow context a flow indicator.
    const size_t begin = i;
    size_t j = i;
    while (j < n) {
      const char ch = line[j];
      if (ch == ':' && j > begin &&
          (j + 1 >= n || isYamlBlank(line[j + 1]) || (depth > 0 && isYamlFlowIndicator(line[j + 1])))) {
        break;
      }
      if (depth > 0 && isYamlFlowIndicator(ch) && j > begin) break;
      if (ch == '#' && j > begin && isYamlBlank(line[j - 1])) break;
      ++j;
    }
    size_t end = j;
    while (end > begin && isYamlBlank(line[end - 1])) --end;
    if (!emit(YamlTokenKind::Scalar, begin, end, 0, true, depth)) return depth;
    i = j;
    nodeStart = false;
  }
  return depth;
}

// Where the comment of the line begins, or none.
std::optional<size_t> yamlCommentStart(std::string_view line);

// The mapping key that begins a block line: after the indentation and any
// "- " sequence indicators, a scalar followed by ":".
struct YamlLineKey {
  std::string key;         // as the core reads it (quotes and escapes resolved)
  size_t keyBegin = 0;     // offset of the key's first byte in the line
  size_t valueBegin = 0;   // offset just after the colon
  std::string_view value;  // the text after the colon, comment and blanks removed
  int dashes = 0;          // sequence indicators before the key
  bool properties = false; // the key carries an anchor or a tag
  bool alias = false;      // the key is an alias
};
std::optional<YamlLineKey> yamlLineKey(std::string_view line);

// The position of the bracket that closes the flow collection opened at
// `open`, or npos when it stays open on the line.
size_t yamlFlowCollectionEnd(std::string_view line, size_t open);

// The value of the scalar text of a key (quotes and escapes resolved).
std::string yamlKeyText(std::string_view scalar);

// Calls fn(key, valueBegin, valueEnd) for every entry of the flow map opened
// at `open` whose key is a scalar, in order, until fn returns false. The key
// is as the core reads it; the value range is trimmed of blanks and runs to
// the entry's comma, the closing brace or the end of the line.
template <class Fn>
void forEachYamlFlowMapEntry(std::string_view line, size_t open, Fn&& fn) {
  bool inMap = false;
  bool keyExpected = true;
  std::optional<YamlToken> key;
  size_t valueBegin = std::string_view::npos;
  size_t valueEnd = std::string_view::npos;
  bool stop = false;
  const auto finish = [&] {
    if (key && valueBegin != std::string_view::npos) {
      const size_t end = valueEnd == std::string_view::npos ? valueBegin : valueEnd;
      if (!fn(yamlKeyText(line.substr(key->begin, key->end - key->begin)), valueBegin, end)) stop = true;
    }
    keyExpected = true;
    key.reset();
    valueBegin = valueEnd = std::string_view::npos;
  };
  scanYamlLine(line.substr(open), 0, [&](const YamlToken& raw) {
    YamlToken t = raw;
    t.begin += open;
    t.end += open;
    if (!inMap) {
      inMap = t.kind == YamlTokenKind::FlowOpen && t.symbol == '{';
      return inMap;
    }
    if (t.depth == 0) {  // the closing brace
      finish();
      return false;
    }
    if (t.depth == 1 && t.kind == YamlTokenKind::FlowComma) {
      finish();
      return !stop;
    }
    if (t.kind == YamlTokenKind::Comment) return false;
    if (t.depth == 1 && t.kind == YamlTokenKind::Indicator && t.symbol == ':' && key &&
        valueBegin == std::string_view::npos) {
      valueBegin = t.end;
      while (valueBegin < line.size() && isYamlBlank(line[valueBegin])) ++valueBegin;
      return true;
    }
    if (valueBegin != std::string_view::npos) {
      valueEnd = t.end;
      return true;
    }
    if (t.depth == 1 && keyExpected && t.kind == YamlTokenKind::Scalar && t.closed) {
      key = t;
      keyExpected = false;
      return true;
    }
    if (!(t.depth == 1 && t.kind == YamlTokenKind::Indicator && t.symbol == '?')) keyExpected = false;
    return true;
  });
  if (!stop && inMap) finish();
}

}  // namespace omra
