/*
 * Rewrites each provider's path in the rule-providers and proxy-providers sections so that its
 * file lands in the folder of its kind. editTopLevelSectionsInPlace hands each such section to
 * pinnedSection. pinnedSection walks the lines once, tracking the indentation of the first
 * provider key and which block provider is open. Deeper lines go to pinnedBlockPathLine, and a
 * provider written as a flow map goes to pinnedFlowProviderLine. A path already in the folder is
 * kept, any other becomes pinnedProviderPath's file, and all other lines pass through unchanged.
 */
#include "config/provider_paths.h"

#include <optional>
#include <vector>

#include "config/section_edit.h"
#include "config/yaml_lines.h"
#include "config/yaml_scan.h"

namespace omra {

namespace {

// Rule sets get .mrs; any other folder, which here means the proxy providers', gets .yaml.
std::string_view extensionOf(std::string_view folder) { return folder == kRuleSetFolder ? ".mrs" : ".yaml"; }

// The line with its provider's path pinned: a block line "path: ..." one
// level inside the provider, or the path entry of a one-line flow provider.
std::string pinnedBlockPathLine(std::string_view line, std::string_view folder, std::string_view provider) {
  const auto key = yamlLineKey(line);
  // Only a plain path key is rewritten; sequence items, aliases and every other key of the
  // provider stay as written.
  if (!key || key->dashes != 0 || key->alias || key->key != "path") return std::string(line);
  // A value that already names a file in the folder is kept. An empty value, a bare "path:", falls
  // through and is replaced.
  if (!key->value.empty() && isPinnedProviderPath(folder, yamlScalarValue(key->value))) return std::string(line);
  // The whole line is rebuilt from its indentation, so anything after the old value, such as a
  // trailing comment, goes with it.
  return std::string(leadingIndentation(line)) + "path: " +
         pinnedProviderPath(folder, provider, extensionOf(folder));
}

std::string pinnedFlowProviderLine(std::string_view line, size_t open, std::string_view folder,
                                   std::string_view provider) {
  std::optional<std::pair<size_t, size_t>> value;
  // The callback returns false at the first path entry to stop the scan, after recording the byte
  // range of its value within the line.
  forEachYamlFlowMapEntry(line, open, [&](const std::string& key, size_t begin, size_t end) {
    if (key != "path") return true;
    value.emplace(begin, end);
    return false;
  });
  if (!value) return std::string(line);
  const auto [begin, end] = *value;
  // The end > begin check means an empty value is never kept; it is replaced like an unpinned one.
  if (end > begin && isPinnedProviderPath(folder, yamlScalarValue(line.substr(begin, end - begin)))) {
    return std::string(line);
  }
  std::string out(line);
  // Only the value's bytes change, so braces, other entries and anything after the map stay.
  // Example: provider ads with path x.yaml in rule-providers gets ./ruleset/ads.mrs.
  out.replace(begin, end - begin, pinnedProviderPath(folder, provider, extensionOf(folder)));
  return out;
}

std::string pinnedSection(std::string_view section, std::string_view folder) {
  const auto lines = splitYamlLines(section);
  std::vector<std::string> out;
  out.reserve(lines.size());
  std::optional<int> providerIndent;
  std::optional<std::string> provider;  // the block provider being read
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const auto trimmed = trimYamlWhitespaceAndNewlines(line);
    if (i == 0 || trimmed.empty() || trimmed[0] == '#' || !isIndentedLine(line)) {
      out.emplace_back(line);
      continue;
    }
    const int width = yamlIndentWidth(line);
    // The first indented content line sets the provider level. Lines deeper than it belong to the
    // provider opened last.
    if (!providerIndent) providerIndent = width;
    if (width > *providerIndent) {
      // Deeper lines are candidates only while a block provider is open; under a flow or skipped
      // key they pass unchanged.
      out.push_back(provider ? pinnedBlockPathLine(line, folder, *provider) : std::string(line));
      continue;
    }
    // Any line at or above provider level closes the previous block provider before it is
    // examined.
    provider.reset();
    const auto key = yamlLineKey(line);
    // Sequence items, aliases and keys carrying YAML properties are not taken as providers; they
    // stay as written and leave none open.
    if (!key || key->dashes != 0 || key->alias || key->properties) {
      out.emplace_back(line);
      continue;
    }
    // A key with no inline value opens a block provider named by that key; its path comes on
    // deeper lines.
    if (key->value.empty()) {
      provider = key->key;
      out.emplace_back(line);
      continue;
    }
    // The value view points into the line, so its offset is the difference between the two data
    // pointers.
    const size_t valueAt = static_cast<size_t>(key->value.data() - line.data());
    // Only an inline value starting with { is a flow provider to pin; any other inline value is
    // left alone.
    out.push_back(line[valueAt] == '{' ? pinnedFlowProviderLine(line, valueAt, folder, key->key) : std::string(line));
  }
  return joinYamlLines(out);
}

}  // namespace

// Example: folder ruleset, name my/list, extension .mrs gives ./ruleset/my_list.mrs, unquoted. A
// name with a space or a non-ASCII byte clears plain, and then the whole path is double-quoted.
std::string pinnedProviderPath(std::string_view folder, std::string_view name, std::string_view extension) {
  std::string file;
  bool plain = true;
  for (const char c : name) {
    const bool separator = c == '/' || c == '\\';
    file += separator ? '_' : c;
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || separator);
  }
  const std::string path = "./" + std::string(folder) + "/" + file + std::string(extension);
  return plain ? path : yamlDoubleQuotedScalar(path);
}

bool isPinnedProviderPath(std::string_view folder, std::string_view path) {
  // Both ./ruleset/x and ruleset/x are accepted. After the optional prefix, the folder must be
  // followed by exactly one slash.
  if (path.starts_with("./")) path.remove_prefix(2);
  if (!path.starts_with(folder) || path.substr(folder.size(), 1) != "/") return false;
  const std::string_view file = path.substr(folder.size() + 1);
  // The explicit length 3 puts the NUL into the set; the literal alone would end the view before
  // it. A nested ruleset/a/b is refused for its slash.
  return !file.empty() && file != "." && file != ".." && file.find_first_of(std::string_view("/\\\0", 3)) ==
                                                              std::string_view::npos;
}

// Rule providers are edited first, then proxy providers, each call editing the text in place for
// one section key.
void pinProviderPathsInPlace(std::string& text) {
  editTopLevelSectionsInPlace(text, "rule-providers",
                              [](std::string_view section) { return pinnedSection(section, kRuleSetFolder); });
  editTopLevelSectionsInPlace(text, "proxy-providers",
                              [](std::string_view section) { return pinnedSection(section, kProxyProviderFolder); });
}

}  // namespace omra
