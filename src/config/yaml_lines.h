#pragma once
// Line-oriented edits of the core's YAML configuration. The text is never
// parsed into a tree: every operation works on lines and leaves the lines it
// does not touch byte for byte. All functions are pure and never fail.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace omra {

using YamlKeySet = std::set<std::string, std::less<>>;

// ---- Lines ---------------------------------------------------------------

// Cuts the text at every character of the newline class (LF, VT, FF, CR,
// U+0085, U+2028, U+2029), each one a separator: CR LF yields an empty line
// between the two parts. The views point into `text`.
std::vector<std::string_view> splitYamlLines(std::string_view text);
// Joins with a single LF.
std::string joinYamlLines(const std::vector<std::string_view>& lines);
std::string joinYamlLines(const std::vector<std::string>& lines);

// Like splitYamlLines, but a CR directly followed by LF is one line end, so a
// CR LF text gives the same lines as its LF form.
std::vector<std::string_view> splitConfigLines(std::string_view text);
// The text with every CR LF pair replaced by LF.
std::string foldCarriageReturnLineFeeds(std::string_view text);

// Space, tab and the other horizontal Unicode spaces (no newline characters).
std::string_view trimYamlWhitespace(std::string_view text);
// The above plus the newline class.
std::string_view trimYamlWhitespaceAndNewlines(std::string_view text);

// The leading run of spaces and tabs.
std::string_view leadingIndentation(std::string_view line);
// First character is a space or a tab.
bool isIndentedLine(std::string_view line);
// Column-0 line whose trimmed text matches ^[A-Za-z][A-Za-z0-9_-]*: ; the key
// is the matched text without the colon.
std::optional<std::string_view> topLevelYamlKey(std::string_view line);
inline bool isTopLevelKeyLine(std::string_view line) { return topLevelYamlKey(line).has_value(); }
// A column-0 block sequence item ("-" alone or followed by a space or tab).
bool isColumnZeroSequenceItem(std::string_view line);
// A column-0 line trimming to exactly "..." (the end of the YAML document).
bool isDocumentEndLine(std::string_view line);

// ---- Toolkit ---------------------------------------------------------------

// Drops the named top-level sections: each named key line and everything up
// to the next top-level key line (blank, comment and dash lines included).
std::string removeTopLevelYamlBlocks(std::string_view text, const YamlKeySet& names);

// True when a column-0 line, trimmed, begins with key followed by ":".
bool topLevelYamlKeyExists(std::string_view key, std::string_view text);

struct NestedScalarResult {
  std::string text;
  bool foundBlock = false;
};
// Sets "key: value" one level inside the top-level section `block` (a header
// line exactly "block:"). The value is inserted verbatim. Without the header
// the text comes back byte for byte and foundBlock is false.
NestedScalarResult settingNestedYamlScalar(std::string_view text, std::string_view block, std::string_view key,
                                           std::string_view value);

// Appends the overlay as top-level content, before the first column-0
// document end marker when there is one.
std::string appendingTopLevelYamlOverlay(std::string_view overlay, std::string_view text);

// The raw scalar of the first `name:` entry of a flow map line (the text after
// the colon, trimmed, quotes kept), or none.
std::optional<std::string_view> flowMapNameToken(std::string_view line);
// unquoteYamlScalar of flowMapNameToken.
std::optional<std::string> flowMapName(std::string_view line);

// Trimmed text without one pair of enclosing quotes; no escape is interpreted.
std::string unquoteYamlScalar(std::string_view scalar);

// A double-quoted YAML scalar holding exactly `text`. Backslash, double quote
// and every character that would cut the line or is not printable in YAML
// (the newline class, other C0/C1 controls, DEL) are escaped.
std::string yamlDoubleQuotedScalar(std::string_view text);

// Width of the leading spaces and tabs; a tab counts 4.
int yamlIndentWidth(std::string_view line);

// Items of the inside of a flow sequence, split at commas outside quotes.
std::vector<std::string> splitFlowList(std::string_view inside);

// ---- Scalar values -------------------------------------------------------

// The value a scalar written on one line stands for: a double-quoted scalar
// with its escapes interpreted, a single-quoted one with '' read as ', a plain
// one trimmed and, when `plainComments` is set, cut at a " #" comment.
std::string yamlScalarValue(std::string_view scalar, bool plainComments = true);

// Sets `key` to `value` in a one-line flow map "{...}" (the whole trimmed
// value of a key); inserts it first when missing. None when the text is not a
// complete one-line flow map.
std::optional<std::string> settingFlowMapScalar(std::string_view flowMap, std::string_view key,
                                                std::string_view value);

}  // namespace omra
