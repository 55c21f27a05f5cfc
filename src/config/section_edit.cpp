#include "config/section_edit.h"

#include <algorithm>
#include <utility>

#include "config/config_entries.h"
#include "config/yaml_lines.h"

namespace omra {

void editTopLevelSectionsInPlace(std::string& text, std::string_view name, const SectionEdit& edit) {
  // Each section: from its key line up to the next line that changes the
  // section (or the end of the text).
  std::vector<std::pair<size_t, size_t>> sections;  // begin and end offsets
  ConfigSection section;
  YamlLineReader reader(text);
  std::string_view line;
  while (reader.next(line)) {
    if (!section.advance(line)) continue;
    const auto offset = static_cast<size_t>(line.data() - text.data());
    if (!sections.empty() && sections.back().second == std::string::npos) sections.back().second = offset;
    if (section.is(name)) sections.emplace_back(offset, std::string::npos);
  }
  if (sections.empty()) return;
  if (!reader.breaksAreLineFeeds()) {
    text = joinYamlLines(splitConfigLines(text));
    editTopLevelSectionsInPlace(text, name, edit);
    return;
  }
  for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
    const size_t end = std::min(it->second, text.size());
    // A section that ends before another keeps the line break before it.
    std::string_view body = std::string_view(text).substr(it->first, end - it->first);
    const bool breakAfter = body.ends_with('\n');
    if (breakAfter) body.remove_suffix(1);
    std::string replacement = edit(body);
    if (breakAfter) replacement += '\n';
    text.replace(it->first, end - it->first, replacement);
  }
}

}  // namespace omra
