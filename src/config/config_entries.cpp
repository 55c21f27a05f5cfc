/*
 * Splits configuration text into pieces for a line-by-line pass. ConfigSection follows the
 * top-level key. ConfigPieceReader is fed a growing prefix of lines and holds back the lines of
 * each proxies or proxy-groups entry until the next entry start, section change or finish, then
 * hands them to the callback as one Proxy or Group piece; every other line goes out alone as a
 * Line. blockEntryKeys and entryName then read one entry's span.
 */
#include "config/config_entries.h"

#include "config/yaml_lines.h"
#include "config/yaml_scan.h"

namespace omra {

namespace {

bool isBlankOrComment(std::string_view line) {
  const auto trimmed = trimYamlWhitespaceAndNewlines(line);
  return trimmed.empty() || trimmed[0] == '#';
}

bool isDashItem(std::string_view trimmed) {
  return !trimmed.empty() && trimmed[0] == '-' && (trimmed.size() == 1 || isYamlBlank(trimmed[1]));
}

// The indentation width up to `offset` of the line (a tab in the leading
// indentation counts 4, every other byte 1).
int columnOf(std::string_view line, size_t offset) {
  const auto lead = leadingIndentation(line);
  // The byte offset past the leading indentation is added to its width: for "  - name: a" with the
  // key at byte 4, the column is 2 + (4 - 2) = 4, the column the entry's other keys must share.
  return yamlIndentWidth(line) + static_cast<int>(offset - lead.size());
}

}  // namespace

bool ConfigSection::advance(std::string_view line) {
  if (line.empty() || isIndentedLine(line)) return false;
  auto top = classifyTopLevelLine(line);
  switch (top.kind) {
    case TopLevelLineKind::Key:
    case TopLevelLineKind::ExplicitKey:
      name_ = std::move(top.key);
      return true;
    // An empty name means no later line counts as proxies or groups until a new key line.
    case TopLevelLineKind::DocumentStart:
    case TopLevelLineKind::DocumentEnd:
    case TopLevelLineKind::Directive:
      name_.clear();
      return true;
    default:
      return false;
  }
}

bool isFlowEntry(std::string_view trimmed) { return trimmed.substr(0, 3) == "- {"; }

std::optional<std::string> flowEntryName(std::string_view line) {
  const auto token = flowMapNameToken(line);
  if (!token) return std::nullopt;
  return yamlScalarValue(*token, false);
}

std::vector<EntryKey> blockEntryKeys(std::span<const std::string_view> entry) {
  std::vector<EntryKey> keys;
  if (entry.empty()) return keys;
  std::optional<int> column;
  // Only a key behind exactly one dash on the first line sets the column; otherwise the first
  // non-blank, non-comment line below sets it.
  if (const auto first = yamlLineKey(entry[0]); first && first->dashes == 1) {
    column = columnOf(entry[0], first->keyBegin);
    keys.push_back({0, first->key, first->value, *column});
  }
  for (size_t i = 1; i < entry.size(); ++i) {
    const auto line = entry[i];
    if (isBlankOrComment(line)) continue;
    const int width = yamlIndentWidth(line);
    if (!column) column = width;  // "-" alone: the mapping begins on the next line
    if (width != *column) continue;
    const auto key = yamlLineKey(line);
    if (key && key->dashes == 0) keys.push_back({i, key->key, key->value, width});
  }
  return keys;
}

std::optional<std::string> entryName(std::span<const std::string_view> entry) {
  if (entry.empty()) return std::nullopt;
  if (isFlowEntry(trimYamlWhitespaceAndNewlines(entry[0]))) return flowEntryName(entry[0]);
  for (const auto& key : blockEntryKeys(entry)) {
    if (key.key == "name") return yamlScalarValue(key.value);
  }
  return std::nullopt;
}

size_t lastEntryContentLine(std::span<const std::string_view> entry) {
  size_t last = 0;
  for (size_t i = 0; i < entry.size(); ++i) {
    if (!isBlankOrComment(entry[i])) last = i;
  }
  return last;
}

ConfigPieceReader::Role ConfigPieceReader::entryRole(std::string_view line) {
  const auto trimmed = trimYamlWhitespaceAndNewlines(line);
  if (trimmed.empty() || trimmed[0] == '#') return inEntry_ ? Role::Inside : Role::Outside;
  if (isDashItem(trimmed)) {
    const int width = yamlIndentWidth(line);
    // The first dash item fixes the item indentation; later dash items at that width or shallower
    // start entries, while deeper ones (nested lists) stay inside the current entry.
    if (!itemIndent_ || width <= *itemIndent_) {
      if (!itemIndent_) itemIndent_ = width;
      inEntry_ = true;
      return Role::Start;
    }
  }
  return inEntry_ ? Role::Inside : Role::Outside;
}

void ConfigPieceReader::feed(std::span<const std::string_view> lines, const ConfigPieceFn& fn) {
  const size_t i = lines.size() - 1;
  const auto line = lines[i];
  const auto flush = [&] {
    if (entryBegin_) fn(kind_, lines.subspan(*entryBegin_, i - *entryBegin_));
    entryBegin_.reset();
  };
  if (section_.advance(line)) {
    flush();
    itemIndent_.reset();
    inEntry_ = false;
    kind_ = section_.is("proxies") ? ConfigPiece::Proxy
                                   : (section_.is("proxy-groups") ? ConfigPiece::Group : ConfigPiece::Line);
    fn(ConfigPiece::Line, lines.subspan(i, 1));
    return;
  }
  if (kind_ == ConfigPiece::Line) {
    fn(ConfigPiece::Line, lines.subspan(i, 1));
    return;
  }
  switch (entryRole(line)) {
    case Role::Start:
      flush();
      entryBegin_ = i;
      break;
    case Role::Outside:
      fn(ConfigPiece::Line, lines.subspan(i, 1));
      break;
    case Role::Inside:
      break;
  }
}

void ConfigPieceReader::finish(std::span<const std::string_view> lines, const ConfigPieceFn& fn) {
  // Without this, the entry still open at the end of the text, running to its last line, would
  // never be reported.
  if (entryBegin_) fn(kind_, lines.subspan(*entryBegin_));
  entryBegin_.reset();
}

void forEachConfigPiece(std::span<const std::string_view> lines, const ConfigPieceFn& fn) {
  ConfigPieceReader reader;
  for (size_t i = 0; i < lines.size(); ++i) reader.feed(lines.first(i + 1), fn);
  reader.finish(lines, fn);
}

}  // namespace omra
