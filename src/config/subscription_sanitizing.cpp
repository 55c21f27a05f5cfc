#include "config/subscription_sanitizing.h"

#include <optional>
#include <span>
#include <vector>

#include "config/config_entries.h"
#include "config/yaml_lines.h"
#include "config/yaml_scan.h"
#include "controller/node_name_classification.h"

namespace omra {

namespace {

constexpr std::string_view kBuiltInTargets[] = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE"};

// What a group emptied by the filtering gets as its one member: the core
// refuses an empty group, and the name stays valid wherever it is used.
constexpr std::string_view kEmptiedGroupMember = "DIRECT";

void appendLine(std::string& out, bool& first, std::string_view line) {
  if (!first) out += '\n';
  first = false;
  out += line;
}

// ASCII lower-casing is enough: no other character lower-cases into a run of
// ASCII letters that the tests below look for.
std::string lowercasedForMatching(std::string_view line) {
  std::string out(line);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Declared names, and the names of the informational proxies that
// sanitizing drops.
struct NameScan {
  ProxyNameSet declared;
  ProxyNameSet informational;
  std::vector<bool> informationalEntry;  // by the index of an entry's first line
};

NameScan scanNames(std::span<const std::string_view> lines) {
  NameScan scan;
  scan.informationalEntry.assign(lines.size(), false);
  for (const auto target : kBuiltInTargets) scan.declared.emplace(target);
  forEachConfigPiece(lines, [&](ConfigPiece piece, std::span<const std::string_view> entry) {
    if (piece == ConfigPiece::Line) return;
    auto name = entryName(entry);
    if (!name || name->empty()) return;
    if (piece == ConfigPiece::Proxy && isInformationalProxyChoice(*name)) {
      scan.informational.insert(*name);
      scan.informationalEntry[static_cast<size_t>(entry.data() - lines.data())] = true;
    }
    scan.declared.insert(std::move(*name));
  });
  return scan;
}

// The "[" and "]" of the list of the `proxies` key of a line: the line's own
// key ("proxies: [...]"), or an entry of the line's first flow map.
std::optional<std::pair<size_t, size_t>> proxiesFlowList(std::string_view line) {
  size_t open = std::string_view::npos;
  if (const auto key = yamlLineKey(line)) {
    if (key->key == "proxies" && key->value.starts_with('[')) {
      open = static_cast<size_t>(key->value.data() - line.data());
    } else if (key->dashes == 0) {
      return std::nullopt;
    }
  }
  if (open == std::string_view::npos) {
    const size_t brace = line.find('{');
    if (brace == std::string_view::npos || !isFlowEntry(trimYamlWhitespaceAndNewlines(line))) return std::nullopt;
    forEachYamlFlowMapEntry(line, brace, [&](const std::string& key, size_t begin, size_t end) {
      if (key != "proxies") return true;
      if (end > begin && line[begin] == '[') open = begin;
      return false;
    });
  }
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = yamlFlowCollectionEnd(line, open);
  if (close == std::string_view::npos) return std::nullopt;
  return std::make_pair(open, close);
}

struct FilteredList {
  std::string line;
  size_t open = 0;   // of the "[" in the new line
  size_t close = 0;  // of the "]" in the new line
  bool emptied = false;  // it had members and keeps none
};

FilteredList filteredFlowList(std::string_view line, size_t open, size_t close, const ProxyNameSet& validChoices) {
  FilteredList out;
  out.line.assign(line.substr(0, open + 1));
  bool first = true;
  size_t removed = 0;
  for (const auto& item : splitFlowList(line.substr(open + 1, close - open - 1))) {
    auto name = yamlScalarValue(item, false);
    if (validChoices.count(name) == 0) {
      ++removed;
      continue;
    }
    if (!first) out.line += ", ";
    first = false;
    out.line += yamlDoubleQuotedScalar(name);
  }
  out.emptied = first && removed > 0;
  out.open = open;
  out.close = out.line.size();
  out.line.append(line.substr(close));
  return out;
}

// The list with the one member a group emptied by the filtering gets.
std::string withEmptiedGroupMember(const FilteredList& list) {
  return list.line.substr(0, list.open + 1) + yamlDoubleQuotedScalar(kEmptiedGroupMember) +
         list.line.substr(list.close);
}

bool isTrueWord(std::string_view value) {
  const auto word = lowercasedForMatching(yamlScalarValue(value));
  return word == "true" || word == "yes" || word == "on";
}

// Whether a group key gives the group members besides its `proxies` list
// (proxy providers, or every proxy).
bool addsMembers(std::string_view key, std::string_view value) {
  if (key == "use") return value != "[]" && value != "~" && value != "null";
  if (key == "include-all" || key == "include-all-proxies" || key == "include-all-providers") {
    return isTrueWord(value);
  }
  return false;
}

void appendProxyEntry(std::string& out, bool& first, std::span<const std::string_view> entry, bool informational) {
  if (informational) {
    // The pseudo-node goes; notes after it stay.
    for (size_t i = lastEntryContentLine(entry) + 1; i < entry.size(); ++i) appendLine(out, first, entry[i]);
    return;
  }
  const bool flow = isFlowEntry(trimYamlWhitespaceAndNewlines(entry[0]));
  appendLine(out, first, flow ? normalizeFlowProxyLine(entry[0]) : std::string(entry[0]));
  for (size_t i = 1; i < entry.size(); ++i) appendLine(out, first, entry[i]);
}

void appendFlowGroupEntry(std::string& out, bool& first, std::span<const std::string_view> entry,
                          const ProxyNameSet& valid) {
  const auto line = entry[0];
  std::string written(line);
  if (const auto list = proxiesFlowList(line)) {
    bool others = false;
    forEachYamlFlowMapEntry(line, line.find('{'), [&](const std::string& key, size_t begin, size_t end) {
      others = others || addsMembers(key, line.substr(begin, end - begin));
      return true;
    });
    const auto filtered = filteredFlowList(line, list->first, list->second, valid);
    written = filtered.emptied && !others ? withEmptiedGroupMember(filtered) : filtered.line;
  }
  appendLine(out, first, written);
  for (size_t i = 1; i < entry.size(); ++i) appendLine(out, first, entry[i]);
}

bool isDashItem(std::string_view trimmed) {
  return !trimmed.empty() && trimmed[0] == '-' && (trimmed.size() == 1 || trimmed[1] == ' ' || trimmed[1] == '\t');
}

void appendBlockGroupEntry(std::string& out, bool& first, std::span<const std::string_view> entry,
                           const ProxyNameSet& valid) {
  std::vector<std::string> lines(entry.begin(), entry.end());
  std::vector<bool> dropped(entry.size(), false);
  bool others = false;
  struct Emptied {
    size_t line;
    std::optional<FilteredList> flow;  // an inline list, or the first dropped item of a block list
  };
  std::vector<Emptied> emptied;
  for (const auto& key : blockEntryKeys(entry)) {
    others = others || addsMembers(key.key, key.value);
    if (key.key != "proxies") continue;
    if (const auto list = proxiesFlowList(entry[key.line])) {
      auto filtered = filteredFlowList(entry[key.line], list->first, list->second, valid);
      lines[key.line] = filtered.line;
      if (filtered.emptied) emptied.push_back({key.line, std::move(filtered)});
      continue;
    }
    if (!key.value.empty()) continue;
    // A block list: items below the key, also at the key's own column.
    size_t kept = 0;
    std::optional<size_t> firstDropped;
    for (size_t i = key.line + 1; i < entry.size(); ++i) {
      const auto trimmed = trimYamlWhitespaceAndNewlines(entry[i]);
      if (trimmed.empty() || trimmed[0] == '#') continue;
      const int width = yamlIndentWidth(entry[i]);
      const bool item = isDashItem(trimmed);
      if (width < key.column || (width == key.column && !item)) break;
      if (!item) continue;
      if (valid.count(yamlScalarValue(trimmed.substr(1))) == 0) {
        dropped[i] = true;
        if (!firstDropped) firstDropped = i;
      } else {
        ++kept;
      }
    }
    if (kept == 0 && firstDropped) emptied.push_back({*firstDropped, std::nullopt});
  }
  for (const auto& e : emptied) {
    if (others) break;
    if (e.flow) {
      lines[e.line] = withEmptiedGroupMember(*e.flow);
    } else {
      lines[e.line] = std::string(leadingIndentation(entry[e.line])) + "- " + yamlDoubleQuotedScalar(kEmptiedGroupMember);
      dropped[e.line] = false;
    }
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!dropped[i]) appendLine(out, first, lines[i]);
  }
}

}  // namespace

ProxyNameSet declaredProxyAndGroupNames(std::string_view text) {
  const auto lines = splitConfigLines(text);
  return scanNames(lines).declared;
}

std::string filterFlowProxyList(std::string_view line, const ProxyNameSet& validChoices) {
  const auto list = proxiesFlowList(line);
  if (!list) return std::string(line);
  return filteredFlowList(line, list->first, list->second, validChoices).line;
}

std::string normalizeFlowProxyLine(std::string_view line) {
  const auto lower = lowercasedForMatching(line);
  const bool reality = lower.find("type: vless") != std::string::npos && lower.find("tls: true") != std::string::npos &&
                       lower.find("reality-opts:") != std::string::npos;
  const bool anytls = lower.find("type: anytls") != std::string::npos;
  if ((!reality && !anytls) || lower.find("client-fingerprint:") != std::string::npos) return std::string(line);
  // The brace that closes the entry's map; a "}" in a comment after it is not.
  const size_t open = line.find('{');
  size_t brace = line.rfind('}');
  if (open != std::string_view::npos && line.find('#', open) != std::string_view::npos) {
    const size_t close = yamlFlowCollectionEnd(line, open);
    if (close != std::string_view::npos) brace = close;
  }
  if (brace == std::string_view::npos) return std::string(line);
  const auto before = line.substr(0, brace);
  const size_t lastContent = before.find_last_not_of(" \t");
  const bool endsWithComma = lastContent != std::string_view::npos && before[lastContent] == ',';
  std::string out(before);
  out += endsWithComma ? " client-fingerprint: chrome, " : ", client-fingerprint: chrome ";
  out.append(line.substr(brace));
  return out;
}

std::string normalizeSubscriptionProxyCompatibility(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  bool first = true;
  ConfigSection section;
  for (const auto line : splitConfigLines(text)) {
    section.advance(line);
    if (section.is("proxies") && isFlowEntry(trimYamlWhitespaceAndNewlines(line))) {
      appendLine(out, first, normalizeFlowProxyLine(line));
    } else {
      appendLine(out, first, line);
    }
  }
  return out;
}

std::string sanitizeSubscriptionYaml(std::string_view text) {
  const auto lines = splitConfigLines(text);
  auto scan = scanNames(lines);
  // Dropped pseudo-nodes must not stay behind in group lists.
  for (const auto& name : scan.informational) scan.declared.erase(name);
  const ProxyNameSet& valid = scan.declared;

  std::string out;
  out.reserve(text.size() + text.size() / 16);
  bool first = true;
  forEachConfigPiece(lines, [&](ConfigPiece piece, std::span<const std::string_view> entry) {
    switch (piece) {
      case ConfigPiece::Line:
        appendLine(out, first, entry[0]);
        break;
      case ConfigPiece::Proxy:
        appendProxyEntry(out, first, entry, scan.informationalEntry[static_cast<size_t>(entry.data() - lines.data())]);
        break;
      case ConfigPiece::Group:
        if (isFlowEntry(trimYamlWhitespaceAndNewlines(entry[0]))) {
          appendFlowGroupEntry(out, first, entry, valid);
        } else {
          appendBlockGroupEntry(out, first, entry, valid);
        }
        break;
    }
  });
  return out;
}

}  // namespace omra
