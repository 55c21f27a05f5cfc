#pragma once
// How the proxies and proxy-groups sections of a configuration are read line
// by line: the current top-level section, and the entries in it. An entry is
// a flow map on one line ("- {...}") or a block entry: a "- " line with every
// deeper line, blank line and comment below it.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace omra {

// Tracks the current section: the key of the last column-0 key line, in any
// spelling ("proxies:", "proxies: # list", "'proxies':"); a document marker
// or directive ends it. Comments, blank lines and column-0 sequence items
// belong to the section they are in.
class ConfigSection {
 public:
  // Feeds one line; true when it is a column-0 line that changes the section.
  bool advance(std::string_view line);
  const std::string& name() const { return name_; }
  bool is(std::string_view section) const { return name_ == section; }

 private:
  std::string name_;
};

// The trimmed text begins with "- {": one proxy or group as a flow map.
bool isFlowEntry(std::string_view trimmed);
// The name of a flow entry line (its `name` value, quotes and escapes read),
// or none.
std::optional<std::string> flowEntryName(std::string_view line);

// One key of a block entry's mapping.
struct EntryKey {
  size_t line;             // index in the entry's lines
  std::string key;         // as the core reads it
  std::string_view value;  // the text after the colon, comment removed, trimmed
  int column;              // indentation width of the key
};
// The keys of the mapping a block entry holds: the key on its "- " line and
// the keys below it at the same column. Deeper keys (of nested maps) are not
// among them.
std::vector<EntryKey> blockEntryKeys(std::span<const std::string_view> entry);

// The name of an entry (flow or block), or none.
std::optional<std::string> entryName(std::span<const std::string_view> entry);

// Index of the entry's last line that is neither blank nor a comment; the
// lines after it are the trailing notes of the entry.
size_t lastEntryContentLine(std::span<const std::string_view> entry);

enum class ConfigPiece {
  Line,   // a line outside the entries of the proxies and proxy-groups sections
  Proxy,  // an entry of the proxies section
  Group,  // an entry of the proxy-groups section
};

using ConfigPieceFn = std::function<void(ConfigPiece, std::span<const std::string_view>)>;

// Walks the lines in order and calls fn(piece, lines) for each line outside
// the two sections' entries (one line) and for each whole entry.
void forEachConfigPiece(std::span<const std::string_view> lines, const ConfigPieceFn& fn);

// forEachConfigPiece a line at a time, for a pass that reads each line as it
// splits the text: feed is given the lines so far, the newest one last, and
// calls fn for the pieces that line ends; finish ends the last one.
class ConfigPieceReader {
 public:
  void feed(std::span<const std::string_view> lines, const ConfigPieceFn& fn);
  void finish(std::span<const std::string_view> lines, const ConfigPieceFn& fn);

 private:
  enum class Role { Outside, Start, Inside };
  // Where a line of the proxies or proxy-groups section stands: a sequence
  // item at the section's item indentation (or shallower) begins an entry;
  // deeper lines, blank lines and comments continue it.
  Role entryRole(std::string_view line);

  ConfigSection section_;
  ConfigPiece kind_ = ConfigPiece::Line;
  std::optional<int> itemIndent_;
  bool inEntry_ = false;
  std::optional<size_t> entryBegin_;
};

}  // namespace omra
