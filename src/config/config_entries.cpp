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
  return yamlIndentWidth(line) + static_cast<int>(offset - lead.size());
}

// Splits a section's lines into entries: a sequence item at the section's
// item indentation (or shallower) begins one; deeper lines, blank lines and
// comments continue it.
class SectionEntries {
 public:
  enum class Role { Outside, Start, Inside };
  Role feed(std::string_view line) {
    const auto trimmed = trimYamlWhitespaceAndNewlines(line);
    if (trimmed.empty() || trimmed[0] == '#') return inEntry_ ? Role::Inside : Role::Outside;
    if (isDashItem(trimmed)) {
      const int width = yamlIndentWidth(line);
      if (!itemIndent_ || width <= *itemIndent_) {
        if (!itemIndent_) itemIndent_ = width;
        inEntry_ = true;
        return Role::Start;
      }
    }
    return inEntry_ ? Role::Inside : Role::Outside;
  }

 private:
  std::optional<int> itemIndent_;
  bool inEntry_ = false;
};

}  // namespace

bool ConfigSection::advance(std::string_view line) {
  if (line.empty() || isIndentedLine(line)) return false;
  auto top = classifyTopLevelLine(line);
  switch (top.kind) {
    case TopLevelLineKind::Key:
    case TopLevelLineKind::ExplicitKey:
      name_ = std::move(top.key);
      return true;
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

void forEachConfigPiece(std::span<const std::string_view> lines,
                        const std::function<void(ConfigPiece, std::span<const std::string_view>)>& fn) {
  ConfigSection section;
  SectionEntries entries;
  ConfigPiece kind = ConfigPiece::Line;
  size_t entryBegin = lines.size();
  const auto flush = [&](size_t end) {
    if (entryBegin < end) fn(kind, lines.subspan(entryBegin, end - entryBegin));
    entryBegin = lines.size();
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto line = lines[i];
    if (section.advance(line)) {
      flush(i);
      entries = SectionEntries();
      kind = section.is("proxies") ? ConfigPiece::Proxy
                                   : (section.is("proxy-groups") ? ConfigPiece::Group : ConfigPiece::Line);
      fn(ConfigPiece::Line, lines.subspan(i, 1));
      continue;
    }
    if (kind == ConfigPiece::Line) {
      fn(ConfigPiece::Line, lines.subspan(i, 1));
      continue;
    }
    switch (entries.feed(line)) {
      case SectionEntries::Role::Start:
        flush(i);
        entryBegin = i;
        break;
      case SectionEntries::Role::Outside:
        fn(ConfigPiece::Line, lines.subspan(i, 1));
        break;
      case SectionEntries::Role::Inside:
        break;
    }
  }
  flush(lines.size());
}

}  // namespace omra
