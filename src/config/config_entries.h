#pragma once
// How the proxies and proxy-groups sections of a configuration are read line
// by line: the current top-level section, flow entries and block entry names.
#include <optional>
#include <string>
#include <string_view>

namespace omra {

// Tracks the current section: the text, without its colon, of the last
// column-0 line whose trimmed text ends in ":" (a line with an inline value
// does not change it).
class ConfigSection {
 public:
  // Feeds one line; true when it is a section header line. The name points
  // into the last header line fed.
  bool advance(std::string_view line);
  std::string_view name() const { return name_; }
  bool is(std::string_view section) const { return name_ == section; }

 private:
  std::string_view name_;
};

// The trimmed text begins with "- {": one proxy or group as a flow map.
bool isFlowEntry(std::string_view trimmed);
// The name of a flow entry line (its `name:` value, quotes and escapes read),
// or none.
std::optional<std::string> flowEntryName(std::string_view line);
// The name of a block entry line (trimmed text beginning with "- name:"), or
// none for any other line.
std::optional<std::string> blockEntryName(std::string_view trimmed);

}  // namespace omra
