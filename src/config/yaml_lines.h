#pragma once
// Line-oriented edits of the core's YAML configuration. The text is never
// parsed into a tree: every operation works on lines and leaves the lines it
// does not touch byte for byte. All functions are pure and never fail.
#include <functional>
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
// The lines splitYamlLines gives (splitConfigLines with crLfIsOneBreak),
// read one at a time without a list: a pass that needs each line once costs
// no memory of the text's size.
class YamlLineReader {
 public:
  explicit YamlLineReader(std::string_view text, bool crLfIsOneBreak = false)
      : text_(text), crLfIsOneBreak_(crLfIsOneBreak) {}
  // The next line, false after the last one.
  bool next(std::string_view& line);
  // Whether every line break read so far is a single LF.
  bool breaksAreLineFeeds() const { return lineFeedsOnly_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool crLfIsOneBreak_ = false;
  bool done_ = false;
  bool lineFeedsOnly_ = true;
};
// Whether the lines (views into one text, as the two split functions give
// them) are each followed by a single LF: joining them then gives the text
// back byte for byte, so an edit can be spliced into the text itself.
bool breaksAreLineFeeds(const std::vector<std::string_view>& lines);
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
// What a column-0 line is to the top level of a document. The line is read on
// its own, so every line the core could take for a top-level key is seen as
// one, whatever spelling it uses.
enum class TopLevelLineKind {
  Indented,       // begins with a space or a tab (and is neither blank nor a comment)
  Blank,          // nothing but white space
  Comment,        // "# ...", at any indentation
  DocumentStart,  // "---"
  DocumentEnd,    // "..."
  Directive,      // "%YAML ...", "%TAG ..."
  SequenceItem,   // "- ..." (a sequence written at column 0)
  Key,            // "key: ...", also quoted ("'key': ...") or spaced ("key : ...")
  ExplicitKey,    // "? key" (its value follows on a ": ..." line)
  ExplicitValue,  // ": ..."
  Other,          // anything else (a flow collection, a scalar, a continuation)
};

struct TopLevelLine {
  TopLevelLineKind kind = TopLevelLineKind::Other;
  // Key and ExplicitKey: the key as the core reads it (quotes and escapes
  // resolved), and whether it could be read for certain: an alias, an anchor
  // or a tag on the key, or an explicit key that does not fit on its line, is
  // not readable.
  std::string key;
  bool readable = false;
  bool inlineValue = false;  // Key: a value (not only a comment) follows the colon
  size_t valueBegin = 0;     // Key: offset just after the colon
};
TopLevelLine classifyTopLevelLine(std::string_view line);

// The key of a column-0 Key or ExplicitKey line, or none.
std::optional<std::string> topLevelYamlKey(std::string_view line);
inline bool isTopLevelKeyLine(std::string_view line) { return topLevelYamlKey(line).has_value(); }
// A column-0 block sequence item ("-" alone or followed by a space or tab).
bool isColumnZeroSequenceItem(std::string_view line);
// A column-0 "..." line (the end of the YAML document), a comment may follow.
bool isDocumentEndLine(std::string_view line);

// ---- Toolkit ---------------------------------------------------------------

// Drops the named top-level sections: each named key line and everything up
// to the next top-level key line or document marker (blank, comment and dash
// lines included).
std::string removeTopLevelYamlBlocks(std::string_view text, const YamlKeySet& names);
// The same, made in `text` itself (no second buffer of the text's size).
void removeTopLevelYamlBlocksInPlace(std::string& text, const YamlKeySet& names);

// True when a column-0 line is a key line for `key`, in any spelling.
bool topLevelYamlKeyExists(std::string_view key, std::string_view text);
// The same for several keys in one pass: one answer per key, in order.
std::vector<bool> topLevelYamlKeysExist(const std::vector<std::string_view>& keys, std::string_view text);

struct NestedScalarResult {
  std::string text;
  bool foundBlock = false;
};
// Sets "key: value" one level inside the top-level section `block` (a header
// line exactly "block:"). The value is inserted verbatim. Without the header
// the text comes back byte for byte and foundBlock is false.
NestedScalarResult settingNestedYamlScalar(std::string_view text, std::string_view block, std::string_view key,
                                           std::string_view value);
// The same edit made in `text` itself (no copy of a large text when its line
// breaks are all LF); returns foundBlock.
bool setNestedYamlScalarInPlace(std::string& text, std::string_view block, std::string_view key,
                                std::string_view value);

// Appends the overlay as top-level content, before the first column-0
// document end marker when there is one.
std::string appendingTopLevelYamlOverlay(std::string_view overlay, std::string_view text);
// The same, made in `text` itself.
void appendTopLevelYamlOverlayInPlace(std::string& text, std::string_view overlay);

// The raw scalar of the `name` entry of the first flow map of a line (the
// value text, trimmed, quotes kept), or none when it has no such entry or an
// empty value. Only a key at the start of an entry counts ("username" is not
// "name"), and nested maps are not searched.
std::optional<std::string_view> flowMapNameToken(std::string_view line);
// unquoteYamlScalar of flowMapNameToken.
std::optional<std::string> flowMapName(std::string_view line);

// Trimmed text without one pair of enclosing quotes; no escape is interpreted.
std::string unquoteYamlScalar(std::string_view scalar);

// A double-quoted YAML scalar holding exactly `text`. Backslash, double quote
// and every character that would cut the line or is not printable in YAML
// (the newline class, other C0/C1 controls, DEL) are escaped.
std::string yamlDoubleQuotedScalar(std::string_view text);
// The same, appended to `out` (no string of its own per scalar).
void appendYamlDoubleQuotedScalar(std::string& out, std::string_view text);

// Width of the leading spaces and tabs; a tab counts 4.
int yamlIndentWidth(std::string_view line);

// Items of the inside of a flow sequence, split at the commas that separate
// its entries: not inside a quoted scalar (escapes and '' read), nor inside a
// nested flow collection. A quote opens a scalar only at the start of an item
// ("Bob's node" is one plain item).
std::vector<std::string> splitFlowList(std::string_view inside);
// Calls fn(item) for the items splitFlowList gives, as views into `inside`.
void forEachFlowListItem(std::string_view inside, const std::function<void(std::string_view)>& fn);

// ---- Scalar values -------------------------------------------------------

// The value a scalar written on one line stands for: a double-quoted scalar
// with its escapes interpreted, a single-quoted one with '' read as ', a plain
// one trimmed and, when `plainComments` is set, cut at a " #" comment.
std::string yamlScalarValue(std::string_view scalar, bool plainComments = true);
// The same value as a view: into `scalar` when nothing is to be decoded (a
// plain scalar, a quoted one without escapes), else into `scratch`, which
// holds the decoded value. Valid while both are unchanged.
std::string_view yamlScalarView(std::string_view scalar, std::string& scratch, bool plainComments = true);

// Sets `key` to `value` in a one-line flow map "{...}" (the whole trimmed
// value of a key); inserts it first when missing. None when the text is not a
// complete one-line flow map.
std::optional<std::string> settingFlowMapScalar(std::string_view flowMap, std::string_view key,
                                                std::string_view value);

}  // namespace omra
