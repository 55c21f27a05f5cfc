#include "config/removed_group_types.h"

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config_entries.h"
#include "config/yaml_lines.h"
#include "config/yaml_scan.h"

namespace omra {

namespace {

// The scalar value of `key` in a group entry (a flow map on its "- {" line,
// or a key of a block entry's mapping), or none.
std::optional<std::string> entryValue(std::span<const std::string_view> entry, std::string_view key) {
  if (entry.empty()) return std::nullopt;
  if (isFlowEntry(trimYamlWhitespaceAndNewlines(entry[0]))) {
    std::optional<std::string> value;
    forEachYamlFlowMapEntry(entry[0], entry[0].find('{'), [&](const std::string& name, size_t begin, size_t end) {
      if (name != key) return true;
      value = yamlScalarValue(entry[0].substr(begin, end - begin), false);
      return false;
    });
    return value;
  }
  for (const auto& entryKey : blockEntryKeys(entry)) {
    if (entryKey.key == key) return yamlScalarValue(entryKey.value);
  }
  return std::nullopt;
}

}  // namespace

void refuseRemovedGroupTypes(std::string_view text) {
  const std::vector<std::string_view> lines = splitYamlLines(text);
  std::optional<std::string> relayGroup;
  forEachConfigPiece(lines, [&](ConfigPiece piece, std::span<const std::string_view> entry) {
    if (piece != ConfigPiece::Group || relayGroup) return;
    // The core compares the type as written: only "relay" is the removed one.
    if (entryValue(entry, "type") == "relay") relayGroup = entryName(entry).value_or("");
  });
  if (!relayGroup) return;
  // The page words the reason by the text's start; the rest names the group.
  throw bridgeError(40, "subscription uses a removed relay group: \"" + *relayGroup +
                            "\" (mihomo no longer has relay groups; the provider has to chain the nodes with "
                            "dialer-proxy instead)");
}

}  // namespace omra
