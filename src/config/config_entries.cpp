#include "config/config_entries.h"

#include "config/yaml_lines.h"

namespace omra {

bool ConfigSection::advance(std::string_view line) {
  if (line.empty() || isIndentedLine(line)) return false;
  const auto trimmed = trimYamlWhitespaceAndNewlines(line);
  if (trimmed.empty() || trimmed.back() != ':') return false;
  name_ = trimmed.substr(0, trimmed.size() - 1);
  return true;
}

bool isFlowEntry(std::string_view trimmed) { return trimmed.substr(0, 3) == "- {"; }

std::optional<std::string> flowEntryName(std::string_view line) {
  const auto token = flowMapNameToken(line);
  if (!token) return std::nullopt;
  return yamlScalarValue(*token, false);
}

std::optional<std::string> blockEntryName(std::string_view trimmed) {
  if (trimmed.substr(0, 7) != "- name:") return std::nullopt;
  return yamlScalarValue(trimmed.substr(7));
}

}  // namespace omra
