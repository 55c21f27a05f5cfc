/*
 * Two text passes over a configuration. ensureCoreStaysLocal walks the lines and tracks the
 * top-level section. It gives each dns, rule-providers or proxy-providers section a fresh
 * SectionReader, which tokenizes that section's lines and checks every value of its watched key
 * through kWatched, throwing at the first value it refuses or cannot read. removeDnsListenInPlace
 * rewrites the dns section text through withoutDnsListen, dropping the listen key's line and its
 * continuation.
 */
#include "config/core_reach.h"

#include <optional>
#include <vector>

#include "base/error.h"
#include "config/config_entries.h"
#include "config/provider_paths.h"
#include "config/section_edit.h"
#include "config/yaml_lines.h"
#include "config/yaml_scan.h"
#include "launcher/listen_address.h"

namespace omra {

namespace {

[[noreturn]] void notLocal(const std::string& what) {
  throw bridgeError(40, "normalized configuration does not keep the core local: " + what);
}

// No DNS server at all, or one on loopback.
bool isLoopbackListen(std::string_view address) {
  return address.empty() || launcher::loopbackListenAddress(address);
}

// The key of a section whose value the check reads, and what it accepts.
struct WatchedKey {
  std::string_view section;
  std::string_view key;
  bool (*accepts)(std::string_view value);
};

// The key is matched at any depth of its section, so the path of every provider entry nested under
// rule-providers or proxy-providers is checked, not just a top-level one.
const WatchedKey kWatched[] = {
    {"dns", "listen", isLoopbackListen},
    {"rule-providers", "path", [](std::string_view v) { return isPinnedProviderPath(kRuleSetFolder, v); }},
    {"proxy-providers", "path", [](std::string_view v) { return isPinnedProviderPath(kProxyProviderFolder, v); }},
};

const WatchedKey* watchedSection(const ConfigSection& section) {
  for (const auto& watched : kWatched) {
    if (section.is(watched.section)) return &watched;
  }
  return nullptr;
}

// Reads the lines of one watched section, token by token (flow collections
// may span lines), and refuses what it cannot read for certain.
class SectionReader {
 public:
  explicit SectionReader(const WatchedKey& watched) : watched_(watched) {}

  void read(std::string_view line, size_t lineIndex) {
    const std::string where = std::string(watched_.section) + " (line " + std::to_string(lineIndex + 1) + ")";
    std::optional<YamlToken> previous;
    bool valueExpected = false;  // the watched key's colon was just read
    // depth_ carries flow-collection nesting from one line to the next, so a map or list opened on
    // one line is still read right on the following one; each new reader starts it at 0.
    depth_ = scanYamlLine(line, depth_, [&](const YamlToken& t) {
      const std::string_view text = line.substr(t.begin, t.end - t.begin);
      if (valueExpected) {
        valueExpected = false;
        // The value must be the very next token and a closed scalar; anything else, such as an
        // alias or a flow collection, is refused rather than guessed.
        if (t.kind != YamlTokenKind::Scalar || !t.closed) notLocal(where + " has an unreadable " + key());
        const std::string value = yamlScalarValue(text);
        if (!watched_.accepts(value)) notLocal(key() + " is " + value);
        return true;
      }
      if (t.kind == YamlTokenKind::Alias) notLocal(where + " has an alias");
      if (t.kind == YamlTokenKind::Scalar && !t.closed) notLocal(where + " has an unclosed quoted scalar");
      if (t.kind == YamlTokenKind::Indicator && t.symbol == '?') notLocal(where + " has an explicit key");
      if (t.kind == YamlTokenKind::Indicator && t.symbol == ':' && previous &&
          previous->kind == YamlTokenKind::Scalar) {
        const std::string name = yamlKeyText(line.substr(previous->begin, previous->end - previous->begin));
        if (name == "<<") notLocal(where + " has a merge key");
        valueExpected = name == watched_.key;
      }
      previous = t;
      return true;
    });
    // A watched key with nothing after its colon on the line is refused, even though an empty
    // value would pass the check.
    if (valueExpected) notLocal(where + " has " + key() + " without a value on its line");
  }

 private:
  std::string key() const { return std::string(watched_.section) + "." + std::string(watched_.key); }
  const WatchedKey& watched_;
  int depth_ = 0;
};

std::string withoutDnsListen(std::string_view section) {
  const auto lines = splitYamlLines(section);
  std::vector<std::string> out;
  out.reserve(lines.size());
  // A one-line flow map on the key line.
  if (const auto header = yamlLineKey(lines[0]); header && header->value.starts_with('{')) {
    std::string first(lines[0]);
    const size_t open = static_cast<size_t>(header->value.data() - lines[0].data());
    std::optional<std::pair<size_t, size_t>> value;
    forEachYamlFlowMapEntry(lines[0], open, [&](const std::string& key, size_t begin, size_t end) {
      if (key == "listen") value.emplace(begin, end);
      return !value;
    });
    if (value) first.replace(value->first, value->second - value->first, "\"\"");
    out.push_back(std::move(first));
    for (size_t i = 1; i < lines.size(); ++i) out.emplace_back(lines[i]);
    return joinYamlLines(out);
  }
  out.emplace_back(lines[0]);
  std::optional<int> childIndent;
  std::optional<int> droppedIndent;  // the indentation of a dropped listen line, while its value goes on
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const auto trimmed = trimYamlWhitespaceAndNewlines(line);
    if (trimmed.empty() || trimmed[0] == '#' || !isIndentedLine(line)) {
      if (!droppedIndent) out.emplace_back(line);
      continue;
    }
    const int width = yamlIndentWidth(line);
    // Lines deeper than the dropped listen line continue its value and are dropped too; the first
    // content line at that width or shallower ends the drop.
    if (droppedIndent && width > *droppedIndent) continue;
    droppedIndent.reset();
    if (!childIndent) childIndent = width;
    std::optional<YamlLineKey> key;
    // Only keys at the first child's indentation belong to the dns map itself, so a listen nested
    // deeper stays. Example: "dns:", "  enable: true", "  listen: x", "  ipv6: false" gives
    // childIndent 2, drops the listen line and keeps ipv6.
    if (width == *childIndent) key = yamlLineKey(line);
    if (key && key->dashes == 0 && !key->alias && key->key == "listen") {
      droppedIndent = width;
      continue;
    }
    out.emplace_back(line);
  }
  return joinYamlLines(out);
}

}  // namespace

void removeDnsListenInPlace(std::string& text) { editTopLevelSectionsInPlace(text, "dns", withoutDnsListen); }

void ensureCoreStaysLocal(std::string_view text) {
  ConfigSection section;
  std::optional<SectionReader> reader;
  YamlLineReader lines(text);
  std::string_view line;
  for (size_t i = 0; lines.next(line); ++i) {
    // The reader is replaced before the header line is read, so a flow map on the header line
    // itself is checked; a document marker or an unwatched section drops the reader.
    if (section.advance(line)) {
      const WatchedKey* watched = watchedSection(section);
      if (watched) {
        reader.emplace(*watched);
      } else {
        reader.reset();
      }
    }
    if (reader) reader->read(line, i);
  }
}

}  // namespace omra
